#!/usr/bin/env python3
"""Python's zlib (or, after "gzip", its gzip module) as a peer of the
codec, over files.

usage: peer_zlib.py [gzip] compress LEVEL IN OUT [IN OUT ...]
       peer_zlib.py [gzip] decompress IN OUT [IN OUT ...]
"""
import gzip
import sys
import zlib


def main(args):
    codec = zlib
    if args and args[0] == "gzip":
        codec, args = gzip, args[1:]
    if len(args) >= 2 and args[0] == "decompress":
        level, pairs = None, args[1:]
    elif len(args) >= 3 and args[0] == "compress":
        level, pairs = int(args[1]), args[2:]
    else:
        sys.exit(__doc__)
    if len(pairs) % 2:
        sys.exit(__doc__)
    for source, dest in zip(pairs[::2], pairs[1::2]):
        with open(source, "rb") as f:
            data = f.read()
        data = codec.decompress(data) if level is None else codec.compress(data, level)
        with open(dest, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1:])

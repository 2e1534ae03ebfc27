#!/usr/bin/env python3
"""Python's zlib as a peer of the codec, over files.

usage: peer_zlib.py compress LEVEL IN OUT [IN OUT ...]
       peer_zlib.py decompress IN OUT [IN OUT ...]
"""
import sys
import zlib


def main(args):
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
        data = zlib.decompress(data) if level is None else zlib.compress(data, level)
        with open(dest, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1:])

#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs, made from the test corpora.

usage: make_seeds.py CORPORA DECOMPRESS_DIR ROUNDTRIP_DIR RAW_DIR

Seeds stay small (the targets run with -max_len): prefixes of the corpus
files for the round trip, their zlib streams at several levels plus a few
crafted streams for Decompress, and the same streams' raw deflate data for
the structure check. A missing CORPORA gives the crafted ones only.
"""
import os
import sys
import zlib

ROUNDTRIP_PREFIX = 4096
DECOMPRESS_PREFIX = 32768
DECOMPRESS_MAX = 16384
RAW_MAX = 4096


def corpus_files(root):
    for folder, _, names in sorted(os.walk(root)):
        for name in sorted(names):
            if name != "MANIFEST.tsv":
                yield os.path.join(folder, name)


def crafted_streams():
    with_dict = zlib.compressobj(6, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY, b"dictionary")
    text = b"the quick brown fox jumps over the lazy dog " * 40
    whole = zlib.compress(text, 6)
    zeros = zlib.compress(bytes(1 << 20), 9)
    streams = {
        "empty": zlib.compress(b"", 3),
        "stored": zlib.compress(text, 0),
        "trailing": whole + b"trailing bytes",
        "truncated": whole[: len(whole) // 2],
        "dictionary": with_dict.compress(text) + with_dict.flush(),
        "zeros": zeros,
    }
    # Cut inside long runs of matches: the input ends while output is due.
    for cut in (9, 16, 64, 256):
        streams[f"zeros_cut_{cut}"] = zeros[:cut]
    return streams


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def raw_deflate(data, level):
    packer = zlib.compressobj(level, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def main(corpora, decompress_dir, roundtrip_dir, raw_dir):
    for folder in (decompress_dir, roundtrip_dir, raw_dir):
        os.makedirs(folder, exist_ok=True)
    for name, data in crafted_streams().items():
        write(os.path.join(decompress_dir, name), data)
        # The deflate data alone, where the stream has any (the header
        # and the checksum cut off).
        if len(data) > 6:
            write(os.path.join(raw_dir, name), data[2:-4])
    files = list(corpus_files(corpora)) if os.path.isdir(corpora) else []
    for i, path in enumerate(files):
        with open(path, "rb") as f:
            prefix = f.read(DECOMPRESS_PREFIX)
        stem = os.path.basename(path)
        # Level byte = level + 3, cycling through -3 to 12.
        write(os.path.join(roundtrip_dir, stem), bytes([i % 16]) + prefix[:ROUNDTRIP_PREFIX])
        for level in (1, 6, 9):
            packed = zlib.compress(prefix, level)
            if len(packed) <= DECOMPRESS_MAX:
                write(os.path.join(decompress_dir, f"{stem}.{level}"), packed)
            # Past a window of output where it fits: the check's fast path.
            for length in (len(prefix), RAW_MAX * 2):
                raw = raw_deflate(prefix[:length], level)
                if len(raw) <= RAW_MAX:
                    write(os.path.join(raw_dir, f"{stem}.{level}"), raw)
                    break
    print(f"seeds from {len(files)} corpus files")


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])

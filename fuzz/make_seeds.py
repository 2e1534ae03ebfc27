#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs, made from the test corpora.

usage: make_seeds.py CORPORA DECOMPRESS_DIR ROUNDTRIP_DIR RAW_DIR GZIP_DIR

Seeds stay small (the targets run with -max_len): prefixes of the corpus
files for the round trip, their zlib streams at several levels plus a few
crafted streams for Decompress, the same streams' raw deflate data for
the structure check, and gzip files of the same data (with every header
field, of several members, cut short) for the gzip decoding. A missing
CORPORA gives the crafted ones only.
"""
import gzip
import os
import struct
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


def gzip_member(data, level=6, flags=0):
    """A gzip member with the fields that flags ask for (FTEXT 1, FHCRC 2,
    FEXTRA 4, FNAME 8, FCOMMENT 16)."""
    header = struct.pack("<BBBBIBB", 0x1F, 0x8B, 8, flags, 1234567890, 0, 3)
    if flags & 4:
        header += struct.pack("<H", 8) + b"AP\x04\x00abcd"
    if flags & 8:
        header += b"name.txt\0"
    if flags & 16:
        header += b"a comment\0"
    if flags & 2:
        header += struct.pack("<H", zlib.crc32(header) & 0xFFFF)
    return header + raw_deflate(data, level) + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


def crafted_gzip_files():
    text = b"the quick brown fox jumps over the lazy dog " * 40
    one = gzip_member(text)
    return {
        "empty": gzip.compress(b"", 6, mtime=0),
        "minimal": one,
        "every_field": gzip_member(text, 9, 31),
        "two_members": one + gzip_member(text[:100], 1, 8),
        "trailing": one + b"trailing bytes",
        "trailing_zeros": one + bytes(64),
        "truncated": one[: len(one) // 2],
        "zlib": zlib.compress(text, 6),
    }


def main(corpora, decompress_dir, roundtrip_dir, raw_dir, gzip_dir):
    for folder in (decompress_dir, roundtrip_dir, raw_dir, gzip_dir):
        os.makedirs(folder, exist_ok=True)
    for name, data in crafted_gzip_files().items():
        write(os.path.join(gzip_dir, name), data)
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
                write(os.path.join(gzip_dir, f"{stem}.{level}"), gzip_member(prefix, level))
            # Past a window of output where it fits: the check's fast path.
            for length in (len(prefix), RAW_MAX * 2):
                raw = raw_deflate(prefix[:length], level)
                if len(raw) <= RAW_MAX:
                    write(os.path.join(raw_dir, f"{stem}.{level}"), raw)
                    break
    print(f"seeds from {len(files)} corpus files")


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    main(*sys.argv[1:])

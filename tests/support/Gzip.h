// gzip files (RFC 1952) for the tests: members built by hand with any of
// the header's fields, zlib's own verdict on a file of members, and the
// four classes run in one framing or another.
#pragma once

#include <cstdint>
#include <string>

#include "Bytes.h"
#include "CodecUnderTest.h"
#include "TZLIB.h"
#include "Zlib.h"

namespace tztest {

// The header's flag bits.
constexpr uint8_t GzipText = 0x01, GzipHeaderCrc = 0x02, GzipExtra = 0x04, GzipName = 0x08,
                  GzipComment = 0x10;

// What a hand-made member carries. Flags beyond those that the fields
// below set (a reserved bit, say) are written as they are.
struct GzipFields {
    uint8_t Flags = 0;  // GzipText and GzipHeaderCrc are taken from here
    uint8_t Method = Z_DEFLATED;
    uint32_t Time = 0;
    uint8_t Os = 3;
    Bytes Extra;          // written with GzipExtra when not empty
    std::string Name;     // written with GzipName when not empty
    std::string Comment;  // written with GzipComment when not empty
};

// A gzip member of Data: the header of Fields (with its CRC where
// GzipHeaderCrc), libdeflate's raw deflate data of Data at Level, CRC-32
// and length.
Bytes GzipMember(const Bytes& Data, const GzipFields& Fields = {}, int Level = 6);

// A gzip member of the raw deflate data Raw, whose output is Output: the
// header of Fields, Raw, and Output's CRC-32 and length.
Bytes GzipFramed(const Bytes& Raw, const Bytes& Output, const GzipFields& Fields = {});

// The length of the header that Fields make: where a member's deflate data
// begins.
size_t GzipHeaderLength(const GzipFields& Fields);

// zlib's verdict on a gzip file: inflate (with gzip's window bits) over
// each member in turn, the next one where the bytes after a member begin
// with 1f 8b, and the end of the file where anything else follows (gzip -d
// ignores it too). Output on success only.
Inflated GzipInflate(const Bytes& Data);

// zlib's crc32 of Data.
uint32_t Crc32(const Bytes& Data);

// One run of a class of Family in Format: Compress at Level (with Threads
// workers for the threaded one) or Decompress.
int CompressAs(Family Of, TStream* Source, TStream* Dest, int Level, TZFormat Format, int Threads = 3);
int DecompressAs(Family Of, TStream* Source, TStream* Dest, TZFormat Format);

// The same over byte strings: the compressed bytes (an exception where the
// run fails), or the result and the content Dest is left with.
Bytes PackedAs(Family Of, const Bytes& Data, int Level, TZFormat Format, int Threads = 3);
struct Unpacked {
    int Result;
    Bytes Output;
};
Unpacked UnpackedAs(Family Of, const Bytes& Packed, TZFormat Format);

const char* FormatName(TZFormat Format);

}  // namespace tztest

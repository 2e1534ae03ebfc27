// gzip's framing (RFC 1952) for the codec's runs: where one member of a
// gzip file ends in zlib's inflate, whether the next one follows; and the
// minimal header and the trailer that the threaded compressor writes
// around its deflate data, byte for byte as zlib's deflate writes them.
// Internal to the codec.
#pragma once

#include <cstddef>
#include <cstdint>

#include "TZLIB.h"

namespace tzgzip {

// zlib's window bits for each framing (inflateInit2, deflateInit2).
constexpr int ZlibWindowBits = MAX_WBITS;
constexpr int GzipWindowBits = MAX_WBITS + 16;
constexpr int DetectWindowBits = MAX_WBITS + 32;

constexpr uint8_t Magic1 = 0x1f;
constexpr uint8_t Magic2 = 0x8b;
constexpr size_t HeaderSize = 10;  // the minimal header
constexpr size_t TrailerSize = 8;  // CRC-32 and ISIZE

inline bool KnownFormat(TZFormat Format)
{
    return Format == TZFormat::Zlib || Format == TZFormat::Gzip || Format == TZFormat::Detect;
}

// Where zlib's inflate has ended a gzip member (Z_STREAM_END): takes the
// bytes after it with Take (bool(uint8_t&), false once the source is used
// up) as far as the gzip magic, which begins the next member. Z_OK with
// zlib's state reset and standing after the magic, the totals running on;
// Z_STREAM_END where the file ends (the source used up, or bytes that are
// no member, which gzip -d ignores too); or zlib's error.
template <class TakeByte>
int NextMember(z_stream* Z, TakeByte Take)
{
    uint8_t magic[2] = {0, 0};
    if (!Take(magic[0]) || magic[0] != Magic1 || !Take(magic[1]) || magic[1] != Magic2)
        return Z_STREAM_END;
    const uLong in = Z->total_in, out = Z->total_out;
    int err = inflateReset2(Z, GzipWindowBits);
    if (err != Z_OK)
        return err;
    // zlib reads the magic itself: fed alone, it takes it into its header
    // state and writes nothing.
    Bytef* next = Z->next_in;
    const uInt avail = Z->avail_in;
    Z->next_in = magic;
    Z->avail_in = 2;
    err = inflate(Z, Z_NO_FLUSH);
    Z->next_in = next;
    Z->avail_in = avail;
    Z->total_in = in + 2;
    Z->total_out = out;
    return err == Z_BUF_ERROR ? Z_OK : err;
}

// The header that zlib's deflate writes (deflateInit2 with GzipWindowBits)
// at Level: no name, time 0, XFL for the level's speed, operating system 3.
inline void WriteHeader(uint8_t (&Bytes)[HeaderSize], int Level)
{
    const uint8_t header[HeaderSize] = {
        Magic1, Magic2, Z_DEFLATED, 0, 0, 0, 0, 0, uint8_t(Level == 9 ? 2 : Level < 2 ? 4 : 0), 3};
    for (size_t i = 0; i < HeaderSize; ++i)
        Bytes[i] = header[i];
}

// CRC-32 and length modulo 2^32, least significant byte first.
inline void WriteTrailer(uint8_t (&Bytes)[TrailerSize], uLong Crc, uint64_t Length)
{
    for (size_t i = 0; i < 4; ++i) {
        Bytes[i] = uint8_t(Crc >> (8 * i));
        Bytes[4 + i] = uint8_t(Length >> (8 * i));
    }
}

}  // namespace tzgzip

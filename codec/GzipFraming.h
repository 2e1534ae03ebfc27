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
constexpr uint8_t UnixSystem = 3;  // the header's OS byte, on every system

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

// Reads a member's header with Take (bool(uint8_t&), false once the source
// is used up) by zlib's inflate's rules: the magic, deflate, no reserved
// flag bit, the optional fields, and a header CRC that matches. True when
// zlib would take the header, Size then its length; false for anything
// else, which the engines leave to zlib's inflate to judge.
template <class TakeByte>
bool ReadHeader(TakeByte Take, size_t& Size)
{
    uint8_t fixed[HeaderSize];
    for (uint8_t& byte : fixed)
        if (!Take(byte))
            return false;
    const uint8_t flags = fixed[3];
    if (fixed[0] != Magic1 || fixed[1] != Magic2 || fixed[2] != Z_DEFLATED || (flags & 0xe0) != 0)
        return false;
    uLong crc = crc32(0, fixed, HeaderSize);
    Size = HeaderSize;
    auto field = [&](uint8_t& Byte) {
        if (!Take(Byte))
            return false;
        crc = crc32(crc, &Byte, 1);
        ++Size;
        return true;
    };
    uint8_t byte = 0;
    if (flags & 0x04) {  // FEXTRA: a length, then as many bytes
        uint8_t low = 0, high = 0;
        if (!field(low) || !field(high))
            return false;
        for (unsigned left = unsigned(low) | unsigned(high) << 8; left > 0; --left)
            if (!field(byte))
                return false;
    }
    for (const uint8_t text : {uint8_t(0x08), uint8_t(0x10)})  // FNAME, FCOMMENT: zero-terminated
        if (flags & text)
            do
                if (!field(byte))
                    return false;
            while (byte != 0);
    if (flags & 0x02) {  // FHCRC: the low half of the header's CRC-32
        uint8_t low = 0, high = 0;
        if (!Take(low) || !Take(high))
            return false;
        Size += 2;
        return (unsigned(low) | unsigned(high) << 8) == (crc & 0xffff);
    }
    return true;
}

// ReadHeader over the bytes at Data[0, Count).
inline bool ParseHeader(const uint8_t* Data, size_t Count, size_t& Size)
{
    size_t at = 0;
    return ReadHeader(
        [&](uint8_t& Byte) {
            if (at == Count)
                return false;
            Byte = Data[at++];
            return true;
        },
        Size);
}

// The trailer's CRC-32 and length, least significant byte first.
inline uint32_t Little32(const uint8_t* Bytes)
{
    return uint32_t(Bytes[0]) | uint32_t(Bytes[1]) << 8 | uint32_t(Bytes[2]) << 16 | uint32_t(Bytes[3]) << 24;
}

// The header that zlib's deflate writes (deflateInit2 with GzipWindowBits)
// at Level: no name, time 0, XFL for the level's speed, operating system 3.
inline void WriteHeader(uint8_t (&Bytes)[HeaderSize], int Level)
{
    const uint8_t header[HeaderSize] = {
        Magic1, Magic2, Z_DEFLATED, 0, 0, 0, 0, 0, uint8_t(Level == 9 ? 2 : Level < 2 ? 4 : 0), UnixSystem};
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

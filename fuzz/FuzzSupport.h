// Helpers shared by the fuzz targets (besides the test support library's):
// zlib's own reading of a zlib stream, and a check that aborts with a
// message, so that libFuzzer records the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <zlib.h>

#include "Bytes.h"
#include "TZLIB.h"
#include "TestStreams.h"

namespace fuzz {

using tztest::Content;
using tztest::ShortReadStream;

inline void Require(bool Holds, const char* What)
{
    if (!Holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", What);
        std::abort();
    }
}

// Stores the bytes and leaves the position at the end: a run must read its
// source from the beginning whatever the position.
inline void Fill(TMemoryStream& Stream, const uint8_t* Data, size_t Size)
{
    tztest::Assign(Stream, std::string(Data, Data + Size));
}

// What zlib's inflate makes of a zlib stream at the start of Data, given all
// at once; bytes after the end of the stream are ignored, as the codec does.
struct Inflated {
    int Result;              // 0, or the zlib code that stopped inflate
    std::string Output;      // on success only
    size_t Used = 0;         // bytes of Data that the stream took up
    bool OverLimit = false;  // inflate made more than Limit bytes; stopped
};

inline Inflated ReferenceInflate(const uint8_t* Data, size_t Size, size_t Limit = SIZE_MAX)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return {Z_MEM_ERROR, {}};
    z.next_in = const_cast<Bytef*>(Data);
    z.avail_in = uInt(Size);
    std::string output;
    int err;
    do {
        unsigned char chunk[16384];
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        err = inflate(&z, Z_NO_FLUSH);
        output.append(reinterpret_cast<char*>(chunk), sizeof chunk - z.avail_out);
    } while (err == Z_OK && output.size() <= Limit);
    inflateEnd(&z);
    if (output.size() > Limit)
        return {err, {}, 0, true};
    if (err == Z_STREAM_END)
        return {Z_OK, output, Size - z.avail_in};
    // Z_BUF_ERROR here means the input ran out before the stream ended.
    return {err, {}};
}

}  // namespace fuzz

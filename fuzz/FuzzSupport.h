// Helpers shared by the fuzz targets (besides the test support library's):
// a check that aborts with a message, so that libFuzzer records the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <zlib.h>

#include "Bytes.h"
#include "TZLIB.h"
#include "TestStreams.h"
#include "Zlib.h"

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

using tztest::Inflated;

// What zlib's inflate makes of the zlib stream at the start of Data.
inline Inflated ReferenceInflate(const uint8_t* Data, size_t Size, size_t Limit = SIZE_MAX)
{
    return tztest::ZlibInflate(Data, Size, Limit);
}

// A run's Result and streams against zlib's verdict: the same result, and
// on success the same output with both streams rewound; on failure Dest
// empty and Source rewound.
inline void RequireZlibsVerdict(TMemoryStream& Source, TMemoryStream& Dest, int Result,
                                const Inflated& Expected)
{
    Require(Source.Position() == 0, "source not rewound");
    Require(Result == Expected.Result, "result differs from zlib's inflate");
    if (Result == Z_OK) {
        Require(Content(Dest) == Expected.Output, "output differs from zlib's inflate");
        Require(Dest.Position() == 0, "destination not rewound");
    } else {
        Require(Dest.Size() == 0, "destination not empty after a failure");
    }
}

}  // namespace fuzz

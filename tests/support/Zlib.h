// Reference results: zlib's own one-shot calls, the codec's round trip as a
// function of byte strings, and a crafted zlib stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <zlib.h>

#include "Bytes.h"

namespace tztest {

// zlib's compress2 of Data at Level; throws std::runtime_error if it fails.
Bytes ZlibCompress(const Bytes& Data, int Level);

// libdeflate's raw deflate stream (no zlib header or trailer) of Data at
// Level (1 to 12); throws std::runtime_error if it fails. In builds with
// libdeflate only (TZLIB_WITH_LIBDEFLATE).
Bytes LibdeflateCompress(const Bytes& Data, int Level);

// zlib's Adler-32 of Data.
uint32_t Adler32(const Bytes& Data);

// The codec's zlib stream of Data at Level; throws Exception unless the run
// returns Z_OK.
Bytes Compressed(const Bytes& Data, int Level);

// What the codec's Decompress makes of Packed; throws Exception unless the
// run returns Z_OK.
Bytes Decompressed(const Bytes& Packed);

// What zlib's inflate makes of the zlib stream at the start of Data, given
// all at once; bytes after the end of the stream are ignored, as the codec
// ignores them.
struct Inflated {
    int Result;              // 0, or the zlib code that stopped inflate
    Bytes Output;            // on success only
    size_t Used = 0;         // bytes of Data that the stream took up
    bool OverLimit = false;  // inflate made more than Limit bytes; stopped
    std::string Message{};   // zlib's text for the error (msg), if it gave one
};
Inflated ZlibInflate(const uint8_t* Data, size_t Size, size_t Limit = SIZE_MAX);
Inflated ZlibInflate(const Bytes& Data);

// zlib's inflate of raw deflate data (inflateInit2 with -15), set up once
// for any number of runs, which keep none of the output.
class RawInflater {
public:
    RawInflater();
    ~RawInflater();
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    // What inflate makes of the deflate data at the start of Data[0, Size),
    // as ZlibInflate() tells it but for the output: Z_OK where the data
    // ends within Size, Used the bytes it takes up. Stops once more than
    // Limit bytes of output are made.
    Inflated Run(const uint8_t* Data, size_t Size, size_t Limit = SIZE_MAX);

private:
    z_stream FZ{};
    int FInit;
    unsigned char FOut[65536];
};

// A zlib stream that expands to Size zero bytes, about a thousandth of that.
Bytes ZeroBomb(int64_t Size);

}  // namespace tztest

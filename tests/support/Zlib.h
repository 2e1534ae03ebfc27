// Reference results: zlib's own one-shot calls, the codec's round trip as a
// function of byte strings, and a crafted zlib stream.
#pragma once

#include <cstdint>

#include "Bytes.h"

namespace tztest {

// zlib's compress2 of Data at Level; throws std::runtime_error if it fails.
Bytes ZlibCompress(const Bytes& Data, int Level);

// zlib's Adler-32 of Data.
uint32_t Adler32(const Bytes& Data);

// The codec's zlib stream of Data at Level; throws Exception unless the run
// returns Z_OK.
Bytes Compressed(const Bytes& Data, int Level);

// What the codec's Decompress makes of Packed; throws Exception unless the
// run returns Z_OK.
Bytes Decompressed(const Bytes& Packed);

// A zlib stream that expands to Size zero bytes, about a thousandth of that.
Bytes ZeroBomb(int64_t Size);

}  // namespace tztest

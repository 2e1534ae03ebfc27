// A check of a deflate stream's structure against zlib's rules. libdeflate
// reads some streams that zlib's inflate refuses as damaged (a dynamic
// block that declares more than 286 length or 30 distance codes, say); a
// stream that libdeflate has decoded counts as zlib's only when this check
// passes too. Internal to the codec.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tzthreaded {

// True when the raw deflate data at the start of Data[0, Size) is a
// sequence of blocks, the last one final, that zlib's inflate takes without
// an error, and ends within Size; Taken is then the number of bytes it
// takes up. False for anything zlib would refuse, and also for what this
// check does not follow (then zlib's own inflate decides). Reads only
// Data[0, Size).
bool ZlibTakesDeflate(const uint8_t* Data, size_t Size, size_t& Taken);

}  // namespace tzthreaded

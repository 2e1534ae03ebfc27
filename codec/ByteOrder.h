// The byte order of deflate's bit stream, which fills its words from the
// least significant byte up. Internal to the codec.
#pragma once

#include <cstdint>

namespace tzbytes {

// A word loaded from memory as the little-endian number it holds.
inline uint64_t FromLittleEndian(uint64_t Word)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap64(Word);
#else
    return Word;
#endif
}

}  // namespace tzbytes

/*
 * Builds strings of an exact size from a seeded std::mt19937, whose sequence the standard fixes,
 * so equal arguments give equal bytes.
 */
#include "Data.h"

#include <iterator>
#include <random>

namespace tztest {

Bytes CompressibleData(size_t Size, uint32_t Seed)
{
    static const char* const words[] = {"stream ",  "zlib ", "buffer ",  "step ",     "the ",    "of ",
                                        "message ", "pump ", "level ",   "Adler-32 ", "window ", "1024 ",
                                        "131072 ",  "\n",    "deflate ", "inflate "};
    std::mt19937 random(Seed);
    Bytes data;
    // The last word may overshoot Size by up to 8 bytes, since the longest has 9; the spare room
    // avoids a reallocation.
    data.reserve(Size + 16);
    while (data.size() < Size)
        data += words[random() % std::size(words)];
    data.resize(Size);
    return data;
}

Bytes RandomData(size_t Size, uint32_t Seed)
{
    std::mt19937 random(Seed);
    Bytes data(Size, '\0');
    for (char& byte : data)
        byte = char(random());
    return data;
}

}  // namespace tztest

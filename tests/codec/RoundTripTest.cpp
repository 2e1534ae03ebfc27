#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TZLIB.h"

namespace {

std::string Content(TMemoryStream& Stream)
{
    return std::string(static_cast<const char*>(Stream.Memory()), size_t(Stream.Size()));
}

TEST(RoundTrip, TextRestoresExactly)
{
    std::string text;
    for (int i = 0; i < 50000; ++i)
        text += std::to_string(i * 7919 % 1000) + ' ';
    TMemoryStream source, packed, restored;
    source.Write(text.data(), int32_t(text.size()));
    TZLibCompressionStream compressor;
    TZLibDecompressionStream decompressor;
    ASSERT_EQ(compressor.Compress(&source, &packed, 3), 0);
    ASSERT_EQ(decompressor.Decompress(&packed, &restored), 0);
    EXPECT_EQ(Content(restored), text);
}

} // namespace

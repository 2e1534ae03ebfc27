// What Compress writes: the empty stream, the level-0 copy, level clamping
// and the zlib wrapper around the deflate data.
#include "TestSupport.h"

#include <climits>

namespace tztest {
namespace {

using ::testing::TestWithParam;
using ::testing::Values;

TEST(CompressEmptySource, Level3GivesTheEightByteStream)
{
    TMemoryStream source, packed;
    Assign(packed, "left over");
    TestCompressor compressor;
    ASSERT_EQ(compressor.Compress(&source, &packed, 3), 0);
    EXPECT_EQ(Content(packed), Bytes("\x78\x5E\x03\x00\x00\x00\x00\x01", 8));
    EXPECT_EQ(packed.Position(), 0);
    EXPECT_EQ(compressor.GetProgress(), 100);
    EXPECT_TRUE(compressor.StateEnded());
}

// Level 0: a byte copy of the whole source, without zlib and without
// touching the run state.
class LevelZeroCopy : public TestWithParam<size_t> {};

TEST_P(LevelZeroCopy, CopiesWholeSourceWithoutZlib)
{
    const Bytes data = RandomData(GetParam());
    TMemoryStream source, packed;
    Assign(source, data);
    source.SetPosition(int64_t(data.size() / 2));
    Assign(packed, Bytes(200000, 'x'));
    TestCompressor compressor;
    compressor.FCancel = true;

    ASSERT_EQ(compressor.Compress(&source, &packed, 0), 0);
    EXPECT_TRUE(SameBytes(data, Content(packed)));
    EXPECT_EQ(packed.Position(), 0);
    EXPECT_EQ(source.Position(), 0);
    EXPECT_EQ(compressor.Heap.Total, 0) << "zlib was initialised";
    EXPECT_TRUE(compressor.FCancel);
    EXPECT_EQ(compressor.SourceSize(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LevelZeroCopy, Values(0, 1, 1024, 131073));

// Every level out of range compresses exactly as the nearest level zlib
// accepts; negative levels mean fastest, not zlib's default. The 1 KiB steps
// give the same bytes as zlib's one-shot compress2 at that level.
struct LevelCase {
    int Requested;
    int Effective;
};

void PrintTo(const LevelCase& c, std::ostream* os)
{
    *os << c.Requested << " as " << c.Effective;
}

std::string LevelCaseName(const ::testing::TestParamInfo<LevelCase>& Info)
{
    auto text = [](int Level) {
        return Level < 0 ? "Minus" + std::to_string(-int64_t(Level)) : std::to_string(Level);
    };
    return "Level" + text(Info.param.Requested) + "As" + std::to_string(Info.param.Effective);
}

class LevelClamp : public TestWithParam<LevelCase> {
protected:
    static Bytes Data()
    {
        return CompressibleData(300000, 7) + RandomData(20000, 7) + CompressibleData(50000, 8);
    }
};

TEST_P(LevelClamp, CompressesAsZlibAtTheEffectiveLevel)
{
    const Bytes data = Data();
    const Bytes expected = ZlibCompress(data, GetParam().Effective);
    if (GetParam().Effective != 6) {
        ASSERT_NE(expected, ZlibCompress(data, 6)) << "data does not tell the levels apart";
    }

    TMemoryStream source, packed;
    Assign(source, data);
    TestCompressor compressor;
    ASSERT_EQ(compressor.Compress(&source, &packed, GetParam().Requested), 0);
    EXPECT_TRUE(SameBytes(expected, Content(packed)));
}

INSTANTIATE_TEST_SUITE_P(InRange, LevelClamp,
                         Values(LevelCase{1, 1}, LevelCase{2, 2}, LevelCase{3, 3}, LevelCase{4, 4},
                                LevelCase{5, 5}, LevelCase{6, 6}, LevelCase{7, 7}, LevelCase{8, 8},
                                LevelCase{9, 9}),
                         LevelCaseName);
INSTANTIATE_TEST_SUITE_P(Clamped, LevelClamp,
                         Values(LevelCase{10, 9}, LevelCase{100, 9}, LevelCase{INT_MAX, 9}, LevelCase{-1, 1},
                                LevelCase{-5, 1}, LevelCase{INT_MIN, 1}),
                         LevelCaseName);

// The zlib wrapper: a 2-byte header whose level bits follow the level, and
// the Adler-32 of the input, big-endian, as the last four bytes.
struct HeaderCase {
    int Level;
    uint8_t LevelByte;
};

void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << "level " << c.Level;
}

class ZlibWrapper : public TestWithParam<HeaderCase> {};

TEST_P(ZlibWrapper, HeaderAndAdlerTrailer)
{
    const Bytes data = CompressibleData(70000) + RandomData(3000);
    TMemoryStream source, packed;
    Assign(source, data);
    TestCompressor compressor;
    ASSERT_EQ(compressor.Compress(&source, &packed, GetParam().Level), 0);
    const Bytes out = Content(packed);
    ASSERT_GE(out.size(), 6u);
    EXPECT_EQ(uint8_t(out[0]), 0x78);
    EXPECT_EQ(uint8_t(out[1]), GetParam().LevelByte);
    uint32_t trailer = 0;
    for (size_t i = out.size() - 4; i < out.size(); ++i)
        trailer = trailer << 8 | uint8_t(out[i]);
    EXPECT_EQ(trailer, Adler32(data));
}

INSTANTIATE_TEST_SUITE_P(Levels, ZlibWrapper,
                         Values(HeaderCase{1, 0x01}, HeaderCase{2, 0x5E}, HeaderCase{3, 0x5E},
                                HeaderCase{5, 0x5E}, HeaderCase{6, 0x9C}, HeaderCase{7, 0xDA},
                                HeaderCase{9, 0xDA}));

}  // namespace
}  // namespace tztest

// What Compress writes: the empty stream, the level-0 copy and level
// clamping. Byte equality with zlib's compress2 at every level also holds
// the zlib wrapper (header and Adler-32 trailer).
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

INSTANTIATE_TEST_SUITE_P(Sizes, LevelZeroCopy, Values(0, 1, StagingStep, GrowthStep + 1));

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

}  // namespace
}  // namespace tztest

// The contract the stepped and the threaded runs share, as one table over
// the four classes (the compressors' cases over both compressors): Source
// read from its start and Dest replaced wherever they stand, the empty
// source's stream, the level-0 copy, level clamping and the version. Byte
// equality with zlib's compress2 also holds the zlib wrapper (header and
// Adler-32 trailer). The refusals are in MisuseTest.
#include "TestSupport.h"

#include <climits>
#include <tuple>

namespace tztest {
namespace {

using namespace std::chrono_literals;

// A case of the contract, run on a threaded object too: with a watchdog.
template <class Param>
class ContractTest : public TestWithParam<Param> {
    Watchdog FWatchdog{"a contract run", 60s};
};

// ------------------------------------------ wherever the streams stand

// More than a block of the threaded compressor and two growth steps.
const RunMaterial& Material()
{
    return TextMaterial(size_t(ZThreadedBlockSize) + 5000, 4, 3);
}

struct PositionCase {
    const char* Name;
    int64_t SourcePosition;  // -1: at the end
    int64_t DestPosition;    // -1: at the end
};

void PrintTo(const PositionCase& c, std::ostream* os)
{
    *os << c.Name;
}

const PositionCase PositionCases[] = {
    {"AtStart", 0, 0},
    {"SourceAtEnd", -1, 0},
    {"BothAtEnd", -1, -1},
    {"InTheMiddle", 1000, 77777},
    {"PastTheEnd", 10000000, 10000000},
};

void Place(TStream& Stream, int64_t Position)
{
    Stream.SetPosition(Position < 0 ? Stream.Size() : Position);
}

using PositionParam = std::tuple<CodecKind, PositionCase>;

class StreamPositions : public ContractTest<PositionParam> {};

// The run reads the whole source wherever it stands, replaces the whole
// destination (longer than the output) wherever that stands, and leaves
// both at position 0.
TEST_P(StreamPositions, ReadsFromStartAndReplacesDest)
{
    const auto& [kind, position] = GetParam();
    CodecUnderTest codec(kind, Material());
    TMemoryStream source, dest;
    Assign(source, codec.Input());
    Assign(dest, RandomData(size_t(3 * ZThreadedBlockSize), 3));
    Place(source, position.SourcePosition);
    Place(dest, position.DestPosition);

    ASSERT_EQ(codec.Run(&source, &dest), Z_OK);
    EXPECT_EQ(source.Position(), 0);
    EXPECT_EQ(dest.Position(), 0);
    EXPECT_TRUE(codec.RightOutput(Content(dest)));
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamPositions, Combine(ValuesIn(AllCodecs), ValuesIn(PositionCases)),
                         [](const auto& Info) {
                             return CodecName(std::get<0>(Info.param)) + std::get<1>(Info.param).Name;
                         });

// ------------------------------------------------------ the empty source

class EmptySource : public ContractTest<CodecKind> {};

TEST_P(EmptySource, Level3GivesTheEightByteStream)
{
    CodecUnderTest codec(GetParam(), Material());
    TMemoryStream source, packed;
    Assign(packed, "left over");
    ASSERT_EQ(codec.Run(&source, &packed, 3), Z_OK);
    EXPECT_EQ(Content(packed), Bytes("\x78\x5E\x03\x00\x00\x00\x00\x01", 8));
    EXPECT_EQ(packed.Position(), 0);
    EXPECT_EQ(codec.GetProgress(), 100);
    EXPECT_TRUE(codec.ZlibStateEnded());
}

INSTANTIATE_TEST_SUITE_P(Compressors, EmptySource, ValuesIn(Compressors),
                         [](const auto& Info) { return CodecName(Info.param); });

// ------------------------------------------------------ the level-0 copy

using CopyParam = std::tuple<CodecKind, size_t>;

class LevelZeroCopy : public ContractTest<CopyParam> {};

// Leaves Codec as a run cancelled at its first pump call leaves it: with
// the progress of a run that stopped short.
void CancelARun(CodecUnderTest& Codec)
{
    TMemoryStream source, dest;
    Assign(source, Material().Text);
    PumpScope pump([&] { Codec.Cancel() = true; });
    ASSERT_EQ(Codec.Run(&source, &dest, 6), ZCancelled);
    ASSERT_LT(Codec.GetProgress(), 100);
}

// Level 0: a byte copy of the whole source, wherever it stands, without
// zlib or the pump, and touching neither FCancel nor the progress of the
// run before: that of a fresh object, and that of a cancelled run.
TEST_P(LevelZeroCopy, CopiesWholeSourceWithoutZlib)
{
    const auto [kind, size] = GetParam();
    const Bytes data = RandomData(size);
    const RunMaterial material(data, 0);
    for (bool afterACancel : {false, true}) {
        CodecUnderTest codec(kind, material);
        if (afterACancel) {
            ASSERT_NO_FATAL_FAILURE(CancelARun(codec));
        }
        const int progress = codec.GetProgress();
        const int allocations = codec.Heap() ? codec.Heap()->Total : 0;
        TMemoryStream source, packed;
        Assign(source, data);
        source.SetPosition(int64_t(data.size() / 2));
        Assign(packed, Bytes(200000, 'x'));
        codec.Cancel() = true;
        int pumped = 0;
        PumpScope pump([&] { ++pumped; });

        ASSERT_EQ(codec.Run(&source, &packed), Z_OK);
        EXPECT_EQ(pumped, 0);
        EXPECT_TRUE(SameBytes(data, Content(packed)));
        EXPECT_EQ(packed.Position(), 0);
        EXPECT_EQ(source.Position(), 0);
        EXPECT_TRUE(codec.Cancel());
        EXPECT_EQ(codec.GetProgress(), progress) << (afterACancel ? "after a cancelled run" : "fresh");
        EXPECT_EQ(codec.Heap() ? codec.Heap()->Total : 0, allocations) << "zlib was initialised";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LevelZeroCopy,
                         Combine(ValuesIn(Compressors),
                                 Values(size_t(0), size_t(1), StagingStep, GrowthStep + 1,
                                        size_t(2 * ZThreadedBlockSize))),
                         [](const auto& Info) {
                             return CodecName(std::get<0>(Info.param)) +
                                    std::to_string(std::get<1>(Info.param));
                         });

// ---------------------------------------------------------- level clamp

// Every level out of range compresses exactly as the nearest level zlib
// accepts; negative levels mean fastest, not zlib's default. The stepped
// compressor gives zlib's one-shot compress2's bytes at that level; the
// threaded one, whose blocks libdeflate may compress, its own bytes at that
// level, a stream that zlib reads back. The data is shorter than a
// threaded block.
struct LevelCase {
    int Requested;
    int Effective;
};

void PrintTo(const LevelCase& c, std::ostream* os)
{
    *os << c.Requested << " as " << c.Effective;
}

using LevelParam = std::tuple<CodecKind, LevelCase>;

std::string LevelCaseName(const ::testing::TestParamInfo<LevelParam>& Info)
{
    auto text = [](int Level) {
        return Level < 0 ? "Minus" + std::to_string(-int64_t(Level)) : std::to_string(Level);
    };
    const auto& [kind, level] = Info.param;
    return CodecName(kind) + "Level" + text(level.Requested) + "As" + std::to_string(level.Effective);
}

class LevelClamp : public ContractTest<LevelParam> {
protected:
    static Bytes Data()
    {
        return CompressibleData(200000, 7) + RandomData(20000, 7) + CompressibleData(40000, 8);
    }
};

// What a fresh object of Kind's class makes of Material's text at Level.
Bytes CompressedBy(CodecKind Kind, const RunMaterial& Material, int Level)
{
    TMemoryStream source, packed;
    Assign(source, Material.Text);
    CodecUnderTest codec(Kind, Material);
    EXPECT_EQ(codec.Run(&source, &packed, Level), Z_OK);
    return Content(packed);
}

TEST_P(LevelClamp, CompressesAsAtTheEffectiveLevel)
{
    const auto& [kind, level] = GetParam();
    const Bytes data = Data();
    ASSERT_LT(data.size(), size_t(ZThreadedBlockSize));
    const RunMaterial material(data, level.Effective);
    const Bytes expected =
        kind.Of == Family::Stepped ? material.Packed : CompressedBy(kind, material, level.Effective);
    if (level.Effective != 6) {
        ASSERT_NE(expected, CompressedBy(kind, material, 6)) << "data does not tell the levels apart";
    }

    TMemoryStream source, packed;
    Assign(source, data);
    CodecUnderTest codec(kind, material);
    ASSERT_EQ(codec.Run(&source, &packed, level.Requested), Z_OK);
    EXPECT_TRUE(SameBytes(expected, Content(packed)));
    EXPECT_TRUE(codec.RightOutput(Content(packed)));
}

INSTANTIATE_TEST_SUITE_P(InRange, LevelClamp,
                         Combine(ValuesIn(Compressors),
                                 Values(LevelCase{1, 1}, LevelCase{2, 2}, LevelCase{3, 3}, LevelCase{4, 4},
                                        LevelCase{5, 5}, LevelCase{6, 6}, LevelCase{7, 7}, LevelCase{8, 8},
                                        LevelCase{9, 9})),
                         LevelCaseName);
INSTANTIATE_TEST_SUITE_P(Clamped, LevelClamp,
                         Combine(ValuesIn(Compressors),
                                 Values(LevelCase{10, 9}, LevelCase{100, 9}, LevelCase{INT_MAX, 9},
                                        LevelCase{-1, 1}, LevelCase{-5, 1}, LevelCase{INT_MIN, 1})),
                         LevelCaseName);

// -------------------------------------------------------------- version

class Version : public TestWithParam<CodecKind> {};

TEST_P(Version, IsZlibs)
{
    CodecUnderTest codec(GetParam(), Material());
    EXPECT_STREQ(codec.GetVersion(), zlibVersion());
}

INSTANTIATE_TEST_SUITE_P(Classes, Version, ValuesIn(AllCodecs),
                         [](const auto& Info) { return CodecName(Info.param); });

}  // namespace
}  // namespace tztest

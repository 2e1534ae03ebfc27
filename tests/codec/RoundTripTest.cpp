// Compress then Decompress restores every source exactly, whatever its size,
// content and level, over memory and file streams.
#include "TestSupport.h"

#include <tuple>

namespace tztest {
namespace {

enum class DataKind { Compressible, Random };

Bytes MakeData(DataKind Kind, size_t Size)
{
    return Kind == DataKind::Compressible ? CompressibleData(Size) : RandomData(Size);
}

std::string KindName(DataKind Kind)
{
    return Kind == DataKind::Compressible ? "Text" : "Random";
}

void PrintTo(DataKind Kind, std::ostream* Out)
{
    *Out << KindName(Kind);
}

// Runs both directions and checks each against zlib and the source.
void ExpectRoundTrip(const Bytes& Data, int Level)
{
    TMemoryStream source, packed, restored;
    Assign(source, Data);
    TestCompressor compressor;
    TestDecompressor decompressor;

    ASSERT_EQ(compressor.Compress(&source, &packed, Level), 0);
    EXPECT_TRUE(SameBytes(ZlibCompress(Data, Level), Content(packed)));
    EXPECT_EQ(source.Position(), 0);
    EXPECT_EQ(packed.Position(), 0);
    EXPECT_EQ(compressor.GetProgress(), 100);

    ASSERT_EQ(decompressor.Decompress(&packed, &restored), 0);
    EXPECT_TRUE(SameBytes(Data, Content(restored)));
    EXPECT_EQ(packed.Position(), 0);
    EXPECT_EQ(restored.Position(), 0);
    EXPECT_EQ(decompressor.GetProgress(), 100);
    EXPECT_TRUE(compressor.StateEnded());
    EXPECT_TRUE(decompressor.StateEnded());
}

// Sizes on both sides of the staging step and the growth step, and a few
// MiB, at one level; and every kind of level at one size that crosses both
// steps. (How the steps go does not depend on the level.)
using SizeCase = std::tuple<size_t, DataKind, int>;

class RoundTripSizes : public TestWithParam<SizeCase> {};

TEST_P(RoundTripSizes, RestoresExactly)
{
    const auto [size, kind, level] = GetParam();
    ExpectRoundTrip(MakeData(kind, size), level);
}

std::string SizeCaseName(const ::testing::TestParamInfo<SizeCase>& Info)
{
    const auto [size, kind, level] = Info.param;
    return KindName(kind) + std::to_string(size) + "Level" + std::to_string(level);
}

std::vector<size_t> SizesAroundStepsAndAFewMiB()
{
    std::vector<size_t> sizes = SizesAroundSteps();
    sizes.push_back(24 * GrowthStep + 1);
    sizes.push_back(32 * GrowthStep);
    return sizes;
}

INSTANTIATE_TEST_SUITE_P(AroundSteps, RoundTripSizes,
                         Combine(ValuesIn(SizesAroundStepsAndAFewMiB()),
                                 Values(DataKind::Compressible, DataKind::Random), Values(6)),
                         SizeCaseName);

INSTANTIATE_TEST_SUITE_P(Levels, RoundTripSizes,
                         Combine(Values(GrowthStep + StagingStep + 1),
                                 Values(DataKind::Compressible, DataKind::Random), Values(1, 3, 9)),
                         SizeCaseName);

// Zlib streams whose own length is an exact multiple of the staging and
// growth steps, so that the last read of the source ends on a step boundary.
class PackedSizeOnBoundary : public TestWithParam<size_t> {};

TEST_P(PackedSizeOnBoundary, Decompresses)
{
    const size_t target = GetParam();
    // Random data is stored, so the stream grows one byte per input byte
    // (plus a block header now and then): a few corrections reach the target.
    Bytes data, packed;
    size_t size = target;
    for (int tries = 0; tries < 10 && packed.size() != target; ++tries) {
        data = RandomData(size, uint32_t(target));
        packed = ZlibCompress(data, 1);
        size = size + target - packed.size();
    }
    ASSERT_EQ(packed.size(), target);

    TMemoryStream source, restored;
    Assign(source, packed);
    TestDecompressor decompressor;
    ASSERT_EQ(decompressor.Decompress(&source, &restored), 0);
    EXPECT_TRUE(SameBytes(data, Content(restored)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PackedSizeOnBoundary,
                         Values(StagingStep, 2 * StagingStep, GrowthStep, 2 * GrowthStep));

// Real files: those the dependencies install, and the shared corpora where
// they are there.
using RealFileCase = std::tuple<RealFile, int>;

class RealFileRoundTrip : public TestWithParam<RealFileCase> {};

TEST_P(RealFileRoundTrip, RestoresFile)
{
    const auto& [file, level] = GetParam();
    ExpectRoundTrip(ReadRealFile(file), level);
}

INSTANTIATE_TEST_SUITE_P(RealFiles, RealFileRoundTrip, Combine(ValuesIn(AllRealFiles()), Values(1, 3, 6)),
                         [](const auto& Info) {
                             return AsTestName(std::get<0>(Info.param).Name + "Level" +
                                               std::to_string(std::get<1>(Info.param)));
                         });

// Over files the growth steps extend the destination file and the end of
// the run truncates it to the output.
TEST(FileRoundTrip, FilesHoldExactlyTheOutput)
{
    TempDir dir;
    const Bytes data = CompressibleData(700000) + RandomData(150000);
    WriteFile(dir.File("raw.dat"), data);
    {
        TFileStream source(dir.File("raw.dat"), fmOpenRead);
        TFileStream packed(dir.File("packed.dat"), fmCreate);
        TZLibCompressionStream compressor;
        ASSERT_EQ(compressor.Compress(&source, &packed, 3), 0);
        EXPECT_EQ(packed.Position(), 0);
    }
    EXPECT_TRUE(SameBytes(ZlibCompress(data, 3), ReadFile(dir.File("packed.dat"))));
    {
        TFileStream packed(dir.File("packed.dat"), fmOpenRead);
        TFileStream restored(dir.File("restored.dat"), fmCreate);
        TZLibDecompressionStream decompressor;
        ASSERT_EQ(decompressor.Decompress(&packed, &restored), 0);
        EXPECT_EQ(restored.Position(), 0);
    }
    EXPECT_TRUE(SameBytes(data, ReadFile(dir.File("restored.dat"))));
}

}  // namespace
}  // namespace tztest

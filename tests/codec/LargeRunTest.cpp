// A run past 4 GiB: the source is generated on the fly and the restored
// bytes are checked as they are written, so nothing that size is held.
#include "TestSupport.h"

#include <algorithm>

namespace tztest {
namespace {

constexpr int64_t DataSize = (int64_t(4) << 30) + 12345;

// Samples GetProgress from the pump every Stride calls.
template <class Codec>
class ProgressProbe {
public:
    explicit ProgressProbe(Codec& Run, int64_t Stride)
        : FPump([this, &Run, Stride] {
              if (FSteps++ % Stride == 0)
                  Seen.push_back(Run.GetProgress());
          })
    {}

    void ExpectRoseToHundred(int Final) const
    {
        ASSERT_GT(Seen.size(), 100u);
        EXPECT_EQ(Seen.front(), 0);
        EXPECT_TRUE(std::is_sorted(Seen.begin(), Seen.end()));
        EXPECT_GE(Seen.back(), 95);
        EXPECT_EQ(Final, 100);
    }

    std::vector<int> Seen;

private:
    int64_t FSteps = 0;
    PumpScope FPump;
};

// Compresses the generated data into memory at level 1 and restores it into
// the checking stream, in the framing Format, sampling progress from the
// pump every Stride calls.
template <class Compressor, class Decompressor>
void RoundTripThroughGeneratedStreams(int64_t Stride, TZFormat Format = TZFormat::Zlib)
{
    TGeneratedStream source(DataSize, RecurringPages::Instance());
    TMemoryStream packed;
    Compressor compressor;
    {
        ProgressProbe<Compressor> probe(compressor, Stride);
        ASSERT_EQ(compressor.Compress(&source, &packed, 1, Format), 0);
        probe.ExpectRoseToHundred(compressor.GetProgress());
    }
    EXPECT_EQ(source.Position(), 0);
    EXPECT_EQ(packed.Position(), 0);
    ::testing::Test::RecordProperty("PackedBytes", std::to_string(packed.Size()));

    TCheckingStream restored(RecurringPages::Instance());
    Decompressor decompressor;
    {
        ProgressProbe<Decompressor> probe(decompressor, Stride);
        ASSERT_EQ(decompressor.Decompress(&packed, &restored, Format), 0);
        probe.ExpectRoseToHundred(decompressor.GetProgress());
    }
    EXPECT_EQ(restored.Size(), DataSize);
    EXPECT_EQ(restored.Checked(), DataSize);
    EXPECT_EQ(restored.FirstMismatch(), -1);
    EXPECT_EQ(restored.Position(), 0);
    EXPECT_EQ(packed.Position(), 0);
}

TEST(PastFourGiB, CompressAndDecompressThroughGeneratedStreams)
{
    RoundTripThroughGeneratedStreams<TZLibCompressionStream, TZLibDecompressionStream>(4096);
}

// The threaded runs over the same streams: blocks and output pieces past
// 4 GiB, the Adler-32 combined over all of them, the streamed decoder. They
// call the pump far less often than once a KiB.
TEST(PastFourGiB, ThreadedCompressAndDecompressThroughGeneratedStreams)
{
    RoundTripThroughGeneratedStreams<TZLibThreadedCompressionStream, TZLibThreadedDecompressionStream>(16);
}

// gzip's length field holds the length modulo 2^32: written so by the
// threaded compressor, which counts it over its blocks, and checked so by
// both decompressors.
TEST(PastFourGiB, GzipThreadedCompressAndDecompress)
{
    RoundTripThroughGeneratedStreams<TZLibThreadedCompressionStream, TZLibThreadedDecompressionStream>(
        16, TZFormat::Gzip);
}

TEST(PastFourGiB, GzipThreadedCompressSteppedDecompress)
{
    RoundTripThroughGeneratedStreams<TZLibThreadedCompressionStream, TZLibDecompressionStream>(
        16, TZFormat::Gzip);
}

}  // namespace
}  // namespace tztest

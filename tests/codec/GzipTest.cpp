// The gzip framing of all four classes: what the compressors write, what
// the decompressors read (hand-made headers with every field, files of
// several members, bytes after the last), and the framing's refusals.
#include <gtest/gtest.h>

#include <type_traits>

#include "TestSupport.h"

namespace {

using namespace tztest;

const Family Families[] = {Family::Stepped, Family::Threaded};
const TZFormat GzipReaders[] = {TZFormat::Gzip, TZFormat::Detect};

std::string FamilyName(Family Of)
{
    return Of == Family::Stepped ? "Stepped" : "Threaded";
}

// Sizes about the threaded compressor's blocks: none, one byte, one block
// exactly (and an empty last one), a block and a byte, several.
const size_t Sizes[] = {0, 1, size_t(ZThreadedBlockSize), size_t(ZThreadedBlockSize) + 1,
                        3 * size_t(ZThreadedBlockSize) + 4321};

class GzipRoundTrip : public TestWithParam<std::tuple<Family, size_t, int>> {
protected:
    Family Of() const { return std::get<0>(GetParam()); }
    Bytes Data() const { return CompressibleData(std::get<1>(GetParam()), 11); }
    int Level() const { return std::get<2>(GetParam()); }
};

// zlib reads the member, as do both decompressors, told or detecting.
TEST_P(GzipRoundTrip, ZlibAndBothDecompressorsReadIt)
{
    const Bytes data = Data();
    const Bytes packed = PackedAs(Of(), data, Level(), TZFormat::Gzip);
    const Inflated zlib = GzipInflate(packed);
    ASSERT_EQ(zlib.Result, Z_OK);
    EXPECT_TRUE(SameBytes(data, zlib.Output));
    EXPECT_EQ(zlib.Used, packed.size());
    for (Family reader : Families)
        for (TZFormat format : GzipReaders) {
            const Unpacked unpacked = UnpackedAs(reader, packed, format);
            ASSERT_EQ(unpacked.Result, Z_OK) << FamilyName(reader) << " " << FormatName(format);
            EXPECT_TRUE(SameBytes(data, unpacked.Output)) << FamilyName(reader) << " " << FormatName(format);
        }
}

// The zlib framing through the new overloads is the old call's, byte for
// byte, and Detect reads it.
TEST_P(GzipRoundTrip, ZlibFramingIsTheOldCallsAndDetectReadsIt)
{
    const Bytes data = Data();
    TMemoryStream source, old;
    Assign(source, data);
    const int result = Of() == Family::Stepped
                           ? TZLibCompressionStream().Compress(&source, &old, Level())
                           : TZLibThreadedCompressionStream(3).Compress(&source, &old, Level());
    ASSERT_EQ(result, Z_OK);
    const Bytes packed = PackedAs(Of(), data, Level(), TZFormat::Zlib);
    EXPECT_TRUE(SameBytes(Content(old), packed));
    for (TZFormat format : {TZFormat::Zlib, TZFormat::Detect}) {
        const Unpacked unpacked = UnpackedAs(Of(), packed, format);
        ASSERT_EQ(unpacked.Result, Z_OK) << FormatName(format);
        EXPECT_TRUE(SameBytes(data, unpacked.Output)) << FormatName(format);
    }
}

INSTANTIATE_TEST_SUITE_P(SizesAndLevels, GzipRoundTrip,
                         Combine(ValuesIn(Families), ValuesIn(Sizes), Values(1, 6, 9)),
                         [](const testing::TestParamInfo<std::tuple<Family, size_t, int>>& Info) {
                             return FamilyName(std::get<0>(Info.param)) + "_" +
                                    std::to_string(std::get<1>(Info.param)) + "_level" +
                                    std::to_string(std::get<2>(Info.param));
                         });

class GzipFraming : public TestWithParam<Family> {};

// The minimal header that zlib's deflate writes, from both compressors.
TEST_P(GzipFraming, MinimalHeader)
{
    for (int level : {1, 2, 6, 9}) {
        const Bytes packed = PackedAs(GetParam(), "some data", level, TZFormat::Gzip);
        const char xfl = level == 9 ? 2 : level == 1 ? 4 : 0;
        EXPECT_EQ(packed.substr(0, 10), Bytes({'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, xfl, 3})) << level;
    }
}

TEST_P(GzipFraming, EmptySourceIsTheTwentyByteMember)
{
    const Bytes packed = PackedAs(GetParam(), "", 6, TZFormat::Gzip);
    EXPECT_EQ(packed.size(), 20u);
    EXPECT_EQ(GzipInflate(packed).Result, Z_OK);
}

// Level 0 copies in every framing, as the old call does.
TEST_P(GzipFraming, LevelZeroCopies)
{
    const Bytes data = CompressibleData(1000, 3);
    EXPECT_EQ(PackedAs(GetParam(), data, 0, TZFormat::Gzip), data);
    EXPECT_EQ(PackedAs(GetParam(), data, 0, TZFormat::Zlib), data);
}

// Detect is no framing to write, and a value that is none is refused; the
// streams are not touched.
TEST_P(GzipFraming, RefusesWhatIsNoFraming)
{
    const TZFormat none = static_cast<TZFormat>(7);
    for (TZFormat format : {TZFormat::Detect, none})
        for (int level : {0, 6}) {
            TMemoryStream source, dest;
            Assign(source, "data");
            Assign(dest, "kept");
            EXPECT_EQ(CompressAs(GetParam(), &source, &dest, level, format), Z_STREAM_ERROR);
            EXPECT_EQ(Content(dest), "kept");
            EXPECT_EQ(dest.Position(), 4);
            EXPECT_EQ(source.Position(), 4);
        }
    TMemoryStream source, dest;
    Assign(source, GzipMember("data"));
    Assign(dest, "kept");
    EXPECT_EQ(DecompressAs(GetParam(), &source, &dest, none), Z_STREAM_ERROR);
    EXPECT_EQ(Content(dest), "kept");
}

// A gzip file is no zlib stream, and a zlib stream is no gzip file.
TEST_P(GzipFraming, EachFramingRefusesTheOther)
{
    const Bytes gzip = GzipMember("data");
    const Unpacked asZlib = UnpackedAs(GetParam(), gzip, TZFormat::Zlib);
    EXPECT_EQ(asZlib.Result, Z_DATA_ERROR);
    EXPECT_EQ(asZlib.Output, "");
    const Unpacked asGzip = UnpackedAs(GetParam(), ZlibCompress("data", 6), TZFormat::Gzip);
    EXPECT_EQ(asGzip.Result, Z_DATA_ERROR);
    EXPECT_EQ(asGzip.Output, "");
}

// The threaded compressor's bytes depend on the input and the level only.
TEST(GzipThreaded, SameBytesAtEveryThreadCount)
{
    const Bytes data = CompressibleData(5 * size_t(ZThreadedBlockSize) + 777, 5);
    for (int level : {1, 6, 9}) {
        const Bytes one = PackedAs(Family::Threaded, data, level, TZFormat::Gzip, 1);
        for (int threads : {2, 3, 8})
            EXPECT_TRUE(SameBytes(one, PackedAs(Family::Threaded, data, level, TZFormat::Gzip, threads)))
                << level << " " << threads;
    }
}

// ----------------------------------------------- the run around the framing

// One gzip run of an object of each class, over its input: the text for a
// compressor, its gzip file for a decompressor.
int RunGzip(TZLibCompressionStream& C, TStream* S, TStream* D)
{
    return C.Compress(S, D, 6, TZFormat::Gzip);
}
int RunGzip(TZLibThreadedCompressionStream& C, TStream* S, TStream* D)
{
    return C.Compress(S, D, 6, TZFormat::Gzip);
}
int RunGzip(TZLibDecompressionStream& C, TStream* S, TStream* D)
{
    return C.Decompress(S, D, TZFormat::Gzip);
}
int RunGzip(TZLibThreadedDecompressionStream& C, TStream* S, TStream* D)
{
    return C.Decompress(S, D, TZFormat::Gzip);
}

template <class Codec>
class GzipRun : public testing::Test {
protected:
    static constexpr bool Compresses = std::is_same_v<Codec, TZLibCompressionStream> ||
                                       std::is_same_v<Codec, TZLibThreadedCompressionStream>;

    GzipRun()
    {
        static const Bytes text = CompressibleData(3 << 20, 17);
        FText = text;
        Assign(FSource, Compresses ? text : PackedAs(Family::Stepped, text, 6, TZFormat::Gzip));
    }

    Codec FCodec;
    Bytes FText;
    TMemoryStream FSource;
};

using Classes = testing::Types<TZLibCompressionStream, TZLibDecompressionStream,
                               TZLibThreadedCompressionStream, TZLibThreadedDecompressionStream>;
struct ClassNames {
    template <class Codec>
    static std::string GetName(int)
    {
        if constexpr (std::is_same_v<Codec, TZLibCompressionStream>)
            return "SteppedCompress";
        else if constexpr (std::is_same_v<Codec, TZLibDecompressionStream>)
            return "SteppedDecompress";
        else if constexpr (std::is_same_v<Codec, TZLibThreadedCompressionStream>)
            return "ThreadedCompress";
        else
            return "ThreadedDecompress";
    }
};
TYPED_TEST_SUITE(GzipRun, Classes, ClassNames);

// FCancel set from the pump stops a gzip run as it stops a zlib one.
TYPED_TEST(GzipRun, CancelFromThePump)
{
    TMemoryStream dest;
    int calls = 0;
    PumpScope pump([&] {
        if (++calls == 3)
            this->FCodec.FCancel = true;
    });
    EXPECT_EQ(RunGzip(this->FCodec, &this->FSource, &dest), ZCancelled);
    EXPECT_EQ(dest.Size(), 0);
    EXPECT_EQ(this->FSource.Position(), 0);
    EXPECT_TRUE(this->FCodec.FCancel);
}

// A call from inside the pump on the running object is refused, the run
// goes on to its right output, and the progress seen from the pump never
// goes back.
TYPED_TEST(GzipRun, NestedCallRefusedAndProgressRises)
{
    TMemoryStream dest, other, otherDest;
    Assign(other, "x");
    int refusals = 0, last = 0;
    bool rising = true;
    PumpScope pump([&] {
        refusals += RunGzip(this->FCodec, &other, &otherDest) == Z_STREAM_ERROR;
        const int progress = this->FCodec.GetProgress();
        rising = rising && progress >= last && progress <= 100;
        last = progress;
    });
    ASSERT_EQ(RunGzip(this->FCodec, &this->FSource, &dest), Z_OK);
    EXPECT_GT(refusals, 0);
    EXPECT_TRUE(rising);
    EXPECT_EQ(this->FCodec.GetProgress(), 100);
    const Bytes output = Content(dest);
    EXPECT_TRUE(SameBytes(this->FText, this->Compresses ? GzipInflate(output).Output : output));
}

// A Dest that fails raises its exception through a gzip run, and the object
// runs again after it.
TYPED_TEST(GzipRun, DestFailurePassesThroughAndTheObjectRunsAgain)
{
    FailingWriteStream failing(1000);
    EXPECT_THROW(RunGzip(this->FCodec, &this->FSource, &failing), SinkFailure);
    TMemoryStream dest;
    ASSERT_EQ(RunGzip(this->FCodec, &this->FSource, &dest), Z_OK);
    const Bytes output = Content(dest);
    EXPECT_TRUE(SameBytes(this->FText, this->Compresses ? GzipInflate(output).Output : output));
}

INSTANTIATE_TEST_SUITE_P(Families, GzipFraming, ValuesIn(Families),
                         [](const testing::TestParamInfo<Family>& Info) { return FamilyName(Info.param); });

}  // namespace

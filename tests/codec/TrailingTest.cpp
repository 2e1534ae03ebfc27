// What both decompressors say of the bytes after the data (GetTrailing()):
// none, garbage, zero bytes, a second stream or member, in every framing,
// over sources read whole, streamed and through a pipe; and what it gives
// before any run, after a failure and after a refused call.
#include <gtest/gtest.h>

#include "TestSupport.h"
#ifndef _WIN32
#include "FedPipe.h"
#endif

namespace {

using namespace tztest;

// Larger than a piece of a streamed source, so that the data and what
// follows it span several reads.
const Bytes& Text()
{
    static const Bytes text = CompressibleData(700000, 5);
    return text;
}

enum class Framing { Zlib, Gzip };

Bytes Packed(Framing Of)
{
    static const Bytes zlib = ZlibCompress(Text(), 6);
    static const Bytes gzip = GzipMember(Text());
    return Of == Framing::Zlib ? zlib : gzip;
}

struct Tail {
    const char* Name;
    Bytes (*Make)(Framing Of);
    bool Member;  // a second gzip member: no trailing bytes, twice the text
};

const Tail Tails[] = {
    {"none", [](Framing) { return Bytes(); }, false},
    {"garbage", [](Framing) { return Bytes("trailing garbage"); }, false},
    {"one_byte", [](Framing) { return Bytes("x"); }, false},
    {"first_magic_byte", [](Framing) { return Bytes("\x1f"); }, false},
    {"zero_bytes", [](Framing) { return Bytes(1000, '\0'); }, false},
    {"zero_bytes_past_a_piece", [](Framing) { return Bytes(600000, '\0'); }, false},
    {"zero_bytes_then_garbage", [](Framing) { return Bytes(300000, '\0') + "x"; }, false},
    {"garbage_then_a_member", [](Framing Of) { return "x" + Packed(Of); }, false},
    {"second_stream", Packed, true},
};

// Who reads: the stepped class, or the threaded one with a decoder forced.
struct Reader {
    Family Of;
    Engine Forced;
    const char* Name;
};

const Reader Readers[] = {{Family::Stepped, Engine::Default, "Stepped"},
                          {Family::Threaded, Engine::Default, "Threaded"},
                          {Family::Threaded, Engine::Zlib, "Threaded_zlib"},
                          {Family::Threaded, Engine::Isal, "Threaded_isal"}};

// How the source comes: read whole, streamed (too large to read whole, as
// its size says), or through a pipe.
enum class Source { Whole, Streamed, Pipe };

const char* SourceName(Source Kind)
{
    return Kind == Source::Whole ? "whole" : Kind == Source::Streamed ? "streamed" : "pipe";
}

// One of each decompressor, run as Who says.
class Decompressor {
public:
    explicit Decompressor(const Reader& Who) : FWho(Who), FForced(Who.Forced) {}

    int Run(TStream* Source, TStream* Dest, TZFormat Format)
    {
        return FWho.Of == Family::Stepped ? FSteps.Decompress(Source, Dest, Format)
                                          : FThreads.Decompress(Source, Dest, Format);
    }
    TZTrailing Trailing() const
    {
        return FWho.Of == Family::Stepped ? FSteps.GetTrailing() : FThreads.GetTrailing();
    }

private:
    const Reader& FWho;
    EngineScope FForced;
    TZLibDecompressionStream FSteps;
    TZLibThreadedDecompressionStream FThreads;
};

struct Outcome {
    int Result;
    Bytes Output;
    TZTrailing Trailing;
};

Outcome Decompressed(const Reader& Who, Source Kind, const Bytes& File, TZFormat Format)
{
    Decompressor codec(Who);
    TMemoryStream dest;
    int result = Z_STREAM_ERROR;
#ifndef _WIN32
    if (Kind == Source::Pipe) {
        FedPipe pipe(File);
        result = codec.Run(&pipe.Stream(), &dest, Format);
        EXPECT_EQ(pipe.Stream().Position(), int64_t(File.size())) << "the pipe is read to its end";
        return {result, Content(dest), codec.Trailing()};
    }
#endif
    std::unique_ptr<TMemoryStream> source;
    if (Kind == Source::Streamed)
        source = std::make_unique<HugeClaimStream>();
    else
        source = std::make_unique<TMemoryStream>();
    Assign(*source, File);
    result = codec.Run(source.get(), &dest, Format);
    EXPECT_EQ(source->Position(), 0);
    return {result, Content(dest), codec.Trailing()};
}

// The framings of the file and how the run is told to read it.
struct Reading {
    Framing Of;
    TZFormat Format;
    const char* Name;
};

const Reading Readings[] = {{Framing::Zlib, TZFormat::Zlib, "zlib"},
                            {Framing::Gzip, TZFormat::Gzip, "gzip"},
                            {Framing::Gzip, TZFormat::Detect, "detect_gzip"},
                            {Framing::Zlib, TZFormat::Detect, "detect_zlib"}};

void PrintTo(const Tail& T, std::ostream* Out)
{
    *Out << T.Name;
}
void PrintTo(const Reader& R, std::ostream* Out)
{
    *Out << R.Name;
}
void PrintTo(const Reading& R, std::ostream* Out)
{
    *Out << R.Name;
}

class Trailing : public TestWithParam<std::tuple<Tail, Reader, Reading, Source>> {
protected:
    Watchdog FWatchdog{"a run with bytes after its data", std::chrono::seconds(120)};
};

TEST_P(Trailing, CountsWhatFollowsTheData)
{
    const auto& [tail, reader, reading, kind] = GetParam();
    if (!EngineBuiltIn(reader.Forced))
        GTEST_SKIP() << "the library has no ISA-L";
    const Bytes after = tail.Make(reading.Of);
    // zlib reads one stream; gzip's members follow one another.
    const bool member = tail.Member && reading.Of == Framing::Gzip;
    const Outcome ours = Decompressed(reader, kind, Packed(reading.Of) + after, reading.Format);
    ASSERT_EQ(ours.Result, Z_OK);
    EXPECT_TRUE(SameBytes(member ? Text() + Text() : Text(), ours.Output));
    const int64_t trailing = member ? 0 : int64_t(after.size());
    EXPECT_EQ(ours.Trailing.Bytes, trailing);
    EXPECT_EQ(ours.Trailing.AllZero, after.find_first_not_of('\0') == Bytes::npos || member);
}

INSTANTIATE_TEST_SUITE_P(Tails, Trailing,
                         Combine(ValuesIn(Tails), ValuesIn(Readers), ValuesIn(Readings),
                                 ValuesIn(WithPipe({Source::Whole, Source::Streamed}, Source::Pipe))),
                         [](const testing::TestParamInfo<std::tuple<Tail, Reader, Reading, Source>>& Info) {
                             return std::string(std::get<0>(Info.param).Name) + "_" +
                                    std::get<1>(Info.param).Name + "_" + std::get<2>(Info.param).Name + "_" +
                                    SourceName(std::get<3>(Info.param));
                         });

class TrailingAcrossRuns : public TestWithParam<Reader> {};

// Nothing before a run; nothing after one that fails, whatever the run
// before it gave; a refused call leaves what the last run gave.
TEST_P(TrailingAcrossRuns, OnlyASucceedingRunTells)
{
    if (!EngineBuiltIn(GetParam().Forced))
        GTEST_SKIP() << "the library has no ISA-L";
    Decompressor codec(GetParam());
    EXPECT_EQ(codec.Trailing().Bytes, 0);
    EXPECT_TRUE(codec.Trailing().AllZero);
    const Bytes packed = Packed(Framing::Gzip);
    TMemoryStream source, dest;
    Assign(source, packed + "garbage");
    ASSERT_EQ(codec.Run(&source, &dest, TZFormat::Gzip), Z_OK);
    EXPECT_EQ(codec.Trailing().Bytes, 7);
    EXPECT_EQ(codec.Run(&source, nullptr, TZFormat::Gzip), Z_STREAM_ERROR);
    EXPECT_EQ(codec.Trailing().Bytes, 7);
    EXPECT_FALSE(codec.Trailing().AllZero);
    Assign(source, packed.substr(0, packed.size() - 1));
    ASSERT_EQ(codec.Run(&source, &dest, TZFormat::Gzip), Z_BUF_ERROR);
    EXPECT_EQ(codec.Trailing().Bytes, 0);
    EXPECT_TRUE(codec.Trailing().AllZero);
}

INSTANTIATE_TEST_SUITE_P(Readers, TrailingAcrossRuns, ValuesIn(Readers),
                         [](const testing::TestParamInfo<Reader>& Info) { return Info.param.Name; });

}  // namespace

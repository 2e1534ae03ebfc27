// User-derived streams that break the rules, through both runs and the
// level-0 copy: a Dest whose Write stores less than it is given, a Source
// whose Read returns a negative count part-way or more than it was asked
// for, and a Source whose Size() is 0, negative or too large while it holds
// data. Nothing is lost silently and no stream reaches a negative position.
// The threaded runs take the same cases.
#include "TestSupport.h"

#include <climits>
#include <optional>

namespace tztest {
namespace {

enum RunKind { Level0, Level0ThroughWrite, Level6, Decompress, ThreadedLevel6, ThreadedDecompress, RunCount };

const char* const RunNames[] = {"Level0",     "Level0ThroughWrite", "Level6",
                                "Decompress", "ThreadedLevel6",     "ThreadedDecompress"};

// A source that holds its data in memory, gives at most 64 KiB per Read (as
// a pipe does, so that a level-0 copy reads it in several steps too) and
// misbehaves as told.
class HostileSource : public TMemoryStream {
public:
    struct Quirks {
        int NegativeAtRead = 0;  // that Read (from 1) returns -1; 0: none
        bool OverCount = false;  // a Read that fills the buffer claims 100 bytes more
        std::optional<int64_t> ReportedSize;
    };

    explicit HostileSource(const Quirks& Behaviour) : FQuirks(Behaviour) {}

    int32_t Read(void* Buffer, int32_t Count) override
    {
        if (++FReads == FQuirks.NegativeAtRead)
            return -1;
        int32_t n = TMemoryStream::Read(Buffer, std::min(Count, 65536));
        return FQuirks.OverCount && n == Count ? n + 100 : n;
    }
    int64_t Size() override { return FQuirks.ReportedSize.value_or(TMemoryStream::Size()); }

private:
    Quirks FQuirks;
    int FReads = 0;
};

// A destination that, from its ShortFrom-th Write on, stores only half of
// what it is given; with ThroughWrite, CopyFrom is the stream layer's own,
// which writes through Write, as for a stream that has no copy of its own.
class UserDest : public TMemoryStream {
public:
    int32_t Write(const void* Buffer, int32_t Count) override
    {
        bool shorten = ShortFrom != 0 && ++FWrites >= ShortFrom && Count > 1;
        return TMemoryStream::Write(Buffer, shorten ? Count / 2 : Count);
    }
    int64_t CopyFrom(TStream* Source, int64_t Count) override
    {
        return ThroughWrite ? TStream::CopyFrom(Source, Count) : TMemoryStream::CopyFrom(Source, Count);
    }

    int ShortFrom = 0;
    bool ThroughWrite = false;

private:
    int FWrites = 0;
};

const char* const Exact = "exact";
const char* const ReadFailure = "EReadError: Stream read error";
const char* const WriteFailure = "EWriteError: Stream write error";

struct HostileCase {
    const char* Name;
    HostileSource::Quirks Source;
    int ShortFrom;                   // of the destination
    const char* Expected[RunCount];  // the outcome of each run
};

void PrintTo(const HostileCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

const HostileCase Cases[] = {
    // The memory stream's own CopyFrom does not go through Write.
    {"ShortWrite", {}, 3, {Exact, WriteFailure, WriteFailure, WriteFailure, WriteFailure, WriteFailure}},
    {"NegativeReadPartWay",
     {3, false, {}},
     0,
     {ReadFailure, ReadFailure, ReadFailure, ReadFailure, ReadFailure, ReadFailure}},
    {"ReadClaimsMoreThanAsked", {0, true, {}}, 0, {Exact, Exact, Exact, Exact, Exact, Exact}},
    {"SizeZeroWithData", {0, false, 0}, 0, {Exact, Exact, Exact, Exact, Exact, Exact}},
    {"SizeMinusOne", {0, false, -1}, 0, {Exact, Exact, Exact, Exact, Exact, Exact}},
    {"SizeMostNegative", {0, false, INT64_MIN}, 0, {Exact, Exact, Exact, Exact, Exact, Exact}},
    {"SizeAboveData", {0, false, 1 << 30}, 0, {Exact, Exact, Exact, Exact, Exact, Exact}},
};

using HostileParam = std::tuple<HostileCase, RunKind>;

class HostileStream : public ::testing::TestWithParam<HostileParam> {
protected:
    // The threaded decompressor writes in pieces of up to a MiB: its data
    // is large enough that a third Write comes.
    static const Bytes& Data(RunKind Which)
    {
        static const Bytes data = CompressibleData(300000, 5);
        static const Bytes large = CompressibleData(3 << 20, 5);
        return Which == ThreadedDecompress ? large : data;
    }

    static int Run(RunKind Which, HostileSource& Source, UserDest& Dest)
    {
        switch (Which) {
        case Decompress: return TZLibDecompressionStream().Decompress(&Source, &Dest);
        case ThreadedLevel6: return TZLibThreadedCompressionStream(2).Compress(&Source, &Dest, 6);
        case ThreadedDecompress: return TZLibThreadedDecompressionStream().Decompress(&Source, &Dest);
        default: return TZLibCompressionStream().Compress(&Source, &Dest, Which == Level6 ? 6 : 0);
        }
    }

    // What the run made of it: "exact", the exception, or what went wrong.
    static std::string Outcome(RunKind Which, HostileSource& Source, UserDest& Dest)
    {
        const Bytes packed = ZlibCompress(Data(Which), 6);
        try {
            int result = Run(Which, Source, Dest);
            if (result != 0)
                return "result " + std::to_string(result);
            // The threaded compressor's stream of more than a block is not
            // compress2's; what zlib reads from it must be the data.
            const Bytes out = Which == ThreadedLevel6 ? ZlibInflate(Content(Dest)).Output : Content(Dest);
            const Bytes& expected = Which == Level6 ? packed : Data(Which);
            return out == expected ? Exact : "wrong output of " + std::to_string(Dest.Size()) + " bytes";
        } catch (const EReadError& e) {
            return "EReadError: " + e.Message();
        } catch (const EWriteError& e) {
            return "EWriteError: " + e.Message();
        }
    }
};

TEST_P(HostileStream, LosesNothingSilentlyAndKeepsPositionsValid)
{
    const auto& [hostile, run] = GetParam();
    HostileSource source(hostile.Source);
    Assign(source, run == Decompress || run == ThreadedDecompress ? ZlibCompress(Data(run), 6) : Data(run));
    UserDest dest;
    dest.ShortFrom = hostile.ShortFrom;
    dest.ThroughWrite = run == Level0ThroughWrite;

    EXPECT_EQ(Outcome(run, source, dest), hostile.Expected[run]);

    // No position before the start: the stream still takes a write in place.
    dest.ShortFrom = 0;
    EXPECT_GE(dest.Position(), 0);
    const int64_t size = dest.Seek(0, soEnd);
    dest.WriteBuffer("!", 1);
    EXPECT_EQ(dest.Size(), size + 1);
    EXPECT_EQ(Content(dest).back(), '!');
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileStream,
                         ::testing::Combine(::testing::ValuesIn(Cases),
                                            ::testing::Values(Level0, Level0ThroughWrite, Level6, Decompress,
                                                              ThreadedLevel6, ThreadedDecompress)),
                         [](const auto& Info) {
                             return std::string(std::get<0>(Info.param).Name) + "_" +
                                    RunNames[std::get<1>(Info.param)];
                         });

// CopyFrom(Source, 0) straight into a memory stream, at a position past its
// end: a source whose size says nothing useful still lands whole, after the
// gap, and the stream goes on from there.
struct ReportedSize {
    const char* Name;
    int64_t Size;
};

void PrintTo(const ReportedSize& Reported, std::ostream* Out)
{
    *Out << Reported.Name;
}

class CopyWholeSource : public ::testing::TestWithParam<ReportedSize> {};

TEST_P(CopyWholeSource, WhateverItsSizeSays)
{
    HostileSource source({0, false, GetParam().Size});
    Assign(source, "whole source");
    TMemoryStream dest;
    Assign(dest, "ab");
    dest.SetPosition(4);
    EXPECT_EQ(dest.CopyFrom(&source, 0), 12);
    EXPECT_EQ(dest.Position(), 16);
    dest.WriteBuffer("!", 1);
    EXPECT_EQ(Content(dest), Bytes("ab\0\0whole source!", 17));
}

INSTANTIATE_TEST_SUITE_P(Sizes, CopyWholeSource,
                         ::testing::Values(ReportedSize{"Zero", 0}, ReportedSize{"MinusOne", -1},
                                           ReportedSize{"MostNegative", INT64_MIN}, ReportedSize{"Short", 5},
                                           ReportedSize{"Long", 1000}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Files under /proc are regular but report size 0: level 0 copies the same
// bytes that the zlib levels read.
class ProcFile : public ::testing::TestWithParam<const char*> {};

TEST_P(ProcFile, LevelZeroCopiesWhatLevelSixReads)
{
    TMemoryStream copied, packed, restored;
    {
        TFileStream file(GetParam(), fmOpenRead);
        ASSERT_EQ(file.Size(), 0);
        TZLibCompressionStream compressor;
        ASSERT_EQ(compressor.Compress(&file, &copied, 0), 0);
        ASSERT_EQ(compressor.Compress(&file, &packed, 6), 0);
    }
    TZLibDecompressionStream decompressor;
    ASSERT_EQ(decompressor.Decompress(&packed, &restored), 0);
    EXPECT_GT(copied.Size(), 0);
    EXPECT_TRUE(SameBytes(Content(restored), Content(copied)));
}

INSTANTIATE_TEST_SUITE_P(Files, ProcFile, ::testing::Values("/proc/version", "/proc/filesystems"),
                         [](const auto& Info) { return std::string(Info.param + 6); });

}  // namespace
}  // namespace tztest

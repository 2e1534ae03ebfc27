// The four classes over streams that cannot seek (TPipeStream on real
// pipes): the same output as over memory, a source read once from where it
// is, a result code (not an exception) where a run fails or is cancelled
// with output already gone, and progress 0 for a size that cannot be known.
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "CodecUnderTest.h"
#include "Data.h"
#include "Files.h"
#include "Gzip.h"
#include "Pump.h"
#include "Threads.h"

namespace {

using namespace tztest;

// A pipe whose far end a thread of its own feeds with Data (and then
// closes), or drains into Drained; the near end is a TPipeStream.
class Pipe {
public:
    // Hold: the first half of Data only, the rest once Release is set (or
    // after 10 s), so that the run cannot end before then.
    static std::unique_ptr<Pipe> Feeding(Bytes Data, const std::atomic<bool>* Release = nullptr)
    {
        return std::unique_ptr<Pipe>(new Pipe(std::move(Data), Release));
    }
    static std::unique_ptr<Pipe> Draining() { return std::unique_ptr<Pipe>(new Pipe()); }
    ~Pipe()
    {
        FStream.reset();  // the far end's thread sees the end
        if (FWorker.joinable())
            FWorker.join();
    }

    TPipeStream& Stream() { return *FStream; }
    // What the far end read; call once the stream is closed.
    const Bytes& Drained()
    {
        FStream.reset();
        if (FWorker.joinable())
            FWorker.join();
        return FDrained;
    }

private:
    Pipe(Bytes Data, const std::atomic<bool>* Release)
    {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        FStream = std::make_unique<TPipeStream>(ends[0], "the source pipe");
        FWorker = std::thread([far = ends[1], data = std::move(Data), Release] {
            const size_t held = Release ? data.size() / 2 : data.size();
            for (size_t at = 0; at < data.size();) {
                for (int wait = 0; at == held && Release && !*Release && wait < 10000; ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                const size_t end = at < held ? held : data.size();
                const ssize_t n = ::write(far, data.data() + at, end - at);
                if (n <= 0)
                    break;  // the run stopped reading
                at += size_t(n);
            }
            ::close(far);
        });
    }
    Pipe()
    {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        FStream = std::make_unique<TPipeStream>(ends[1], "the dest pipe");
        FWorker = std::thread([this, far = ends[0]] {
            char buffer[65536];
            for (ssize_t n; (n = ::read(far, buffer, sizeof buffer)) > 0;)
                FDrained.append(buffer, size_t(n));
            ::close(far);
        });
    }

    std::unique_ptr<TPipeStream> FStream;
    std::thread FWorker;
    Bytes FDrained;
};

struct PipeCase {
    CodecKind Kind;
    size_t Size;  // of the text
};

void PrintTo(const PipeCase& Case, std::ostream* Out)
{
    *Out << CodecName(Case.Kind) << "_" << Case.Size;
}

class PipeRun : public testing::TestWithParam<PipeCase> {
protected:
    PipeRun() { std::signal(SIGPIPE, SIG_IGN); }
    const RunMaterial& Material() const { return TextMaterial(GetParam().Size, 7, 6); }
    Watchdog FWatchdog{"a run over pipes", std::chrono::seconds(120)};
};

TEST_P(PipeRun, PipeToPipeGivesTheOutputOfMemory)
{
    CodecUnderTest codec(GetParam().Kind, Material());
    auto source = Pipe::Feeding(codec.Input());
    auto dest = Pipe::Draining();
    ASSERT_EQ(codec.Run(&source->Stream(), &dest->Stream()), Z_OK);
    EXPECT_EQ(codec.GetProgress(), 0);
    EXPECT_EQ(source->Stream().Position(), int64_t(codec.Input().size()));
    EXPECT_TRUE(codec.RightOutput(dest->Drained()));
}

TEST_P(PipeRun, SourceIsReadFromWhereItIs)
{
    CodecUnderTest codec(GetParam().Kind, Material());
    const Bytes before = "bytes a reader took first";
    auto source = Pipe::Feeding(before + codec.Input());
    Bytes taken(before.size(), '\0');
    source->Stream().ReadBuffer(taken.data(), int32_t(taken.size()));
    TMemoryStream dest;
    ASSERT_EQ(codec.Run(&source->Stream(), &dest), Z_OK);
    EXPECT_TRUE(codec.RightOutput(Content(dest)));
    EXPECT_EQ(dest.Position(), 0);
}

// Runs long enough to be cancelled in their middle.
class PipeCancel : public PipeRun {};

TEST_P(PipeCancel, CancelledRunReturnsItsCodeWithOutputGone)
{
    CodecUnderTest codec(GetParam().Kind, Material());
    std::atomic<bool> cancelled{false};
    auto source = Pipe::Feeding(codec.Input(), &cancelled);
    auto dest = Pipe::Draining();
    PumpScope pump([&] {
        codec.Cancel() = true;
        cancelled = true;
    });
    EXPECT_EQ(codec.Run(&source->Stream(), &dest->Stream()), ZCancelled);
}

const PipeCase PipeCases[] = {
    {SteppedCompressor, 100000},    {SteppedDecompressor, 100000}, {ThreadedCompressor, 100000},
    {ThreadedDecompressor, 100000}, {ThreadedCompressor, 3000000}, {ThreadedDecompressor, 3000000},
    {SteppedDecompressor, 0},       {ThreadedDecompressor, 0},     {ThreadedCompressor, 0},
};
std::string CaseName(const testing::TestParamInfo<PipeCase>& Info)
{
    return CodecName(Info.param.Kind) + "_" + std::to_string(Info.param.Size);
}
INSTANTIATE_TEST_SUITE_P(Pipes, PipeRun, testing::ValuesIn(PipeCases), CaseName);
// The cases with a text to stop in.
INSTANTIATE_TEST_SUITE_P(Pipes, PipeCancel, testing::ValuesIn(PipeCases, PipeCases + 6), CaseName);

// A damaged stream fails with zlib's code, not with an exception from the
// Dest that cannot be emptied; what went out before stays out.
class DamagedIntoPipe : public testing::TestWithParam<CodecKind> {};

TEST_P(DamagedIntoPipe, FailsWithZlibsCode)
{
    std::signal(SIGPIPE, SIG_IGN);
    Watchdog watchdog("a damaged stream into a pipe", std::chrono::seconds(120));
    const RunMaterial& material = TextMaterial(2000000, 3, 6);
    Bytes damaged = material.Packed;
    damaged[damaged.size() / 2] ^= 0x55;
    damaged[damaged.size() / 2 + 1] ^= 0xAA;
    CodecUnderTest codec(GetParam(), material);
    auto source = Pipe::Feeding(damaged);
    auto dest = Pipe::Draining();
    EXPECT_EQ(codec.Run(&source->Stream(), &dest->Stream()), Z_DATA_ERROR);
    EXPECT_LT(dest->Drained().size(), material.Text.size());
}
INSTANTIATE_TEST_SUITE_P(Pipes, DamagedIntoPipe, testing::Values(SteppedDecompressor, ThreadedDecompressor),
                         [](const auto& Info) { return CodecName(Info.param); });

enum class DestKind { Plain, Derived, Pipe };

// A threaded run streams a source beyond libdeflate's share to ISA-L as it
// reads it: a pipe's into a copy kept for zlib's inflate to read again, a
// file's from the file again. Every way out gives zlib's verdict, into a
// pipe and into memory: a member after the first, damage, a cut, and (the
// large rows) a pipe's source longer than the copy, with a member beyond.
enum class SourceKind { Pipe, File };

struct StreamedCase {
    const char* Name;
    SourceKind Source;
    DestKind Dest;
    size_t First, Second;  // random bytes of the members; no second member for 0
    // FillsTheCopy: the first member, of stored blocks, ends right where
    // the copy does, so that the member after it is wholly beyond.
    enum { Whole, Damaged, Cut, FillsTheCopy } Shape;
};

void PrintTo(const StreamedCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

// A gzip member of exactly Size bytes (at least 23), of stored blocks of
// random bytes; Data receives what it decodes to.
Bytes StoredMemberOfSize(size_t Size, Bytes& Data)
{
    constexpr size_t Frame = 18, BlockHead = 5, MostInBlock = 65535;
    size_t blocks = (Size - Frame + BlockHead + MostInBlock - 1) / (BlockHead + MostInBlock);
    Data = RandomData(Size - Frame - BlockHead * blocks, 23);
    Bytes raw;
    for (size_t at = 0, left = blocks; left > 0; --left) {
        const size_t n = std::min(MostInBlock, Data.size() - at);
        const char head[] = {char(left == 1 ? 1 : 0), char(n & 0xff), char(n >> 8), char(~n & 0xff),
                             char((~n >> 8) & 0xff)};
        raw.append(head, sizeof head);
        raw.append(Data, at, n);
        at += n;
    }
    return GzipFramed(raw, Data);
}

class StreamedSource : public testing::TestWithParam<StreamedCase> {};

TEST_P(StreamedSource, GivesZlibsVerdict)
{
    std::signal(SIGPIPE, SIG_IGN);
    Watchdog watchdog("a streamed source", std::chrono::seconds(300));
    const StreamedCase& c = GetParam();
    Bytes first = RandomData(c.First, 21);
    const Bytes second = RandomData(c.Second, 22);
    const Bytes firstMember = c.Shape == StreamedCase::FillsTheCopy
                                  ? StoredMemberOfSize(size_t(ZThreadedWholeLimit), first)
                                  : GzipMember(first, {}, 1);
    ASSERT_TRUE(c.Shape != StreamedCase::FillsTheCopy || firstMember.size() == size_t(ZThreadedWholeLimit));
    Bytes file = firstMember + (c.Second ? GzipMember(second, {}, 1) : Bytes());
    if (c.Shape == StreamedCase::Damaged)
        file[file.size() * 2 / 3] ^= 0x20;
    if (c.Shape == StreamedCase::Cut)
        file.resize(file.size() * 2 / 3);

    TMemoryStream packed, expected;
    packed.WriteBuffer(file.data(), int32_t(file.size()));
    const int zlibs = TZLibDecompressionStream().Decompress(&packed, &expected, TZFormat::Gzip);

    TempDir dir;
    std::unique_ptr<Pipe> pipeIn, pipeOut;
    std::unique_ptr<TFileStream> fileIn;
    if (c.Source == SourceKind::Pipe) {
        pipeIn = Pipe::Feeding(file);
    } else {
        WriteFile(dir.File("in.gz"), file);
        fileIn = std::make_unique<TFileStream>(dir.File("in.gz"), fmOpenRead);
    }
    TMemoryStream memory;
    if (c.Dest == DestKind::Pipe)
        pipeOut = Pipe::Draining();
    TStream* source = pipeIn ? static_cast<TStream*>(&pipeIn->Stream()) : fileIn.get();
    TStream* dest = pipeOut ? static_cast<TStream*>(&pipeOut->Stream()) : &memory;

    TZLibThreadedDecompressionStream decompressor;
    ASSERT_EQ(decompressor.Decompress(source, dest, TZFormat::Gzip), zlibs);
    if (zlibs != Z_OK)
        return;
    const Bytes out = pipeOut ? pipeOut->Drained() : Content(memory);
    EXPECT_EQ(out.size(), first.size() + second.size());
    EXPECT_TRUE(out == first + second);
}

constexpr size_t MiB = 1 << 20;
const StreamedCase StreamedCases[] = {
    {"PipeOneMemberIntoPipe", SourceKind::Pipe, DestKind::Pipe, 3 * MiB, 0, StreamedCase::Whole},
    {"PipeTwoMembersIntoPipe", SourceKind::Pipe, DestKind::Pipe, 3 * MiB, 100000, StreamedCase::Whole},
    {"PipeTwoMembersIntoMemory", SourceKind::Pipe, DestKind::Plain, 3 * MiB, 100000, StreamedCase::Whole},
    {"PipeDamagedIntoPipe", SourceKind::Pipe, DestKind::Pipe, 3 * MiB, 0, StreamedCase::Damaged},
    {"PipeCutIntoMemory", SourceKind::Pipe, DestKind::Plain, 3 * MiB, 0, StreamedCase::Cut},
    {"FileTwoMembersIntoPipe", SourceKind::File, DestKind::Pipe, 3 * MiB, 100000, StreamedCase::Whole},
    {"FileTwoMembersIntoMemory", SourceKind::File, DestKind::Plain, 3 * MiB, 100000, StreamedCase::Whole},
    {"FileDamagedIntoMemory", SourceKind::File, DestKind::Plain, 3 * MiB, 0, StreamedCase::Damaged},
};
const StreamedCase LargeStreamedCases[] = {
    {"PipeBeyondTheCopyIntoPipe", SourceKind::Pipe, DestKind::Pipe, 66 * MiB, 0, StreamedCase::Whole},
    {"PipeMemberBeyondTheCopyIntoMemory", SourceKind::Pipe, DestKind::Plain, 65 * MiB, 2 * MiB,
     StreamedCase::Whole},
    {"PipeDamagedBeyondTheCopyIntoPipe", SourceKind::Pipe, DestKind::Pipe, 66 * MiB, 0, StreamedCase::Damaged},
    {"PipeMemberRightAfterTheCopyIntoPipe", SourceKind::Pipe, DestKind::Pipe, 0, 100000,
     StreamedCase::FillsTheCopy},
};
auto StreamedName = [](const testing::TestParamInfo<StreamedCase>& Info) { return std::string(Info.param.Name); };
INSTANTIATE_TEST_SUITE_P(Pipes, StreamedSource, testing::ValuesIn(StreamedCases), StreamedName);
INSTANTIATE_TEST_SUITE_P(LargePipes, StreamedSource, testing::ValuesIn(LargeStreamedCases), StreamedName);

// A threaded run that decodes a gzip file's first member fast, in pieces
// written as they come, and then finds a second member starts over with
// zlib's inflate: a Dest that can be emptied is emptied first, and a pipe,
// which cannot take back what it has had, is not given those bytes again.
// Every byte comes out once, whatever the Dest.
class GzipMembersInto : public testing::TestWithParam<DestKind> {};

TEST_P(GzipMembersInto, EveryByteComesOutOnce)
{
    std::signal(SIGPIPE, SIG_IGN);
    Watchdog watchdog("gzip members into a Dest", std::chrono::seconds(120));
    // The first member's output fills more than one piece before the second
    // member is seen.
    const Bytes first = TextMaterial(9000000, 11, 6).Text, second = TextMaterial(2000000, 12, 6).Text;
    const Bytes file = GzipMember(first) + GzipMember(second);
    TMemoryStream source;
    source.WriteBuffer(file.data(), int32_t(file.size()));
    struct Derived : TMemoryStream {};
    TMemoryStream plain;
    Derived derived;
    auto pipe = Pipe::Draining();
    TStream* dest = GetParam() == DestKind::Plain     ? static_cast<TStream*>(&plain)
                    : GetParam() == DestKind::Derived ? static_cast<TStream*>(&derived)
                                                      : &pipe->Stream();
    TZLibThreadedDecompressionStream decompressor;
    ASSERT_EQ(decompressor.Decompress(&source, dest, TZFormat::Gzip), Z_OK);
    const Bytes out = GetParam() == DestKind::Plain     ? Content(plain)
                      : GetParam() == DestKind::Derived ? Content(derived)
                                                        : pipe->Drained();
    EXPECT_EQ(out.size(), first.size() + second.size());
    EXPECT_TRUE(out == first + second);
}
INSTANTIATE_TEST_SUITE_P(Pipes, GzipMembersInto,
                         testing::Values(DestKind::Plain, DestKind::Derived, DestKind::Pipe),
                         [](const auto& Info) {
                             return std::string(Info.param == DestKind::Plain     ? "PlainMemory"
                                                : Info.param == DestKind::Derived ? "DerivedMemory"
                                                                                  : "Pipe");
                         });

}  // namespace

// Misuse of the codec and of the pump hook: for each of the four codec
// classes, a missing Source or Dest, one stream as both, and a second call
// on an object from inside its own run; replacing the pump from inside the
// pump, and FCancel set from another thread.
#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <tuple>

namespace tztest {
namespace {

// A text and its zlib stream, for a run either way.
const RunMaterial& Material()
{
    return TextMaterial(300000, 3, 6);
}

// A memory stream that counts every call made on it.
class CountingStream : public TMemoryStream {
public:
    int32_t Read(void* Buffer, int32_t Count) override { return ++Calls, TMemoryStream::Read(Buffer, Count); }
    int32_t Write(const void* Buffer, int32_t Count) override
    {
        return ++Calls, TMemoryStream::Write(Buffer, Count);
    }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override
    {
        return ++Calls, TMemoryStream::Seek(Offset, Origin);
    }
    void SetSize(int64_t NewSize) override { ++Calls, TMemoryStream::SetSize(NewSize); }
    int64_t Size() override { return ++Calls, TMemoryStream::Size(); }
    int64_t CopyFrom(TStream* Source, int64_t Count) override
    {
        return ++Calls, TMemoryStream::CopyFrom(Source, Count);
    }

    int Calls = 0;
};

// Fills Stream with Data, at position 5, and clears its call count.
void Prepare(CountingStream& Stream, const Bytes& Data)
{
    Assign(Stream, Data);
    Stream.SetPosition(5);
    Stream.Calls = 0;
}

// ------------------------------------ no Source, no Dest, or one for both

// Which streams the call is given: the prepared one or none, in either
// place.
enum class Streams { SameForBoth, NoSource, NoDest, Neither };

const char* StreamsName(Streams Given)
{
    static const char* const names[] = {"SameForBoth", "NoSource", "NoDest", "Neither"};
    return names[int(Given)];
}

void PrintTo(Streams Given, std::ostream* Out)
{
    *Out << StreamsName(Given);
}

struct RefusalCase {
    const char* Name;
    CodecKind Which;
    int Level;
};

void PrintTo(const RefusalCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

const RefusalCase RefusalCodecs[] = {
    {"SteppedCompressLevel0", SteppedCompressor, 0},   {"SteppedCompressLevel6", SteppedCompressor, 6},
    {"SteppedDecompress", SteppedDecompressor, 6},     {"ThreadedCompressLevel0", ThreadedCompressor, 0},
    {"ThreadedCompressLevel6", ThreadedCompressor, 6}, {"ThreadedDecompress", ThreadedDecompressor, 6},
};

class Refusal : public ::testing::TestWithParam<std::tuple<RefusalCase, Streams>> {};

// The call returns Z_STREAM_ERROR and touches nothing: no call on the
// stream it was given, FCancel and the progress as they were, no zlib state
// started.
TEST_P(Refusal, StreamErrorAndNothingTouched)
{
    const auto& [refused, streams] = GetParam();
    CodecUnderTest codec(refused.Which, Material());
    CountingStream stream;
    Prepare(stream, codec.Input());
    codec.Cancel() = true;

    TStream* const given[][2] = {
        {&stream, &stream}, {nullptr, &stream}, {&stream, nullptr}, {nullptr, nullptr}};
    const auto [from, to] = given[int(streams)];
    EXPECT_EQ(codec.Run(from, to, refused.Level), Z_STREAM_ERROR);
    EXPECT_EQ(stream.Calls, 0);
    EXPECT_EQ(stream.Position(), 5);
    EXPECT_TRUE(SameBytes(codec.Input(), Content(stream)));
    EXPECT_TRUE(codec.Cancel()) << "FCancel was touched";
    EXPECT_EQ(codec.GetProgress(), 100) << "the progress of no run was touched";
    const ZHeap* heap = codec.Heap();
    EXPECT_EQ(heap ? heap->Total : 0, 0) << "zlib was started";
}

INSTANTIATE_TEST_SUITE_P(Calls, Refusal,
                         ::testing::Combine(::testing::ValuesIn(RefusalCodecs),
                                            ::testing::Values(Streams::SameForBoth, Streams::NoSource,
                                                              Streams::NoDest, Streams::Neither)),
                         [](const auto& Info) {
                             return std::string(std::get<0>(Info.param).Name) +
                                    StreamsName(std::get<1>(Info.param));
                         });

// ---------------------------------- a second call from inside the first

enum class Inner { FromPump, FromSourceRead };

void PrintTo(Inner From, std::ostream* Out)
{
    *Out << (From == Inner::FromPump ? "FromPump" : "FromSourceRead");
}

using ReentryParam = std::tuple<CodecKind, Inner>;

class Reentry : public ::testing::TestWithParam<ReentryParam> {};

TEST_P(Reentry, InnerCallRefusedAtOnceAndOuterRunExact)
{
    const CodecKind which = std::get<0>(GetParam());
    const Inner from = std::get<1>(GetParam());
    CodecUnderTest codec(which, Material());
    CountingStream innerSource, innerDest;
    Prepare(innerSource, codec.Input());
    Prepare(innerDest, "the inner destination");
    // The inner call comes at every tenth of a stepped run's many reads or
    // pump calls, and at every one of a threaded run's few.
    const bool threaded = which.Of == Family::Threaded;
    const size_t fewestInnerCalls = threaded ? 2 : 4;
    std::vector<int> innerResults;
    int calls = 0;
    auto reenter = [&] {
        if (++calls % 10 == 0 || threaded)
            innerResults.push_back(codec.Run(&innerSource, &innerDest));
    };
    ObservedReadStream source([&](int) {
        if (from == Inner::FromSourceRead)
            reenter();
    });
    Assign(source, codec.Input());
    TMemoryStream dest;
    PumpScope pump([&] {
        if (from == Inner::FromPump)
            reenter();
    });

    ASSERT_EQ(codec.Run(&source, &dest), 0);
    EXPECT_TRUE(codec.RightOutput(Content(dest)));
    EXPECT_TRUE(codec.ZlibStateEnded()) << "zlib's state leaked";
    EXPECT_FALSE(codec.Cancel());
    ASSERT_GE(innerResults.size(), fewestInnerCalls);
    EXPECT_EQ(innerResults, std::vector<int>(innerResults.size(), Z_STREAM_ERROR));
    EXPECT_EQ(innerSource.Calls + innerDest.Calls, 0) << "the inner call touched its streams";
    EXPECT_EQ(Content(innerDest), "the inner destination");

    // Once the run is over, the object takes the inner streams.
    ASSERT_EQ(codec.Run(&innerSource, &innerDest), 0);
    EXPECT_TRUE(codec.RightOutput(Content(innerDest)));
}

INSTANTIATE_TEST_SUITE_P(Cases, Reentry,
                         ::testing::Combine(::testing::ValuesIn(AllCodecs),
                                            ::testing::Values(Inner::FromPump, Inner::FromSourceRead)),
                         [](const auto& Info) {
                             return CodecName(std::get<0>(Info.param)) +
                                    (std::get<1>(Info.param) == Inner::FromPump ? "FromPump"
                                                                                : "FromSourceRead");
                         });

// ------------------------------------- replacing the pump from inside it

struct ReplaceCase {
    const char* Name;
    int Depth;       // the nesting depth of the call that replaces the pump
    bool ToNothing;  // replaced by an empty function
    bool InARun;     // the calls come from a Compress run
};

void PrintTo(const ReplaceCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class ReplacePumpInside : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplacePumpInside, RunningPumpLivesToItsEndAndTheNewOneTakesOver)
{
    const ReplaceCase& replace = GetParam();
    PumpScope cleared({});
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    int depth = 0, newCalls = 0;
    bool replaced = false, aliveAfterReplacing = false;
    std::function<void()> next;
    if (!replace.ToNothing)
        next = [&newCalls] { ++newCalls; };
    SetMessagePump(
        [token = std::move(token), &depth, &replaced, &aliveAfterReplacing, &next, &watch, &replace] {
            ++depth;
            if (!replaced && depth < replace.Depth) {
                ProcessMessages();  // a nested call, as from a nested run
            } else if (!replaced) {
                replaced = true;
                SetMessagePump(next);
                aliveAfterReplacing = !watch.expired();
            }
            ++*token;  // the replaced function's own state, used after the fact
            --depth;
        });

    if (replace.InARun) {
        TMemoryStream source, dest;
        Assign(source, Material().Text);
        TZLibCompressionStream compressor;
        ASSERT_EQ(compressor.Compress(&source, &dest, 6), 0);
        EXPECT_TRUE(SameBytes(Material().Packed, Content(dest)));
    } else {
        ProcessMessages();
    }
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(aliveAfterReplacing) << "the running pump was destroyed under itself";
    EXPECT_TRUE(watch.expired()) << "the replaced pump is kept after its last call returned";
    const int before = newCalls;
    ProcessMessages();
    EXPECT_EQ(newCalls, replace.ToNothing ? 0 : before + 1);
    if (replace.InARun && !replace.ToNothing) {
        EXPECT_GT(before, 100) << "the new pump took over from the next step of the run";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplacePumpInside,
                         ::testing::Values(ReplaceCase{"Direct", 1, false, false},
                                           ReplaceCase{"DirectByNothing", 1, true, false},
                                           ReplaceCase{"FromANestedCall", 2, false, false},
                                           ReplaceCase{"InARun", 1, false, true},
                                           ReplaceCase{"InARunByNothing", 1, true, true},
                                           ReplaceCase{"InARunFromANestedCall", 3, false, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ------------------------------------------ FCancel from another thread

// Waits, within a bound, until Flag is set; the bound turns a hang into a
// failure. Relaxed loads: the flag hands over no data, and any ordering it
// gave would hide from ThreadSanitizer a race on FCancel.
bool AwaitFlag(const std::atomic<bool>& Flag)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Flag.load(std::memory_order_relaxed))
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        else
            std::this_thread::yield();
    return true;
}

class CancelFromAnotherThread : public ::testing::TestWithParam<Direction> {};

TEST_P(CancelFromAnotherThread, StopsTheRun)
{
    CodecUnderTest codec({Family::Stepped, GetParam()}, Material());
    std::atomic<bool> started{false}, set{false};
    bool sawSet = true;
    std::thread canceller([&] {
        if (AwaitFlag(started))
            codec.Cancel() = true;
        set.store(true, std::memory_order_relaxed);
    });
    // The run goes on to the next step only once the other thread has set
    // the flag, so that it ends cancelled whatever the timing.
    int calls = 0;
    PumpScope pump([&] {
        if (++calls == 10)
            started.store(true, std::memory_order_relaxed);
        else if (calls == 11)
            sawSet = AwaitFlag(set);
    });
    TMemoryStream source, dest;
    Assign(source, codec.Input());

    int result = codec.Run(&source, &dest);
    canceller.join();
    ASSERT_TRUE(sawSet) << "the other thread did not set FCancel in time";
    EXPECT_EQ(result, ZCancelled);
    EXPECT_EQ(dest.Size(), 0);
    EXPECT_LE(calls, 13) << "the run went on after FCancel was set";
    EXPECT_TRUE(codec.ZlibStateEnded());
}

INSTANTIATE_TEST_SUITE_P(Directions, CancelFromAnotherThread, ::testing::ValuesIn(BothDirections),
                         [](const auto& Info) { return DirectionName(Info.param); });

}  // namespace
}  // namespace tztest

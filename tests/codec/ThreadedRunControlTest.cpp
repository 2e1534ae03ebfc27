// What happens around the threaded runs' work: cancellation from the pump
// and from another thread, exceptions from Source, Dest and the pump, a
// second run started on a busy object, progress, pump calls while the
// workers work, and streams touched by the calling thread only. After each
// run no worker thread is left (and no zlib state: LeakSanitizer).
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "TestSupport.h"

namespace tztest {
namespace {

using namespace std::chrono_literals;

constexpr auto RunLimit = 60s;  // the watchdog's bound on one test's runs

// A threaded object of the class that runs Way, with four workers.
class ThreadedRunner : public CodecUnderTest {
public:
    explicit ThreadedRunner(Direction Way)
        : CodecUnderTest({Family::Threaded, Way}, TextMaterial(size_t(24) << 20, 11, 9), 4)
    {}
};

// A test of threaded runs, with a watchdog, after which no worker is left.
template <class Param>
class ThreadedRunTest : public TestWithParam<Param> {
protected:
    void SetUp() override { FThreadsBefore = ThreadCount(); }
    void TearDown() override
    {
        EXPECT_EQ(SettledThreadCount(FThreadsBefore), FThreadsBefore) << "a worker thread was left running";
    }

    int FThreadsBefore = 0;
    Watchdog FWatchdog{"a threaded run", RunLimit};
};

class ThreadedRunControl : public ThreadedRunTest<Direction> {
protected:
    Direction Which() const { return GetParam(); }
};

// ---------------------------------------------------------- cancellation

// FCancel set from the pump ends the run with ZCancelled and Dest empty; the
// next run on the object clears it and succeeds.
TEST_P(ThreadedRunControl, CancelFromThePump)
{
    ThreadedRunner runner(Which());
    HugeClaimStream source;
    TMemoryStream dest;
    Assign(source, runner.Input());
    int calls = 0;
    {
        PumpScope pump([&] {
            if (++calls == 20)
                runner.Cancel() = true;
        });
        EXPECT_EQ(runner.Run(&source, &dest), ZCancelled);
    }
    EXPECT_EQ(dest.Size(), 0);
    EXPECT_EQ(source.Position(), 0);
    EXPECT_TRUE(runner.Cancel()) << "FCancel stays set until the next run";
    EXPECT_LT(runner.GetProgress(), 100);
    runner.ExpectCleanRun();
}

// FCancel set from another thread ends the run too; the run records how
// long it took to notice.
TEST_P(ThreadedRunControl, CancelFromAnotherThread)
{
    ThreadedRunner runner(Which());
    HugeClaimStream source;
    TMemoryStream dest;
    Assign(source, runner.Input());
    std::atomic<bool> started{false};
    PumpScope pump([&] { started = true; });
    std::chrono::steady_clock::time_point setAt;
    std::thread canceller([&] {
        while (!started)
            std::this_thread::yield();
        std::this_thread::sleep_for(5ms);
        setAt = std::chrono::steady_clock::now();
        runner.Cancel() = true;
    });
    const int result = runner.Run(&source, &dest);
    const auto returnedAt = std::chrono::steady_clock::now();
    canceller.join();
    ASSERT_EQ(result, ZCancelled);
    EXPECT_EQ(dest.Size(), 0);
    RecordProperty(
        "CancelLatencyMicroseconds",
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(returnedAt - setAt).count()));
}

// A cancel set before the run is cleared by it.
TEST_P(ThreadedRunControl, RunClearsAnEarlierCancel)
{
    ThreadedRunner runner(Which());
    runner.Cancel() = true;
    runner.ExpectCleanRun();
}

// ------------------------------------------------------------ exceptions

class ReadFailure : public EReadError {
public:
    using EReadError::EReadError;
};

// A memory stream whose Read throws ReadFailure on its N-th call.
class FailingReadStream : public TMemoryStream {
public:
    explicit FailingReadStream(int FailAt) : FFailAt(FailAt) {}
    int32_t Read(void* Buffer, int32_t Count) override
    {
        if (++FReads == FFailAt)
            throw ReadFailure("read failed");
        return TMemoryStream::Read(Buffer, Count);
    }

private:
    int FFailAt;
    int FReads = 0;
};

class PumpFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An exception from Source, Dest or the pump leaves the run unchanged, on
// the calling thread, with every worker ended; the object then runs again.
TEST_P(ThreadedRunControl, ExceptionsPassThroughAndWorkersEnd)
{
    ThreadedRunner runner(Which());
    {
        FailingReadStream source(3);
        TMemoryStream dest;
        Assign(source, runner.Input());
        EXPECT_THROW(runner.Run(&source, &dest), ReadFailure);
    }
    {
        TMemoryStream source;
        FailingWriteStream dest(100000);
        Assign(source, runner.Input());
        EXPECT_THROW(runner.Run(&source, &dest), SinkFailure);
    }
    {
        TMemoryStream source, dest;
        Assign(source, runner.Input());
        int calls = 0;
        PumpScope pump([&] {
            if (++calls == 10)
                throw PumpFailure("from the pump");
        });
        EXPECT_THROW(runner.Run(&source, &dest), PumpFailure);
    }
    EXPECT_EQ(SettledThreadCount(FThreadsBefore), FThreadsBefore);
    runner.ExpectCleanRun();
}

// ------------------------------------------------- the run and its caller

// A run started from inside the pump on the busy object is refused without
// touching its streams; the run in progress goes on and succeeds.
TEST_P(ThreadedRunControl, SecondRunOnABusyObjectIsRefused)
{
    ThreadedRunner runner(Which());
    TMemoryStream source, dest;
    Assign(source, runner.Input());
    int nested = 1;
    {
        PumpScope pump([&] {
            if (nested != 1)
                return;
            TMemoryStream otherSource, otherDest;
            Assign(otherSource, "abc");
            nested = runner.Run(&otherSource, &otherDest);
            EXPECT_EQ(otherDest.Size(), 0);
            EXPECT_EQ(otherSource.Position(), 3);
        });
        EXPECT_EQ(runner.Run(&source, &dest), Z_OK);
    }
    EXPECT_EQ(nested, Z_STREAM_ERROR);
}

// From the pump, progress rises to 100 without going back (the compressor's
// through the values between); another thread reads it all the while; the
// pump is called throughout.
TEST_P(ThreadedRunControl, ProgressRisesAndThePumpRuns)
{
    ThreadedRunner runner(Which());
    TMemoryStream source, dest;
    Assign(source, runner.Input());
    std::vector<int> seen;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            const int percent = runner.GetProgress();
            EXPECT_TRUE(percent >= 0 && percent <= 100) << percent;
        }
    });
    {
        PumpScope pump([&] { seen.push_back(runner.GetProgress()); });
        EXPECT_EQ(runner.Run(&source, &dest), Z_OK);
    }
    done = true;
    reader.join();
    ASSERT_GT(seen.size(), 10u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(runner.GetProgress(), 100);
    if (Which() == Direction::Compress) {
        EXPECT_GT(std::count_if(seen.begin(), seen.end(), [](int p) { return p > 0 && p < 100; }), 10);
    }
}

// A stream that records which threads call it.
class ThreadRecordingStream : public TMemoryStream {
public:
    int32_t Read(void* Buffer, int32_t Count) override
    {
        Note();
        return TMemoryStream::Read(Buffer, Count);
    }
    int32_t Write(const void* Buffer, int32_t Count) override
    {
        Note();
        return TMemoryStream::Write(Buffer, Count);
    }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override
    {
        Note();
        return TMemoryStream::Seek(Offset, Origin);
    }
    void SetSize(int64_t NewSize) override
    {
        Note();
        TMemoryStream::SetSize(NewSize);
    }

    bool OnlyThisThread() const { return FOthers.load() == 0; }

private:
    void Note()
    {
        if (std::this_thread::get_id() != FOwner)
            ++FOthers;
    }
    std::thread::id FOwner = std::this_thread::get_id();
    std::atomic<int> FOthers{0};
};

TEST_P(ThreadedRunControl, OnlyTheCallingThreadTouchesTheStreams)
{
    ThreadedRunner runner(Which());
    ThreadRecordingStream source, dest;
    Assign(source, runner.Input());
    std::thread::id pumpedOn;
    PumpScope pump([&] { pumpedOn = std::this_thread::get_id(); });
    ASSERT_EQ(runner.Run(&source, &dest), Z_OK);
    EXPECT_TRUE(source.OnlyThisThread());
    EXPECT_TRUE(dest.OnlyThisThread());
    EXPECT_EQ(pumpedOn, std::this_thread::get_id());
}

INSTANTIATE_TEST_SUITE_P(BothRuns, ThreadedRunControl, ValuesIn(BothDirections));

// ------------------------------------------- a worker that is slow to stop

// What ends the run while one of its workers is busy: FCancel set in the
// pump, a throw from Source's next Read or from the pump, and a pump that
// throws again at every call after that.
enum class Ending { Cancel, SourceThrows, PumpThrows, PumpThrowsAgain };

const char* EndingName(Ending How)
{
    static const char* const names[] = {"Cancel", "SourceThrows", "PumpThrows", "PumpThrowsAgain"};
    return names[int(How)];
}

void PrintTo(Ending How, std::ostream* Out)
{
    *Out << EndingName(How);
}

// A memory stream whose Read throws ReadFailure once Armed.
class ArmedReadStream : public TMemoryStream {
public:
    int32_t Read(void* Buffer, int32_t Count) override
    {
        if (Armed)
            throw ReadFailure("read failed");
        return TMemoryStream::Read(Buffer, Count);
    }
    bool Armed = false;
};

class ThreadedSlowStop : public ThreadedRunTest<std::tuple<Direction, Ending>> {};

// A worker held busy by the test (as libdeflate's call over a whole source
// keeps the decompressor's busy for tens of milliseconds, deaf to a stop)
// does not leave the calling thread without pump calls: the run goes on
// calling the pump until the worker has ended, and the pump releases it
// only after 20 calls. Its exception, or ZCancelled, comes after that. A
// pump that throws again is called once more and then no longer, and the
// first exception is the one raised.
TEST_P(ThreadedSlowStop, ThePumpRunsUntilTheWorkerHasEnded)
{
    const Direction which = std::get<0>(GetParam());
    const Ending ending = std::get<1>(GetParam());
    constexpr int ReleaseAfter = 20;  // pump calls after the ending
    ThreadedRunner runner(which);
    ArmedReadStream source;
    TMemoryStream dest;
    Assign(source, runner.Input());
    ThreadHold hold(10s);
    const std::vector<int> before = ThreadIds();
    int ended = -1;  // pump calls since the run was ended; -1 before
    bool sawWorker = false;
    const auto idleWorker = [&] {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        do
            for (int id : ThreadIds())
                if (std::find(before.begin(), before.end(), id) == before.end() && SleepsOnFutex(id))
                    return id;
        while (std::chrono::steady_clock::now() < deadline);
        return 0;
    };
    PumpScope pump([&] {
        if (ended >= 0) {
            if (++ended == ReleaseAfter || ending == Ending::PumpThrowsAgain)
                hold.Release();
            if (ending == Ending::PumpThrowsAgain)
                throw PumpFailure("again");
            return;
        }
        // A worker exists once the first block is handed out (Compress) or
        // the decoder has started (Decompress); while this thread is in
        // the pump it soon waits for work.
        if (ThreadCount() == int(before.size()))
            return;
        const int worker = idleWorker();
        sawWorker = worker != 0;
        if (sawWorker)
            hold.Hold(worker);
        ended = 0;
        if (ending == Ending::Cancel)
            runner.Cancel() = true;
        else if (ending == Ending::SourceThrows)
            source.Armed = true;
        else
            throw PumpFailure("first");
    });
    int result = Z_OK;
    std::string raised;
    try {
        result = runner.Run(&source, &dest);
    } catch (const std::exception& e) {
        raised = e.what();
    }
    ASSERT_TRUE(sawWorker) << "no worker was seen waiting";
    if (ending == Ending::Cancel) {
        EXPECT_EQ(result, ZCancelled);
        EXPECT_EQ(dest.Size(), 0);
    }
    EXPECT_EQ(raised, ending == Ending::Cancel         ? ""
                      : ending == Ending::SourceThrows ? "read failed"
                                                       : "first");
    if (ending == Ending::PumpThrowsAgain) {
        EXPECT_EQ(ended, 1) << "the pump was called again after it had thrown twice";
    } else {
        EXPECT_GE(ended, ReleaseAfter) << "the run returned while its worker was busy";
        EXPECT_FALSE(hold.ReleasedByTime()) << "the run waited for its worker without pumping";
    }
    source.Armed = false;
}

INSTANTIATE_TEST_SUITE_P(Endings, ThreadedSlowStop,
                         Combine(ValuesIn(BothDirections),
                                 Values(Ending::Cancel, Ending::SourceThrows, Ending::PumpThrows,
                                        Ending::PumpThrowsAgain)),
                         [](const auto& Info) {
                             return DirectionName(std::get<0>(Info.param)) +
                                    EndingName(std::get<1>(Info.param));
                         });

// A Compress of Data with Threads asked for; the most threads it had
// running beside the ones there were before (Idle, settled), with its
// output in Output.
int MostWorkers(const Bytes& Data, int Threads, int Level, int Idle, Bytes& Output)
{
    TMemoryStream source, dest;
    Assign(source, Data);
    int most = 0;
    const int before = SettledThreadCount(Idle);
    PumpScope pump([&] { most = std::max(most, ThreadCount() - before); });
    TZLibThreadedCompressionStream compressor(Threads);
    EXPECT_EQ(compressor.Compress(&source, &dest, Level), Z_OK) << Threads;
    Output = Content(dest);
    return most;
}

// Thread counts: 0 takes the hardware's, one works, more than there are
// blocks starts no more workers than blocks; all give the same bytes.
TEST(ThreadedCompressThreads, AnyCountGivesTheSameStream)
{
    const Bytes data = CompressibleData(size_t(ZThreadedBlockSize) * 3 + 17, 2);
    Bytes first, output;
    const int idle = ThreadCount();
    for (int threads : {0, 1, 3, 64}) {
        EXPECT_LE(MostWorkers(data, threads, 4, idle, output), 4)
            << "more workers than blocks at " << threads;
        if (first.empty())
            first = output;
        EXPECT_TRUE(SameBytes(first, output)) << threads << " threads";
    }
}

// A run with more blocks than CPUs starts no more workers than the CPUs,
// and where there are more than two, leaves the calling thread one of them,
// however many threads are asked for: on all the CPUs there are, and with
// the process let onto two and onto one.
TEST(ThreadedCompressThreads, LeaveThePumpThreadACpu)
{
    const int all = AllowedCpus();
    const Bytes data = CompressibleData(size_t(ZThreadedBlockSize) * size_t(4 * all + 1), 5);
    const int idle = ThreadCount();
    Bytes output;
    for (int cpus : {all, std::min(all, 2), 1}) {
        CpuPinning pinning(cpus);
        ASSERT_TRUE(pinning.Allowed());
        ASSERT_EQ(AllowedCpus(), cpus);
        for (int threads : {0, cpus, 4 * cpus, ZThreadedMostThreads, 100000}) {
            const int asked = std::min(threads == 0 ? cpus : threads, ZThreadedMostThreads);
            const int expected = std::min(asked, cpus > 2 ? cpus - 1 : cpus);
            EXPECT_LE(MostWorkers(data, threads, 1, idle, output), expected)
                << threads << " threads asked for on " << cpus << " CPUs";
        }
    }
}

// A source's Size() sizes the ring of blocks, but one that says too little
// or too much (or nothing) still gives the stream an honest one gives,
// whatever the thread count.
class SizeClaimStream : public TMemoryStream {
public:
    explicit SizeClaimStream(int64_t Claim) : FClaim(Claim) {}
    int64_t Size() override { return FClaim; }

private:
    int64_t FClaim;
};

TEST(ThreadedCompressThreads, SizeThatLiesGivesTheSameStream)
{
    const Bytes data = CompressibleData(size_t(ZThreadedBlockSize) * 9 + 123, 6);
    TMemoryStream honest, packed;
    Assign(honest, data);
    ASSERT_EQ(TZLibThreadedCompressionStream(1).Compress(&honest, &packed, 6), Z_OK);
    const Bytes expected = Content(packed);
    for (int64_t claim : {int64_t(0), int64_t(10), int64_t(ZThreadedBlockSize), int64_t(1) << 40})
        for (int threads : {1, 3, ZThreadedMostThreads}) {
            SizeClaimStream source(claim);
            TMemoryStream dest;
            Assign(source, data);
            ASSERT_EQ(TZLibThreadedCompressionStream(threads).Compress(&source, &dest, 6), Z_OK);
            EXPECT_TRUE(SameBytes(expected, Content(dest)))
                << "Size() says " << claim << ", " << threads << " threads";
        }
}

}  // namespace
}  // namespace tztest

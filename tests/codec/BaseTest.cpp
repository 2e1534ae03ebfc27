// The operations of TZLibBase on their own: GetProgress, FillInput,
// FlushOutput and the message pump.
#include "TestSupport.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <thread>

namespace tztest {
namespace {

using ::testing::TestWithParam;
using ::testing::Values;

// The cast comes before the shift, so products such as 5 * GiB are computed in 64 bits; in a
// 32-bit int, 4 * GiB would overflow.
constexpr int64_t GiB = int64_t(1) << 30;

TEST(GetProgress, NewObjectsReportHundred)
{
    // No run has started on either object, yet both count as finished, as the table below also
    // expects for a source size of 0.
    TZLibCompressionStream compressor;
    TZLibDecompressionStream decompressor;
    EXPECT_EQ(compressor.GetProgress(), 100);
    EXPECT_EQ(decompressor.GetProgress(), 100);
}

struct ProgressCase {
    int64_t SourceSize;
    uint64_t TotalIn;
    int Percent;
};

// GoogleTest finds this overload through the argument's namespace and uses it in failure messages,
// which then read "333 of 1000" instead of a dump of the struct's bytes.
void PrintTo(const ProgressCase& c, std::ostream* os)
{
    *os << c.TotalIn << " of " << c.SourceSize;
}

class GetProgressTable : public TestWithParam<ProgressCase> {};

TEST_P(GetProgressTable, Percent)
{
    TestCompressor codec;
    // Size and count are set directly, with no stream and no run, which is what lets the table go
    // up to INT64_MAX.
    codec.SetProgressState(GetParam().SourceSize, GetParam().TotalIn);
    EXPECT_EQ(codec.GetProgress(), GetParam().Percent);
}

// Percentages are rounded down: 1 of 150 is 0.67 and gives 0, and 9999999 of 10000000 gives 99, so
// unfinished work does not show as 100. A size of 0 gives 100 whatever the count, which also rules
// out a division by zero.
INSTANTIATE_TEST_SUITE_P(SmallSources, GetProgressTable,
                         Values(ProgressCase{20000000, 10000000, 50}, ProgressCase{1000, 333, 33},
                                ProgressCase{0, 0, 100}, ProgressCase{0, 12345, 100},
                                ProgressCase{1000, 0, 0}, ProgressCase{1000, 1000, 100},
                                ProgressCase{150, 1, 0}, ProgressCase{101, 100, 99},
                                ProgressCase{10000000, 9999999, 99}, ProgressCase{10000001, 5000000, 50},
                                ProgressCase{10000001, 10000001, 100}));

// Past 2 GiB and 4 GiB the percentages stay right, and a count beyond the
// size is held at 100.
INSTANTIATE_TEST_SUITE_P(
    LargeSources, GetProgressTable,
    Values(ProgressCase{3000000000, 1500000000, 50}, ProgressCase{5 * GiB, 5 * GiB / 2, 50},
           ProgressCase{4 * GiB + 12345, 4 * GiB + 12345, 100}, ProgressCase{4 * GiB, GiB, 25},
           ProgressCase{int64_t(1) << 40, (uint64_t(1) << 40) / 4 * 3, 75},
           ProgressCase{INT64_MAX, uint64_t(INT64_MAX) / 2, 50}, ProgressCase{1000, 5000, 100},
           ProgressCase{3 * GiB, 4 * GiB, 100}, ProgressCase{INT64_MAX, UINT64_MAX, 100}));

// ------------------------------------------------------------- FillInput

struct FillCase {
    const char* Name;
    int SourceSize;
    int Position;
    uInt AvailIn;   // before the call
    int Available;  // the result
    // True means exactly one read of the source, even when that read finds nothing left.
    bool Reads;
};

void PrintTo(const FillCase& c, std::ostream* os)
{
    *os << c.Name;
}

class FillInputTable : public TestWithParam<FillCase> {};

TEST_P(FillInputTable, RefillsOnlyWhenConsumed)
{
    const FillCase& c = GetParam();
    const Bytes data = RandomData(size_t(c.SourceSize));
    int reads = 0;
    // The callback counts the reads, so the test can tell a read that returned 0 bytes from no
    // read at all.
    ObservedReadStream source([&](int) { ++reads; });
    Assign(source, data);
    source.SetPosition(c.Position);
    TestCompressor codec;
    // Unconsumed input lies outside the codec's own buffer, so a refill shows as a changed
    // next_in. The table's AvailIn must not exceed these 8 bytes.
    Bytef pending[8] = {};
    z_stream z{};
    z.next_in = pending;
    z.avail_in = c.AvailIn;

    EXPECT_EQ(codec.FillInput(&source, &z), c.Available);
    EXPECT_EQ(int(z.avail_in), c.Available);
    EXPECT_EQ(reads, c.Reads ? 1 : 0);
    // With input still pending, neither the pointer nor the source may move: a refill here would
    // drop bytes that zlib has not yet taken.
    if (!c.Reads) {
        EXPECT_EQ(z.next_in, pending);
        EXPECT_EQ(source.Position(), c.Position);
        return;
    }
    EXPECT_EQ(z.next_in, codec.InBuffer());
    EXPECT_EQ(source.Position(), c.Position + c.Available);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(codec.InBuffer()), size_t(c.Available)),
              data.substr(size_t(c.Position), size_t(c.Available)));
}

// A source of two and a half steps.
constexpr int Step = int(StagingStep);
// The half step at the end makes the last refill a short one: from position 2 * Step only Step / 2
// bytes remain.
constexpr int Source = 2 * Step + Step / 2;

// LastPartialStep starts at 2 * Step, gets Step / 2 bytes and leaves the source at its end.
// AtTheEnd and EmptySource still read once and report 0, the sign that the input is used up.
// InputPendingAtTheEnd reports its 1 pending byte without a read.
INSTANTIATE_TEST_SUITE_P(Cases, FillInputTable,
                         Values(FillCase{"WholeStep", Source, 0, 0, Step, true},
                                FillCase{"LastPartialStep", Source, 2 * Step, 0, Step / 2, true},
                                FillCase{"AtTheEnd", Source, Source, 0, 0, true},
                                FillCase{"EmptySource", 0, 0, 0, 0, true},
                                FillCase{"InputPending", Source, 0, 5, 5, false},
                                FillCase{"InputPendingAtTheEnd", Source, Source, 1, 1, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ----------------------------------------------------------- FlushOutput

class FlushOutputTable : public TestWithParam<uInt> {};

TEST_P(FlushOutputTable, WritesTheFilledPart)
{
    const uInt availOut = GetParam();
    // zlib counts avail_out down as it fills the buffer, so what is missing from the full size is
    // what waits to be written.
    const int pending = ZBufferSize - int(availOut);
    TestCompressor codec;
    const Bytes filled = RandomData(ZBufferSize);
    std::memcpy(codec.OutBuffer(), filled.data(), filled.size());
    Bytef elsewhere[4];
    z_stream z{};
    // Pointing next_out away from the codec's buffer makes the reset after a write visible, and
    // shows that an empty flush leaves the pointer alone.
    z.next_out = elsewhere;
    z.avail_out = availOut;
    TMemoryStream dest;
    // The text already in the destination must survive, as a run flushes many times and each flush
    // has to add to the ones before.
    Assign(dest, "head:");

    EXPECT_EQ(codec.FlushOutput(&dest, &z), pending);
    EXPECT_EQ(Content(dest), "head:" + filled.substr(0, size_t(pending)));
    if (pending == 0) {
        EXPECT_EQ(z.next_out, elsewhere);
        EXPECT_EQ(z.avail_out, availOut);
    } else {
        EXPECT_EQ(z.next_out, codec.OutBuffer());
        EXPECT_EQ(int(z.avail_out), ZBufferSize);
    }
}

// An avail_out of 0 writes the whole buffer and 1 writes all but its last byte; a full StagingStep
// is there for the flush with nothing to write.
INSTANTIATE_TEST_SUITE_P(AvailOut, FlushOutputTable,
                         Values(uInt(StagingStep), 0u, 1u, uInt(StagingStep / 2)));

// ---------------------------------------------------------- message pump

// PumpMessages runs the calling thread's pump, once per call.
TEST(MessagePump, BelongsToTheThreadThatInstalledIt)
{
    // Both counters outlive the worker, which captures them by reference, and are atomic because
    // pumps on two threads may touch them.
    std::atomic<int> mainCalls{0}, workerCalls{0};
    PumpScope pump([&] { ++mainCalls; });
    std::thread worker([&] {
        TMemoryStream source, dest;
        Assign(source, CompressibleData(50000));
        TZLibCompressionStream codec;
        // The worker has no pump yet, so this call and the run after it must leave mainCalls at 0.
        codec.PumpMessages();
        EXPECT_EQ(codec.Compress(&source, &dest, 3), 0);
        // Installed only after the run, so the single PumpMessages that follows accounts for the
        // whole of workerCalls.
        SetMessagePump([&] { ++workerCalls; });
        codec.PumpMessages();
    });
    // The counts are final only once the worker has ended.
    worker.join();
    EXPECT_EQ(mainCalls, 0);
    EXPECT_EQ(workerCalls, 1);

    TZLibCompressionStream codec;
    codec.PumpMessages();
    EXPECT_EQ(mainCalls, 1) << "the worker's pump replaced this thread's";
    EXPECT_EQ(workerCalls, 1);
}

}  // namespace
}  // namespace tztest

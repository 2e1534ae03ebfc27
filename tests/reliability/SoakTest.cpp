// Load: the bench's stress loop over a 1 MiB file for thousands of round
// trips, and as many round trips of the threaded runs under the Qt pump.
// Resident memory must stay flat after a warm-up (a leak of zlib's state or
// of a stream's memory would show within a few rounds), no worker thread
// may be left behind, and the data must come through unchanged.
#include <cstdio>

#include <QCoreApplication>

#include "BenchFixture.h"
#include "QtMessagePump.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int RoundTrips = 2000;
constexpr int WarmUpRounds = 50;
constexpr int64_t AllowedDrift = 1 << 20;

// Counts the codec's pump calls and, at the start of every round trip after
// the warm-up, samples resident memory. Every call also dispatches Qt events
// as the real pump does. OnCall runs first, with the call's number.
class TCountingPump {
public:
    explicit TCountingPump(std::function<void(long)> OnCall) : FOnCall(std::move(OnCall)) {}

    long Calls() const { return FCalls; }

private:
    std::function<void(long)> FOnCall;
    long FCalls = 0;
    tztest::PumpScope FScope{[this] {
                                 FOnCall(++FCalls);
                                 QCoreApplication::processEvents();
                             },
                             &InstallQtMessagePump};
};

TEST_F(BenchTest, StressLoopOfThousandsOfRoundTripsKeepsMemoryFlat)
{
    const std::string Raw = tztest::RealText(size_t(1) << 20);
    WriteRaw(Raw);

    long CallsPerRound = 0;
    {
        TCountingPump Pump([](long) {});
        Click(Form->Button1);
        CallsPerRound = Pump.Calls();
    }
    ASSERT_GT(CallsPerRound, 1000) << "a round trip of 1 MiB takes a step per KiB";

    std::vector<int64_t> Resident;  // at the start of each round after the warm-up
    TCountingPump Pump([&](long Call) {
        if ((Call - 1) % CallsPerRound != 0)
            return;
        long Round = (Call - 1) / CallsPerRound;
        if (Round >= WarmUpRounds)
            Resident.push_back(tztest::CurrentMemoryUse().Resident);
        if (Round == RoundTrips - 1)
            Click(Form->Button2);  // ends the loop after this round
    });
    Resident.reserve(RoundTrips);
    Click(Form->Button2);

    EXPECT_EQ(Pump.Calls(), RoundTrips * CallsPerRound) << "every round trip ran, each to its end";
    EXPECT_FALSE(StressEnabled);
    EXPECT_TRUE(Errors.empty());
    ASSERT_FALSE(Resident.empty());
    int64_t Lowest = *std::min_element(Resident.begin(), Resident.end());
    int64_t Highest = *std::max_element(Resident.begin(), Resident.end());
    std::printf("soak: %d round trips, %ld pump calls each; resident after warm-up %.1f MiB, "
                "drift %.0f KiB (last - first %+.0f KiB)\n",
                RoundTrips, CallsPerRound, Resident.front() / 1048576.0, (Highest - Lowest) / 1024.0,
                (Resident.back() - Resident.front()) / 1024.0);
#ifndef TZLIB_UNDER_ASAN
    EXPECT_LE(Highest - Lowest, AllowedDrift);
#else
    // ASan's quarantine keeps freed memory resident; LeakSanitizer checks
    // for leaks at exit instead.
    (void)AllowedDrift;
#endif
    EXPECT_EQ(tztest::ReadFile("raw.dat"), Raw);
    Click(Form->Button1);
    EXPECT_EQ(tztest::ReadFile("UnZiped.dat"), Raw) << "the data came through the loop unchanged";
}

// 1 MiB of C text: zlib's header, each copy numbered.
std::string OneMiBOfText()
{
    const std::string header = tztest::ReadFile("/usr/include/zlib.h");
    std::string text;
    for (int copy = 0; text.size() < (size_t(1) << 20); ++copy)
        text += "/* copy " + std::to_string(copy) + " */\n" + header;
    text.resize(size_t(1) << 20);
    return text;
}

TEST(ThreadedSoak, ThousandsOfRoundTripsKeepMemoryAndThreadsFlat)
{
    const std::string raw = OneMiBOfText();
    InstallQtMessagePump();
    TZLibThreadedCompressionStream compressor;
    TZLibThreadedDecompressionStream decompressor;
    const int threadsBefore = tztest::ThreadCount();
    std::vector<int64_t> resident;
    resident.reserve(RoundTrips);
    for (int round = 0; round < RoundTrips; ++round) {
        if (round >= WarmUpRounds)
            resident.push_back(tztest::CurrentMemoryUse().Resident);
        TMemoryStream source, packed, restored;
        tztest::Assign(source, raw);
        ASSERT_EQ(compressor.Compress(&source, &packed, 3), 0) << "round " << round;
        ASSERT_EQ(decompressor.Decompress(&packed, &restored), 0) << "round " << round;
        ASSERT_TRUE(tztest::Content(restored) == raw) << "round " << round;
        ASSERT_EQ(tztest::SettledThreadCount(threadsBefore), threadsBefore) << "round " << round;
    }
    const int64_t lowest = *std::min_element(resident.begin(), resident.end());
    const int64_t highest = *std::max_element(resident.begin(), resident.end());
    std::printf("threaded soak: %d round trips; resident after warm-up %.1f MiB, drift %.0f KiB\n",
                RoundTrips, resident.front() / 1048576.0, (highest - lowest) / 1024.0);
#ifndef TZLIB_UNDER_ASAN
    EXPECT_LE(highest - lowest, AllowedDrift);
#endif
}

}  // namespace

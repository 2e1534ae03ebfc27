// "Stress": the endless loop of round trips, switched by clicks that the
// codec's message pump dispatches nested inside the loop's runs.
#include <zlib.h>

#include <QLabel>

#include "BenchFixture.h"

namespace fs = std::filesystem;

namespace {

const char* const Enabled = "Stress Enable";
const char* const Disabled = "Stress Disable";

class StressTest : public BenchTest {
protected:
    // The base set-up comes first, as it makes the directory and the form used here. Measuring
    // PairCalls takes a real "Start", whose labels and output files are then cleared so that tests
    // can check that the loop writes none. raw.dat stays.
    void SetUp() override
    {
        BenchTest::SetUp();
        Raw = tztest::RealText(12000);
        WriteRaw(Raw);
        PairCalls = CountPumpCallsOfOneStart();
        Form->Label1->clear();
        Form->Label2->clear();
        Form->Label3->clear();
        fs::remove("Ziped.dat");
        fs::remove("UnZiped.dat");
    }

    // A "Start" runs one compression and one decompression of raw.dat, as
    // one round of the stress loop does.
    int CountPumpCallsOfOneStart()
    {
        // Lives only for this one click; its destructor puts the Qt pump back before a test
        // installs a pump of its own.
        TScriptedPump Pump;
        Click(Form->Button1);
        return Pump.Calls();
    }

    std::string Caption() const { return Utf8String(Form->Button2->text()); }

    std::string Raw;
    int PairCalls = 0;
};

TEST_F(StressTest, FirstClickRunsTheLoopUntilASecondClickEndsItWithinOneRound)
{
    ASSERT_GT(PairCalls, 4);
    TScriptedPump Pump;
    std::string CaptionWhileRunning;
    // With PairCalls at 5, the rounds cover calls 1-5, 6-10, 11-15 and 16-20. The stop comes at
    // call 17, and the loop still runs to call 20, which is 4 * PairCalls.
    const int StopCall = 3 * PairCalls + 2;  // somewhere in the fourth round
    Pump.At(2, [&] { CaptionWhileRunning = Caption(); });
    Pump.At(StopCall, [&] {
        Click(Form->Button2);
        EXPECT_EQ(Caption(), Disabled);
        EXPECT_FALSE(StressEnabled);
    });
    Click(Form->Button2);

    EXPECT_EQ(CaptionWhileRunning, Enabled);
    EXPECT_EQ(Caption(), Disabled);
    EXPECT_FALSE(StressEnabled);
    EXPECT_EQ(Pump.Calls(), 4 * PairCalls) << "the round in progress ends, no further one starts";
    // A depth of 1 shows that the stopping click only switches the flag and pumps no messages
    // itself.
    EXPECT_EQ(Pump.MaxDepth(), 1);
    EXPECT_TRUE(Errors.empty());
    EXPECT_FALSE(fs::exists("Ziped.dat"));
    EXPECT_TRUE(Form->Label1->text().isEmpty());
    EXPECT_EQ(tztest::ReadFile("raw.dat"), Raw);
}

TEST_F(StressTest, ThirdClickBeforeTheRoundEndsRunsALoopNestedInsideIt)
{
    TScriptedPump Pump;
    // With PairCalls at 5, the outer round is held at call 3 and the nested rounds cover calls
    // 4-8, 9-13 and 14-18. The stop falls on call 14, and the outer round then ends with calls 19
    // and 20.
    const int StopCall = 3 + 2 * PairCalls + 1;  // in the nested loop's third round
    std::vector<std::string> Captions;
    Pump.At(2, [&] {
        Click(Form->Button2);
        Captions.push_back(Caption());
    });
    Pump.At(3, [&] {
        // The caption after this click is recorded last, since call 4 already happens inside it;
        // hence the order Disabled, Enabled, Disabled.
        Click(Form->Button2);  // returns when the nested loop has ended
        Captions.push_back(Caption());
    });
    Pump.At(4, [&] {
        Captions.push_back(Caption());
        EXPECT_TRUE(StressEnabled);
    });
    Pump.At(StopCall, [&] { Click(Form->Button2); });
    Click(Form->Button2);

    EXPECT_EQ(Captions, (std::vector<std::string>{Disabled, Enabled, Disabled}));
    EXPECT_FALSE(StressEnabled);
    ASSERT_EQ(Pump.Calls(), 4 * PairCalls) << "outer round, and three nested rounds";
    // The outer round is suspended for exactly the nested loop.
    for (int Call = 1; Call <= Pump.Calls(); ++Call) {
        const bool Nested = Call > 3 && Call <= 3 + 3 * PairCalls;
        EXPECT_EQ(Pump.DepthAt(Call), Nested ? 2 : 1) << "pump call " << Call;
    }
}

TEST_F(StressTest, StartDuringTheLoopRunsACompleteTimedRoundTrip)
{
    TScriptedPump Pump;
    Pump.At(2, [&] { Click(Form->Button1); });
    // The round trip started in call 2 takes the next PairCalls calls, so this is the first call
    // back in the loop: with PairCalls at 5, calls 3-7 are nested and call 8 stops the loop.
    Pump.At(2 + PairCalls + 1, [&] { Click(Form->Button2); });
    Click(Form->Button2);

    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(tztest::ReadFile("UnZiped.dat"), Raw);
    EXPECT_FALSE(Form->Label2->text().isEmpty());
    EXPECT_EQ(Utf8String(Form->Label3->text()), zlibVersion());
    for (int Call = 3; Call <= 2 + PairCalls; ++Call)
        EXPECT_EQ(Pump.DepthAt(Call), 2) << "the round trip runs nested, pump call " << Call;
    EXPECT_EQ(Pump.DepthAt(3 + PairCalls), 1) << "then the loop goes on";
    EXPECT_EQ(Caption(), Disabled);
}

TEST_F(StressTest, AnExceptionLeavingTheLoopLeavesItSwitchedOnUntilTheNextClick)
{
    TScriptedPump Pump;
    // With PairCalls at 5 this is call 8, the third of the second round, so one whole round has
    // succeeded before the failure.
    const int FailCall = PairCalls + 3;  // in the second round
    Pump.At(FailCall, [] { throw EOutOfMemory(); });
    Click(Form->Button2);

    EXPECT_EQ(Errors, std::vector<std::string>{"Out of memory while expanding memory stream."});
    EXPECT_EQ(Pump.Calls(), FailCall) << "the exception ended the loop";
    EXPECT_TRUE(StressEnabled);
    EXPECT_EQ(Caption(), Enabled);

    // The flag is still set, so this click takes the switching-off path; the unchanged call count
    // shows that no round ran.
    Click(Form->Button2);
    EXPECT_FALSE(StressEnabled);
    EXPECT_EQ(Caption(), Disabled);
    EXPECT_EQ(Pump.Calls(), FailCall) << "the click that switches it off starts no loop";
    EXPECT_EQ(Errors.size(), 1u);
}

// raw.dat unreadable: empty (nothing happens) or missing (an open error).
struct TUnreadable {
    const char* Name;
    bool Missing;
};

void PrintTo(const TUnreadable& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class StressOnUnreadableRawDat : public StressTest, public ::testing::WithParamInterface<TUnreadable> {
protected:
    void MakeRawDatUnreadable()
    {
        if (GetParam().Missing)
            fs::remove("raw.dat");
        else
            WriteRaw("");
    }

    std::vector<std::string> ExpectedErrors(size_t Clicks) const
    {
        // Parentheses select the constructor that repeats the text: one error per click when the
        // file is missing, an empty list when it is merely empty.
        return std::vector<std::string>(GetParam().Missing ? Clicks : 0, "Cannot open file raw.dat.");
    }
};

TEST_P(StressOnUnreadableRawDat, AClickChangesNothing)
{
    MakeRawDatUnreadable();
    TScriptedPump Pump;
    Click(Form->Button2);

    // The caption is still the one from before any stress run, so raw.dat is read before the
    // button switches anything.
    EXPECT_EQ(Caption(), "Stress");
    EXPECT_FALSE(StressEnabled);
    EXPECT_EQ(Pump.Calls(), 0);
    EXPECT_EQ(Errors, ExpectedErrors(1));
}

TEST_P(StressOnUnreadableRawDat, NestedClicksCannotStopTheLoopWhichGoesOn)
{
    TScriptedPump Pump;
    Pump.At(2, [&] {
        // The running loop works on data it has already read, so spoiling the file affects only
        // the two clicks that follow. Both give up before pumping, which keeps the depth at 1.
        MakeRawDatUnreadable();
        Click(Form->Button2);
        Click(Form->Button1);
        EXPECT_TRUE(StressEnabled);
        EXPECT_EQ(Caption(), Enabled);
    });
    // With PairCalls at 5 this is call 12, in the third round (calls 11-15). The file is put back
    // first, because only a click that can read it reaches the switch; the loop then ends at call
    // 15, or 3 * PairCalls.
    const int RestoreCall = 2 + 2 * PairCalls;
    Pump.At(RestoreCall, [&] {
        WriteRaw(Raw);
        Click(Form->Button2);
    });
    Click(Form->Button2);

    EXPECT_EQ(Errors, ExpectedErrors(2)) << "each nested error shown once, none unwinds the loop";
    EXPECT_EQ(Pump.Calls(), 3 * PairCalls) << "the loop ran on until the click that stopped it";
    EXPECT_EQ(Pump.MaxDepth(), 1);
    EXPECT_FALSE(StressEnabled);
    EXPECT_EQ(Caption(), Disabled);
    EXPECT_FALSE(fs::exists("Ziped.dat"));
}

INSTANTIATE_TEST_SUITE_P(RawDat, StressOnUnreadableRawDat,
                         ::testing::Values(TUnreadable{"Empty", false}, TUnreadable{"Missing", true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace

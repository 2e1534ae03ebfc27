// What happens around the steps of a run: cancellation through FCancel,
// exceptions from the streams and the pump, and progress seen from the pump.
#include "TestSupport.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace tztest {
namespace {

// A stepped object of the class that runs Way.
class Runner : public CodecUnderTest {
public:
    // The family is fixed to Stepped, so the direction is the one thing that varies between the
    // runners in these tests.
    explicit Runner(Direction Way) : CodecUnderTest({Family::Stepped, Way}, TextMaterial(400000, 11, 3)) {}
};

// ---------------------------------------------------------- cancellation

enum class Trigger { Pump, SourceRead };
enum class When { FirstCall, MiddleCall, LastCall };

void PrintTo(Trigger By, std::ostream* Out)
{
    *Out << (By == Trigger::Pump ? "Pump" : "SourceRead");
}

// The fallthrough prints LastCall, so a value added to When would be printed as LastCall too.
void PrintTo(When At, std::ostream* Out)
{
    *Out << (At == When::FirstCall ? "FirstCall" : At == When::MiddleCall ? "MiddleCall" : "LastCall");
}

using CancelCase = std::tuple<Direction, Trigger, When>;

class Cancellation : public TestWithParam<CancelCase> {
protected:
    // Runs with a hook on every pump call or source read; OnCall gets the
    // number of the call. Returns the run result.
    int RunHooked(Runner& Run, TMemoryStream& Dest, const std::function<void(int)>& OnCall)
    {
        // The trigger comes from the test's parameter, so one hook serves both kinds of case: only
        // the chosen side calls OnCall, the other stays silent.
        const Trigger trigger = std::get<1>(GetParam());
        const std::function<void(int)> ignore = [](int) {};
        ObservedReadStream source(trigger == Trigger::SourceRead ? OnCall : ignore);
        Assign(source, Run.Input());
        // The counter and the source are local, so numbering restarts with each RunHooked. That
        // lets a call number found in one run be aimed at in the next.
        int pumped = 0;
        PumpScope pump([&] {
            if (trigger == Trigger::Pump)
                OnCall(++pumped);
        });
        return Run.Run(&source, &Dest);
    }
};

std::string CancelCaseName(const ::testing::TestParamInfo<CancelCase>& Info)
{
    const auto [direction, trigger, when] = Info.param;
    // Indexed by the value of When, so the order must match the enumerators.
    static const char* const whenNames[] = {"First", "Middle", "Last"};
    return DirectionName(direction) + (trigger == Trigger::Pump ? "FromPump" : "FromSourceRead") +
           whenNames[int(when)];
}

// Runs the same input twice on one object: first to count the calls the trigger makes, then to set
// the flag at a chosen one of them. This relies on both runs making the same number of calls; with
// fewer in the second, LastCall would never set the flag.
TEST_P(Cancellation, EndsRunWithEmptyDestUntilNextRun)
{
    const auto [direction, trigger, when] = GetParam();
    Runner run(direction);
    TMemoryStream dest;
    int calls = 0;
    ASSERT_EQ(RunHooked(run, dest, [&](int Call) { calls = Call; }), 0);
    // Enough calls to keep the three moments apart: with 11, they are calls 1, 5 and 11.
    ASSERT_GT(calls, 10);

    const int cancelAt = when == When::FirstCall ? 1 : when == When::MiddleCall ? calls / 2 : calls;
    // Stale bytes in the destination, so that the size of 0 below shows that the cancelled run
    // emptied it.
    Assign(dest, RandomData(300000));
    EXPECT_EQ(RunHooked(run, dest,
                        [&](int Call) {
                            if (Call == cancelAt)
                                run.Cancel() = true;
                        }),
              ZCancelled);
    EXPECT_EQ(dest.Size(), 0);
    EXPECT_TRUE(run.Cancel()) << "the flag stays set until the next run";
    EXPECT_TRUE(run.ZlibStateEnded());

    // The flag is deliberately not cleared here: the clean run must succeed although the last one
    // left it set.
    run.ExpectCleanRun();
}

INSTANTIATE_TEST_SUITE_P(Cases, Cancellation,
                         Combine(ValuesIn(BothDirections), Values(Trigger::Pump, Trigger::SourceRead),
                                 Values(When::FirstCall, When::MiddleCall, When::LastCall)),
                         CancelCaseName);

// ------------------------------------------------------------ exceptions

// Thrown by the pump: not even an std::exception.
struct PumpFailure {
    int Code;
};

// E cannot be deduced from the arguments and must be named. An exception of an unrelated type is
// not caught here and leaves the function, which also fails the test.
template <class E>
void ExpectThrownUnchanged(const std::function<void()>& Run, const std::string& Message)
{
    try {
        Run();
        ADD_FAILURE() << "nothing was thrown";
    } catch (const E& e) {
        // The handler also catches classes derived from E; typeid gives the dynamic type, so a
        // different derived exception is told apart.
        EXPECT_EQ(typeid(e), typeid(E));
        EXPECT_EQ(std::string(e.what()), Message);
    }
}

// Rows hold factories, not streams: a row is copied as a test parameter and used for both
// directions, and each test needs streams of its own with nothing counted or written yet.
struct FailureCase {
    const char* Name;
    std::function<std::unique_ptr<TMemoryStream>()> MakeSource;
    std::function<std::unique_ptr<TMemoryStream>()> MakeDest;
    bool PumpThrows;
    std::function<void(const std::function<void()>&)> ExpectThrown;
};

// Without this, GoogleTest would print the row as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.Name;
}

std::unique_ptr<TMemoryStream> PlainStream()
{
    return std::make_unique<TMemoryStream>();
}

// The two size rows fail at different moments. DestPresize picks the size of exactly one growth
// step. DestTrim picks sizes that are no multiple of a step, so growing by whole steps passes, as
// does size 0, and the final cut to the output's length fails; this needs output that does not end
// on a step.
const FailureCase FailureCases[] = {
    {"DestWrite", PlainStream, [] { return std::make_unique<FailingWriteStream>(5000); }, false,
     [](const auto& Run) { ExpectThrownUnchanged<SinkFailure>(Run, "Sink refuses byte 5000"); }},
    {"DestPresize", PlainStream,
     [] { return std::make_unique<FailingSizeStream>([](int64_t Size) { return Size == ZGrowDelta; }); },
     false,
     [](const auto& Run) {
         ExpectThrownUnchanged<EOutOfMemory>(Run, "Out of memory while expanding memory stream");
     }},
    {"DestTrim", PlainStream,
     [] { return std::make_unique<FailingSizeStream>([](int64_t Size) { return Size % ZGrowDelta != 0; }); },
     false,
     [](const auto& Run) {
         ExpectThrownUnchanged<EOutOfMemory>(Run, "Out of memory while expanding memory stream");
     }},
    {"SourceRead",
     [] {
         return std::make_unique<ObservedReadStream>([](int Call) {
             if (Call == 20)
                 throw std::runtime_error("source failed at read 20");
         });
     },
     PlainStream, false,
     [](const auto& Run) { ExpectThrownUnchanged<std::runtime_error>(Run, "source failed at read 20"); }},
    {"Pump", PlainStream, PlainStream, true,
     [](const auto& Run) {
         // PumpFailure has no what(), so ExpectThrownUnchanged cannot check it; the code it
         // carries is compared instead.
         try {
             Run();
             ADD_FAILURE() << "nothing was thrown";
         } catch (const PumpFailure& e) {
             EXPECT_EQ(e.Code, 42);
         }
     }},
};

using FailureParam = std::tuple<Direction, FailureCase>;

class StreamFailure : public TestWithParam<FailureParam> {};

TEST_P(StreamFailure, PassesThroughAndObjectWorksAgain)
{
    const Direction direction = std::get<0>(GetParam());
    const FailureCase& failure = std::get<1>(GetParam());
    Runner run(direction);
    auto source = failure.MakeSource();
    auto dest = failure.MakeDest();
    Assign(*source, run.Input());
    int pumped = 0;
    PumpScope pump([&] {
        // The count advances only in the Pump row, and equality makes it throw once, at call 30. A
        // run with fewer pump calls would fail with "nothing was thrown".
        if (failure.PumpThrows && ++pumped == 30)
            throw PumpFailure{42};
    });

    failure.ExpectThrown([&] { run.Run(source.get(), dest.get()); });
    // Checked before the next run, while the state is still as the exception left it.
    EXPECT_TRUE(run.ZlibStateEnded()) << "zlib state left allocated";
    // The hook is taken away while its scope is still open, so the clean run goes without it.
    SetMessagePump({});
    run.ExpectCleanRun();
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamFailure,
                         Combine(ValuesIn(BothDirections), ::testing::ValuesIn(FailureCases)),
                         [](const auto& Info) {
                             return DirectionName(std::get<0>(Info.param)) + std::get<1>(Info.param).Name;
                         });

// ------------------------------------------------- zlib out of memory

// zlib's own failures end the run with its code: at initialisation (nothing
// to end) and later, when inflate allocates its window.
using OomCase = std::tuple<Direction, int>;  // the allocation refused

class ZlibOutOfMemory : public TestWithParam<OomCase> {};

TEST_P(ZlibOutOfMemory, EndsWithMemError)
{
    const auto [direction, failAt] = GetParam();
    Runner run(direction);
    TMemoryStream source, dest;
    Assign(source, run.Input());
    Assign(dest, RandomData(300000));
    // Counts from 1: the allocation with this number is the one refused.
    run.Heap()->FailAt = failAt;

    EXPECT_EQ(run.Run(&source, &dest), Z_MEM_ERROR);
    EXPECT_EQ(dest.Size(), 0);
    EXPECT_EQ(source.Position(), 0);
    EXPECT_TRUE(run.ZlibStateEnded());

    // Zero refuses nothing; it must be set before the clean run, which allocates again.
    run.Heap()->FailAt = 0;
    run.ExpectCleanRun();
}

// Compress with 3 refuses partway through deflate's initialisation, after two allocations were
// granted; Decompress with 2 gets past initialisation and fails during the run.
INSTANTIATE_TEST_SUITE_P(Cases, ZlibOutOfMemory,
                         Values(OomCase{Direction::Compress, 1}, OomCase{Direction::Compress, 3},
                                OomCase{Direction::Decompress, 1}, OomCase{Direction::Decompress, 2}),
                         [](const auto& Info) {
                             return DirectionName(std::get<0>(Info.param)) + "Allocation" +
                                    std::to_string(std::get<1>(Info.param));
                         });

// ----------------------------------------------------------- nested runs

// A handler inside the pump may run other codec objects over other streams;
// their steps pump too, re-entering the same pump.
class NestedRun : public TestWithParam<Direction> {};

TEST_P(NestedRun, InsideThePumpLeavesTheOuterRunIntact)
{
    Runner outer(GetParam());
    // The inner object works in the opposite direction, so compression and decompression are
    // interleaved in either case.
    Runner inner(GetParam() == Direction::Compress ? Direction::Decompress : Direction::Compress);
    TMemoryStream source, dest;
    Assign(source, outer.Input());
    int depth = 0, calls = 0, nestedRuns = 0;
    PumpScope pump([&] {
        // Calls from the inner run are counted too, as they come through this same hook. The depth
        // test keeps a multiple of 50 reached inside the inner run from starting that object again
        // while it is still running.
        if (++calls % 50 != 0 || depth > 0)
            return;
        ++depth;
        inner.ExpectCleanRun();
        ++nestedRuns;
        --depth;
    });
    ASSERT_EQ(outer.Run(&source, &dest), 0);
    EXPECT_TRUE(outer.RightOutput(Content(dest)));
    // More than one shows that the outer run went on pumping after a nested run had finished, and
    // that the inner object could be used again.
    EXPECT_GT(nestedRuns, 1);
}

INSTANTIATE_TEST_SUITE_P(Directions, NestedRun, ValuesIn(BothDirections),
                         [](const auto& Info) { return DirectionName(Info.param); });

// -------------------------------------------------------------- progress

class ProgressDuringRun : public TestWithParam<Direction> {};

TEST_P(ProgressDuringRun, RisesStepByStepFromZeroToHundred)
{
    Runner run(GetParam());
    TMemoryStream source, dest;
    Assign(source, run.Input());
    std::vector<int> seen;
    {
        PumpScope pump([&] { seen.push_back(run.GetProgress()); });
        ASSERT_EQ(run.Run(&source, &dest), 0);
    }
    // Stops the test here if nothing was recorded, since front and back of an empty vector are
    // undefined.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Counts distinct values: 0, 0, 1, 1, 2 would give 3. It comes after the other checks on seen
    // because unique overwrites the vector's elements.
    EXPECT_GT(std::unique(seen.begin(), seen.end()) - seen.begin(), 50);
    EXPECT_EQ(run.GetProgress(), 100);
}

INSTANTIATE_TEST_SUITE_P(Directions, ProgressDuringRun, ValuesIn(BothDirections),
                         [](const auto& Info) { return DirectionName(Info.param); });

}  // namespace
}  // namespace tztest

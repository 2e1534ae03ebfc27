// Pump/<run>/<input>: what the bench's Qt pump costs per codec step
// (QApplication on the offscreen platform, one shown window). Every
// iteration times, in a rotating order:
//   the codec run with no pump installed, and with the bench's pump;
//   the bare 1 KiB stepped loop (Contenders.h) alone, and calling
//   QCoreApplication::processEvents() directly before every step;
//   a bare loop of as many processEvents() calls as the run has steps.
// The reported time is the codec run with the pump. Counters (ns, medians
// of the per-iteration differences):
//   steps              pump calls per run
//   nopump_MBps        the codec run without a pump
//   pump_ns_per_step   (codec with pump - codec without) / steps
//   direct_ns_per_step (stepped loop with processEvents - without) / steps:
//                      the floor, a call between zlib steps with nothing else
//   bare_ns_per_call   one processEvents() call in the bare loop
//   ratio              pump_ns_per_step / bare_ns_per_call
//   direct_ratio       direct_ns_per_step / bare_ns_per_call
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include "Contenders.h"
#include "Generated.h"
#include "MessagePump.h"
#include "Perf.h"
#include "QtMessagePump.h"

namespace {

using tztest::GeneratedText;

// The application and its one window, made on first use on the main thread.
struct Gui {
    Gui() : App((setenv("QT_QPA_PLATFORM", "offscreen", 1), Argc), Argv)
    {
        Window.resize(320, 200);
        Window.show();
        QCoreApplication::processEvents();
    }
    int Argc = 1;
    char Name[8] = "tzperf";
    char* Argv[2] = {Name, nullptr};
    QApplication App;
    QWidget Window;
};

void EnsureGui()
{
    static Gui gui;
}

void ProcessEventsDirectly()
{
    QCoreApplication::processEvents();
}

using Run = std::function<void()>;

// The codec run and the stepped loop over the same input; the stepped loop
// takes the hook it calls before every step.
struct PumpCase {
    Run Codec;
    std::function<void(StepHook)> Stepped;
    size_t InputBytes;
};

int64_t CountSteps(const Run& CodecRun)
{
    int64_t steps = 0;
    SetMessagePump([&steps] { ++steps; });
    CodecRun();
    SetMessagePump({});
    return steps;
}

// Median over the iterations of (With - Without), per step, in ns.
double CostPerStep(const std::vector<double>& With, const std::vector<double>& Without, int64_t Steps)
{
    std::vector<double> differences;
    for (size_t i = 0; i < With.size(); ++i)
        differences.push_back(With[i] - Without[i]);
    return Median(differences) / double(Steps) * 1e9;
}

void PumpBench(benchmark::State& State, const PumpCase& Case)
{
    Guarded(State, [&] {
        EnsureGui();
        int64_t steps = CountSteps(Case.Codec);
        enum { CodecAlone, CodecPumped, SteppedAlone, SteppedDirect, BareCalls };
        std::vector<std::vector<double>> seconds =
            TimeInTurn(State,
                       {
                           [&] { Case.Codec(); },
                           [&] {
                               InstallQtMessagePump();
                               Case.Codec();
                               SetMessagePump({});
                           },
                           [&] { Case.Stepped(nullptr); },
                           [&] { Case.Stepped(ProcessEventsDirectly); },
                           [&] {
                               for (int64_t i = 0; i < steps; ++i)
                                   QCoreApplication::processEvents();
                           },
                       },
                       CodecPumped);
        double pump = CostPerStep(seconds[CodecPumped], seconds[CodecAlone], steps);
        double direct = CostPerStep(seconds[SteppedDirect], seconds[SteppedAlone], steps);
        double bare = Median(seconds[BareCalls]) / double(steps) * 1e9;
        State.SetBytesProcessed(int64_t(Case.InputBytes) * State.iterations());
        State.counters["steps"] = double(steps);
        State.counters["nopump_MBps"] = double(Case.InputBytes) / Median(seconds[CodecAlone]) / 1e6;
        State.counters["pump_ns_per_step"] = pump;
        State.counters["direct_ns_per_step"] = direct;
        State.counters["bare_ns_per_call"] = bare;
        State.counters["ratio"] = pump / bare;
        State.counters["direct_ratio"] = direct / bare;
    });
}

}  // namespace

void RegisterPumpBenchmarks(const PerfOptions& Options)
{
    size_t size = Options.Smoke ? 64 * KiB : 4 * MiB;
    std::string name = "generated/text-" + SizeName(size);
    // Shared by the registered benchmarks for the rest of the program.
    static Bytes text, packed, out;
    text = GeneratedText::Instance().Bytes(size);
    packed = Packed(text, 3);
    out.resize(CompressedCapacity(size));
    static std::unique_ptr<CodecRunner> compressing, decompressing;
    compressing = std::make_unique<CodecRunner>(text);
    decompressing = std::make_unique<CodecRunner>(packed);
    static const PumpCase compress{[] { compressing->Compress(3); },
                                   [](StepHook Hook) { SteppedCompress(text, out, 3, Hook); }, size};
    static const PumpCase decompress{[] { decompressing->Decompress(); },
                                     [](StepHook Hook) { SteppedUncompress(packed, out, Hook); }, size};

    // More time than the others: the cost is a difference of two runs.
    for (auto [run, pumpCase] : {std::pair{"Compress/L3/", &compress}, std::pair{"Decompress/", &decompress}})
        benchmark::RegisterBenchmark(("Pump/" + std::string(run) + name).c_str(), PumpBench, *pumpCase)
            ->UseManualTime()
            ->MinTime(Options.Smoke ? 0.01 : 2.0)
            ->Unit(benchmark::kMillisecond);
}

// Pump/<run>/<input>: what the bench's Qt pump costs per codec step. Every
// iteration times, in a rotating order, the same run with no pump installed,
// with the bench's pump installed (QApplication on the offscreen platform,
// one shown window), and a bare loop of as many processEvents() calls as the
// run has steps. The reported time is the run with the pump. Counters:
//   steps              pump calls per run
//   nopump_MBps        the run without a pump
//   pump_ns_per_step   (with pump - without) / steps, medians
//   bare_ns_per_call   one processEvents() call in the bare loop
//   ratio              pump_ns_per_step / bare_ns_per_call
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

using Run = std::function<void()>;

int64_t CountSteps(const Run& CodecRun)
{
    int64_t steps = 0;
    SetMessagePump([&steps] { ++steps; });
    CodecRun();
    SetMessagePump({});
    return steps;
}

void BareLoop(int64_t Calls)
{
    for (int64_t i = 0; i < Calls; ++i)
        QCoreApplication::processEvents();
}

void PumpBench(benchmark::State& State, const Run& CodecRun, size_t InputBytes)
{
    EnsureGui();
    int64_t steps = CountSteps(CodecRun);
    std::vector<std::vector<double>> seconds = TimeInTurn(State,
        {
            [&] { SetMessagePump({}); CodecRun(); },
            [&] { InstallQtMessagePump(); CodecRun(); SetMessagePump({}); },
            [&] { BareLoop(steps); },
        },
        1);
    double none = Median(seconds[0]), pumped = Median(seconds[1]), bare = Median(seconds[2]);
    double perStep = (pumped - none) / double(steps) * 1e9;
    double perCall = bare / double(steps) * 1e9;
    State.SetBytesProcessed(int64_t(InputBytes) * State.iterations());
    State.counters["steps"] = double(steps);
    State.counters["nopump_MBps"] = double(InputBytes) / none / 1e6;
    State.counters["pump_ns_per_step"] = perStep;
    State.counters["bare_ns_per_call"] = perCall;
    State.counters["ratio"] = perStep / perCall;
}

} // namespace

void RegisterPumpBenchmarks(const PerfOptions& Options)
{
    size_t size = Options.Smoke ? 64 * KiB : 4 * MiB;
    std::string name = "generated/text-" + SizeName(size);
    // Shared by the registered benchmarks for the rest of the program.
    static Bytes text, packed;
    text = GeneratedText::Instance().Bytes(size);
    packed = Packed(text, 3);
    static std::unique_ptr<CodecRunner> compressing, decompressing;
    compressing = std::make_unique<CodecRunner>(text);
    decompressing = std::make_unique<CodecRunner>(packed);

    benchmark::RegisterBenchmark(("Pump/Compress/L3/" + name).c_str(), [size](benchmark::State& State) {
        PumpBench(State, [] { compressing->Compress(3); }, size);
    })->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Pump/Decompress/" + name).c_str(), [size](benchmark::State& State) {
        PumpBench(State, [] { decompressing->Decompress(); }, size);
    })->UseManualTime()->Unit(benchmark::kMillisecond);
}

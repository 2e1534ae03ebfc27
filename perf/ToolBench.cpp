// Tool/...: the tzcompress program (gzip, on all CPUs) against pigz on the
// same CPUs and the same real data, each started as a process in turn in
// every iteration, at levels 1, 6 and 9, both ways, file to file and
// through pipes (cat IN | tool > OUT, the same cat for both); and, for
// decompression, -dc IN > OUT as well. Each run writes a new output: the
// last one is removed, untimed, before it.
//
//   Tool/Compress/<Files|Pipes>/L<level>/<input>/threads:N
//   Tool/Decompress/<Files|Pipes|Stdout>/L<level>/<input>/threads:N   (of
//       pigz's output at that level, the same file for both)
//       ratio         tzcompress / pigz (median over iterations)
//       tzcompress_ms, pigz_ms  the medians
//       size_vs_pigz  output size / pigz's (Compress)
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include "Files.h"
#include "Perf.h"
#include "RealData.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

void Require(bool Condition, const std::string& What)
{
    if (!Condition)
        throw std::runtime_error(What);
}

// Runs Command with sh -c, in Folder; throws unless it exits 0.
void Shell(const std::string& Folder, const std::string& Command)
{
    std::string script = "cd '" + Folder + "' && " + Command;
    char sh[] = "sh", c[] = "-c";
    char* argv[] = {sh, c, script.data(), nullptr};
    pid_t child;
    Require(posix_spawnp(&child, "sh", nullptr, nullptr, argv, environ) == 0, "cannot start sh");
    int status = 0;
    Require(::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0,
            "failed: " + Command);
}

enum class Way { Files, Pipes, Stdout };

const char* WayName(Way How)
{
    return How == Way::Files ? "Files" : How == Way::Pipes ? "Pipes" : "Stdout";
}

struct ToolCase {
    bool Compress;
    Way How;
    int Level;
    int Threads;
};

// The two command lines of Case: tzcompress's and pigz's. Files: in.tz
// and in.pigz (copies of the input), or their .gz.
std::vector<std::string> Commands(const ToolCase& Case)
{
    const std::string level = " -" + std::to_string(Case.Level);
    const std::string pigz = "pigz -p " + std::to_string(Case.Threads);
    const std::string tool = "'" TZPERF_TZCOMPRESS "'";
    std::vector<std::string> commands;
    for (const auto& [name, program] : {std::pair<std::string, std::string>{"tz", tool}, {"pigz", pigz}}) {
        const std::string in = "in." + name;
        if (Case.Compress && Case.How == Way::Pipes)
            commands.push_back("cat " + in + " | " + program + level + " > " + in + ".gz");
        else if (Case.Compress)
            commands.push_back(program + level + " -k -f " + in);
        else if (Case.How == Way::Pipes)
            commands.push_back("cat " + in + ".gz | " + program + " -d > " + in);
        else if (Case.How == Way::Stdout)
            commands.push_back(program + " -dc " + in + ".gz > " + in);
        else
            commands.push_back(program + " -d -k -f " + in + ".gz");
    }
    return commands;
}

void ToolBench(benchmark::State& State, const Bytes* Data, ToolCase Case)
{
    Guarded(State, [&] {
        tztest::TempDir folder;
        const std::string dir = folder.Path();
        std::ofstream(folder.File("in"), std::ios::binary)
            .write(reinterpret_cast<const char*>(Data->data()), std::streamsize(Data->size()));
        Shell(dir, "cp in in.tz && cp in in.pigz && pigz -p " + std::to_string(Case.Threads) + " -" +
                       std::to_string(Case.Level) + " -c in > in.pigz.gz && cp in.pigz.gz in.tz.gz");
        const std::vector<std::string> commands = Commands(Case);
        // The last run's output goes before a run is timed: freeing the pages
        // of 112 MiB that the shell's "> OUT" or the tool's -f would replace
        // took 45 to 57 ms here, the same for both tools, which is no work
        // of theirs and drew both times' ratio towards 1.
        auto removeOutput = [&](const std::string& Name) {
            fs::remove(folder.File(Case.Compress ? "in." + Name + ".gz" : "in." + Name));
        };
        std::vector<std::vector<double>> seconds =
            TimeInTurn(State, {[&] { Shell(dir, commands[0]); }, [&] { Shell(dir, commands[1]); }}, 0,
                       {[&] { removeOutput("tz"); }, [&] { removeOutput("pigz"); }});
        Shell(dir, "cmp -s in in.tz && cmp -s in in.pigz && gzip -t in.tz.gz");
        State.SetBytesProcessed(int64_t(Data->size()) * State.iterations());
        std::vector<double> ratio;
        for (size_t i = 0; i < seconds[0].size(); ++i)
            ratio.push_back(seconds[0][i] / seconds[1][i]);
        State.counters["ratio"] = Median(ratio);
        State.counters["tzcompress_ms"] = Median(seconds[0]) * 1e3;
        State.counters["pigz_ms"] = Median(seconds[1]) * 1e3;
        if (Case.Compress)
            State.counters["size_vs_pigz"] = double(fs::file_size(folder.File("in.tz.gz"))) /
                                             double(fs::file_size(folder.File("in.pigz.gz")));
        State.counters["threads"] = Case.Threads;
    });
}

}  // namespace

void RegisterToolBenchmarks(const PerfOptions& Options)
{
    cpu_set_t set;
    const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    static const Bytes data = RealData(Options.Smoke ? 3 * MiB : 112 * MiB);
    const std::string input = "real-" + SizeName(data.size()) + "/threads:" + std::to_string(cpus);
    for (bool compress : {true, false})
        for (Way how : {Way::Files, Way::Pipes, Way::Stdout})
            for (int level : {1, 6, 9}) {
                if (compress && how == Way::Stdout)
                    continue;
                const std::string name = std::string("Tool/") + (compress ? "Compress/" : "Decompress/") +
                                         WayName(how) + "/L" + std::to_string(level) + "/" + input;
                benchmark::RegisterBenchmark(name.c_str(), ToolBench, &data,
                                             ToolCase{compress, how, level, cpus})
                    ->UseManualTime()
                    ->Iterations(Options.Smoke ? 1 : 5)
                    ->Unit(benchmark::kMillisecond);
            }
}

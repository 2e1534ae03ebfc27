// Threaded/...: the threaded compressor and decompressor against zlib's
// one-shot calls and pigz, timed in turn in every iteration, on real data
// (RealData.h) and, when present, the large corpus files. "threads:N" is
// the number of workers; N = all is the CPUs this process may run on, so
// `taskset -c 0,1 tzperf` measures on 2.
//
//   Threaded/Compress/L3/<input>/threads:N     memory to memory
//       ratio       threaded / compress2 level 3 (median over iterations)
//       size_ratio  output size / compress2's
//   Threaded/FileToFile/L<level>/<input>/threads:N   TFileStream to
//       TFileStream, levels 3 and 6
//       ratio       threaded / `pigz -p N -<level> -z` on the same files
//   Threaded/Levels/L<level>/<inputs>/threads:N   levels 1 to 9, memory to
//       memory, over the real data and the large corpus files together
//       ratio       threaded / compress2 at that level, the times summed over
//                   the inputs (median over iterations)
//       size_ratio  output sizes summed / compress2's summed
//       ours_s, compress2_s  the times summed (medians, seconds)
//       libdeflate_level  the libdeflate level whose stream the output of a
//                   short input holds (0: none, zlib compresses the blocks)
//   Threaded/Decompress/<input>                memory to memory
//       ratio       threaded / uncompress into a buffer of the right size
//       libdeflate_ratio, isal_ratio, zlib_stream_ratio  the decoders
//                   themselves on the same stream, over uncompress:
//                   libdeflate's one whole-buffer call, ISA-L's isal_inflate
//                   and zlib's inflate streaming in 1 MiB pieces of input
//                   and of output into a buffer of the right size
//                   (isal_ratio only where the library has ISA-L)
//   Threaded/Scaling/threads:T                 T = 1 .. all, for the chart
//       ours_s, ours_file_s, pigz_s, compress2_s  (medians, seconds)
//   Threaded/Gaps/Compress/L<level>/threads:N, Threaded/Gaps/Decompress/
//       <stream>/<output>: the pump gaps alone, of every kind of run:
//       levels 1, 3 and 9 on 1, 2 and all threads; stored, level-1 and
//       level-9 streams of small, 32 MiB and over-64 MiB outputs (the
//       stored one of those a source over 64 MiB too)
//   Threaded/Memory/Decompress/<stream>/<output>/<dest>  the peak memory of
//       one Decompress in a fresh process (tzperf_probe), from a level-3
//       stream (a source read whole) or a stored one (streamed), into a
//       TMemoryStream (plain) or a stream of a class derived from it
//       (derived): overhead_MiB is what the run holds beyond Source and Dest
//   Threaded/Stop/Decompress/<how>/<stream>/<output>: the same streams,
//       stopped by FCancel (cancel) or by an exception from the pump
//       (exception) at the first pump call after 0.5 to 17 ms: stop_ms
//       (median) and stop_worst_ms from the stop to the return,
//       stop_gap_worst_ms the largest pump gap after it
//   Threaded/WaitLoop/<load>                   a bare loop that sleeps
//       300 us and pumps, with no load, with a busy thread per CPU, and
//       with those threads at nice 10 (as the workers run) and at nice 19:
//       what the scheduler alone does to the gaps, and what a lower
//       priority of the busy threads changes.
//
// The runs of the threaded classes pump through PumpGaps: gap_ms and
// gap_oncpu_ms are the medians over iterations of each run's largest gap
// between two pump calls (the call of a run to its first pump call, and its
// last one to its return, included), wall-clock and without the time the
// calling thread sat runnable but off the CPU; gap_blocked_ms the part of
// the latter that it slept or was blocked (on a lock, say); first_oncpu_ms
// and last_oncpu_ms the on-CPU gaps at the two edges.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <libdeflate.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef TZLIB_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include "Contenders.h"
#include "Files.h"
#include "Perf.h"
#include "PumpGaps.h"
#include "RealData.h"
#include "Zlib.h"

#ifndef TZPERF_PROBE
#define TZPERF_PROBE "tzperf_probe"
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Sample {
    std::string Name;
    Bytes Data;
    Bytes Packed;  // compress2 at level 3
};

// Samples live for the whole program; registered benchmarks refer to them.
const Sample* AddSample(std::string Name, Bytes Data)
{
    static std::deque<Sample> samples;
    Bytes packed = Packed(Data, 3);
    samples.push_back({std::move(Name), std::move(Data), std::move(packed)});
    return &samples.back();
}

void Require(bool Condition, const std::string& What)
{
    if (!Condition)
        throw std::runtime_error(What);
}

TMemoryStream& Filled(TMemoryStream& Stream, const Bytes& Data)
{
    Stream.Clear();
    Stream.WriteBuffer(Data.data(), int32_t(Data.size()));
    Stream.SetPosition(0);
    return Stream;
}

void RequireRestores(const Bytes& Packed, const Bytes& Original, const char* Who)
{
    Bytes restored(Original.size());
    Require(OneShotUncompress(Packed, restored) == Original.size() && restored == Original,
            std::string(Who) + "'s output does not restore the input");
}

// `pigz -p Threads -<Level> -z -c In > Out`, started directly (no shell).
void RunPigz(const std::string& In, const std::string& Out, int Threads, int Level = 3)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string threads = std::to_string(Threads);
    std::string in = In;
    std::string level = "-" + std::to_string(Level);
    char pigz[] = "pigz", p[] = "-p", zlib[] = "-z", toStdout[] = "-c";
    char* argv[] = {pigz, p, threads.data(), level.data(), zlib, toStdout, in.data(), nullptr};
    pid_t child;
    int error = posix_spawnp(&child, "pigz", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    Require(error == 0, "cannot start pigz (scripts/install_deps.sh installs it)");
    int status = 0;
    Require(::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0,
            "pigz failed");
}

// Median over the iterations of the time of run A over that of run B.
double MedianRatio(const std::vector<double>& A, const std::vector<double>& B)
{
    std::vector<double> ratio;
    for (size_t i = 0; i < A.size(); ++i)
        ratio.push_back(A[i] / B[i]);
    return Median(ratio);
}

void ReportCommon(benchmark::State& State, const Bytes& Input, const GapFigures* Gaps)
{
    State.SetBytesProcessed(int64_t(Input.size()) * State.iterations());
    State.counters["bytes"] = double(Input.size());
    if (Gaps) {
        State.counters["gap_ms"] = Median(Gaps->WallMs);
        State.counters["gap_oncpu_ms"] = Median(Gaps->OnCpuMs);
        State.counters["gap_blocked_ms"] = Median(Gaps->BlockedMs);
        State.counters["first_oncpu_ms"] = Median(Gaps->FirstOnCpuMs);
        State.counters["last_oncpu_ms"] = Median(Gaps->LastOnCpuMs);
        State.counters["gap_cpu_ms"] = Median(Gaps->CpuMs);
        State.counters["first_cpu_ms"] = Median(Gaps->FirstCpuMs);
        State.counters["last_cpu_ms"] = Median(Gaps->LastCpuMs);
    }
}

// The source file of a file-to-file comparison and the outputs of both.
struct CompressFiles {
    explicit CompressFiles(const Bytes& Data)
    {
        TFileStream file(Source, fmCreate);
        file.WriteBuffer(Data.data(), int32_t(Data.size()));
    }

    int CompressOurs(TZLibThreadedCompressionStream& Compressor, int Level = 3)
    {
        TFileStream in(Source, fmOpenRead);
        TFileStream out(Ours, fmCreate);
        return Compressor.Compress(&in, &out, Level);
    }

    tztest::TempDir Folder;
    std::string Source = Folder.File("in"), Ours = Folder.File("ours.z"), Pigz = Folder.File("pigz.z");
};

// ------------------------------------------------------------ compress

void CompressBench(benchmark::State& State, const Sample* In, int Threads)
{
    Guarded(State, [&] {
        TMemoryStream source, dest;
        Filled(source, In->Data);
        TZLibThreadedCompressionStream threaded(Threads);
        Bytes oneShot(CompressedCapacity(In->Data.size()));
        size_t oneShotSize = 0;
        int result = 0;
        GapFigures gaps;
        std::vector<std::vector<double>> seconds =
            TimeInTurn(State,
                       {[&] { gaps.Record([&] { result = threaded.Compress(&source, &dest, 3); }); },
                        [&] { oneShotSize = OneShotCompress(In->Data, oneShot, 3); }},
                       0);
        Require(result == 0, "Compress failed: " + std::to_string(result));
        RequireRestores(Content(dest), In->Data, "the threaded compressor");
        ReportCommon(State, In->Data, &gaps);
        State.counters["ratio"] = MedianRatio(seconds[0], seconds[1]);
        State.counters["size_ratio"] = double(dest.Size()) / double(oneShotSize);
        State.counters["compress2_MBps"] = double(In->Data.size()) / Median(seconds[1]) / 1e6;
        State.counters["threads"] = Threads;
    });
}

void FileToFileBench(benchmark::State& State, const Sample* In, int Level, int Threads)
{
    Guarded(State, [&] {
        CompressFiles files(In->Data);
        TZLibThreadedCompressionStream threaded(Threads);
        int result = 0;
        std::vector<std::vector<double>> seconds =
            TimeInTurn(State,
                       {[&] { result = files.CompressOurs(threaded, Level); },
                        [&] { RunPigz(files.Source, files.Pigz, Threads, Level); }},
                       0);
        Require(result == 0, "Compress failed: " + std::to_string(result));
        RequireRestores(ReadBytes(files.Ours), In->Data, "the threaded compressor");
        RequireRestores(ReadBytes(files.Pigz), In->Data, "pigz");
        ReportCommon(State, In->Data, nullptr);
        State.counters["ratio"] = MedianRatio(seconds[0], seconds[1]);
        State.counters["pigz_ms"] = Median(seconds[1]) * 1e3;
        State.counters["size_vs_pigz"] =
            double(fs::file_size(files.Ours)) / double(fs::file_size(files.Pigz));
        State.counters["threads"] = Threads;
        State.counters["level"] = Level;
    });
}

// ------------------------------------------------------------- levels

// The libdeflate level whose raw stream the compressor's output of Short
// (less than a block) holds between zlib's header and trailer; 0 for none.
int LibdeflateLevelUsed(const Bytes& Short, int Level)
{
    TMemoryStream source, dest;
    Filled(source, Short);
    TZLibThreadedCompressionStream threaded(1);
    Require(threaded.Compress(&source, &dest, Level) == 0, "Compress failed");
    const Bytes out = Content(dest);
    const std::string inner(out.begin() + 2, out.end() - 4);
    for (int level = 1; level <= 12; ++level)
        if (tztest::LibdeflateCompress(std::string(Short.begin(), Short.end()), level) == inner)
            return level;
    return 0;
}

void LevelBench(benchmark::State& State, std::vector<const Sample*> Inputs, int Level, int Threads)
{
    Guarded(State, [&] {
        struct Input {
            TMemoryStream Source, Dest;
            Bytes OneShot;
            size_t OneShotSize = 0;
        };
        std::vector<std::unique_ptr<Input>> inputs;
        size_t bytes = 0;
        for (const Sample* sample : Inputs) {
            inputs.push_back(std::make_unique<Input>());
            Filled(inputs.back()->Source, sample->Data);
            inputs.back()->OneShot.resize(CompressedCapacity(sample->Data.size()));
            bytes += sample->Data.size();
        }
        TZLibThreadedCompressionStream threaded(Threads);
        int result = 0;
        std::vector<std::vector<double>> seconds =
            TimeInTurn(State,
                       {[&] {
                            for (auto& in : inputs)
                                result |= threaded.Compress(&in->Source, &in->Dest, Level);
                        },
                        [&] {
                            for (size_t i = 0; i < inputs.size(); ++i)
                                inputs[i]->OneShotSize =
                                    OneShotCompress(Inputs[i]->Data, inputs[i]->OneShot, Level);
                        }},
                       0);
        Require(result == 0, "Compress failed");
        double ours = 0, theirs = 0;
        for (size_t i = 0; i < inputs.size(); ++i) {
            RequireRestores(Content(inputs[i]->Dest), Inputs[i]->Data, "the threaded compressor");
            ours += double(inputs[i]->Dest.Size());
            theirs += double(inputs[i]->OneShotSize);
        }
        State.SetBytesProcessed(int64_t(bytes) * State.iterations());
        State.counters["bytes"] = double(bytes);
        State.counters["ratio"] = MedianRatio(seconds[0], seconds[1]);
        State.counters["size_ratio"] = ours / theirs;
        State.counters["ours_s"] = Median(seconds[0]);
        State.counters["compress2_s"] = Median(seconds[1]);
        State.counters["libdeflate_level"] = LibdeflateLevelUsed(
            Bytes(Inputs[0]->Data.begin(), Inputs[0]->Data.begin() + ZThreadedBlockSize - 1), Level);
        State.counters["level"] = Level;
        State.counters["threads"] = Threads;
    });
}

// ---------------------------------------------------------- decompress

constexpr size_t StreamPiece = MiB;

// libdeflate's whole-buffer call; Out has the output's size.
void LibDeflateUncompress(const Bytes& In, Bytes& Out)
{
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t made = 0;
    const libdeflate_result result =
        d ? libdeflate_zlib_decompress(d, In.data(), In.size(), Out.data(), Out.size(), &made)
          : LIBDEFLATE_BAD_DATA;
    libdeflate_free_decompressor(d);
    Require(result == LIBDEFLATE_SUCCESS && made == Out.size(), "libdeflate failed");
}

// zlib's inflate fed and drained in pieces of StreamPiece.
void ZlibStreamUncompress(const Bytes& In, Bytes& Out)
{
    z_stream z{};
    Require(inflateInit(&z) == Z_OK, "inflateInit failed");
    int err = Z_OK;
    z.next_out = Out.data();
    while (err == Z_OK) {
        const size_t inAt = size_t(z.next_in ? z.next_in - In.data() : 0);
        if (z.avail_in == 0) {
            z.next_in = const_cast<Bytef*>(In.data()) + inAt;
            z.avail_in = uInt(std::min(StreamPiece, In.size() - inAt));
        }
        z.avail_out = uInt(std::min(StreamPiece, Out.size() - size_t(z.next_out - Out.data())));
        err = inflate(&z, Z_NO_FLUSH);
    }
    inflateEnd(&z);
    Require(err == Z_STREAM_END && z.total_out == Out.size(), "zlib's streaming inflate failed");
}

#ifdef TZLIB_HAVE_ISAL
// ISA-L's inflate, zlib header and Adler-32 checked, in pieces of StreamPiece.
void IsalUncompress(const Bytes& In, Bytes& Out)
{
    auto state = std::make_unique<inflate_state>();
    inflate_state& s = *state;
    isal_inflate_init(&s);
    s.crc_flag = ISAL_ZLIB;
    s.next_in = const_cast<uint8_t*>(In.data());
    s.next_out = Out.data();
    int err = ISAL_DECOMP_OK;
    while (err == ISAL_DECOMP_OK && s.block_state != ISAL_BLOCK_FINISH) {
        const size_t inAt = size_t(s.next_in - In.data());
        if (s.avail_in == 0) {
            if (inAt == In.size())
                break;
            s.avail_in = uint32_t(std::min(StreamPiece, In.size() - inAt));
        }
        s.avail_out = uint32_t(std::min(StreamPiece, Out.size() - size_t(s.next_out - Out.data())));
        err = isal_inflate(&s);
    }
    Require(err == ISAL_DECOMP_OK && s.block_state == ISAL_BLOCK_FINISH && s.total_out == Out.size(),
            "ISA-L's inflate failed");
}
#endif

void DecompressBench(benchmark::State& State, const Sample* In)
{
    Guarded(State, [&] {
        TMemoryStream source, dest;
        Filled(source, In->Packed);
        TZLibThreadedDecompressionStream threaded;
        Bytes oneShot(In->Data.size()), direct(In->Data.size());
        int result = 0;
        GapFigures gaps;
        std::vector<std::function<void()>> runs{
            [&] { gaps.Record([&] { result = threaded.Decompress(&source, &dest); }); },
            [&] { OneShotUncompress(In->Packed, oneShot); },
            [&] { LibDeflateUncompress(In->Packed, direct); },
            [&] { ZlibStreamUncompress(In->Packed, direct); },
        };
#ifdef TZLIB_HAVE_ISAL
        runs.push_back([&] { IsalUncompress(In->Packed, direct); });
#endif
        std::vector<std::vector<double>> seconds = TimeInTurn(State, runs, 0);
        Require(result == 0, "Decompress failed: " + std::to_string(result));
        Require(Content(dest) == In->Data, "the threaded decompressor's output differs from the input");
        Require(direct == In->Data, "a decoder's output differs from the input");
        ReportCommon(State, In->Data, &gaps);
        State.counters["ratio"] = MedianRatio(seconds[0], seconds[1]);
        State.counters["libdeflate_ratio"] = MedianRatio(seconds[2], seconds[1]);
        State.counters["zlib_stream_ratio"] = MedianRatio(seconds[3], seconds[1]);
        if (seconds.size() > 4)
            State.counters["isal_ratio"] = MedianRatio(seconds[4], seconds[1]);
        State.counters["source_bytes"] = double(In->Packed.size());
        State.counters["uncompress_MBps"] = double(In->Data.size()) / Median(seconds[1]) / 1e6;
    });
}

// ---------------------------------------------------------------- gaps

void CompressGapsBench(benchmark::State& State, const Sample* In, int Level, int Threads)
{
    Guarded(State, [&] {
        TMemoryStream source, dest;
        Filled(source, In->Data);
        TZLibThreadedCompressionStream threaded(Threads);
        int result = 0;
        GapFigures gaps;
        for (auto _ : State)
            State.SetIterationTime(
                TimeOf([&] { gaps.Record([&] { result = threaded.Compress(&source, &dest, Level); }); }));
        Require(result == 0, "Compress failed: " + std::to_string(result));
        ReportCommon(State, In->Data, &gaps);
        State.counters["threads"] = Threads;
    });
}

// A zlib stream of a sample and its output, for the decompressor's gaps.
struct PackedSample {
    std::string Name;
    const Sample* Original;
    Bytes Packed;
};

void DecompressGapsBench(benchmark::State& State, const PackedSample* In)
{
    Guarded(State, [&] {
        TMemoryStream source, dest;
        Filled(source, In->Packed);
        TZLibThreadedDecompressionStream threaded;
        int result = 0;
        GapFigures gaps;
        for (auto _ : State)
            State.SetIterationTime(
                TimeOf([&] { gaps.Record([&] { result = threaded.Decompress(&source, &dest); }); }));
        Require(result == 0, "Decompress failed: " + std::to_string(result));
        Require(Content(dest) == In->Original->Data,
                "the threaded decompressor's output differs from the input");
        ReportCommon(State, In->Original->Data, &gaps);
        State.counters["source_bytes"] = double(In->Packed.size());
    });
}

// How long a Decompress takes to return once its pump has set FCancel
// (Throw: has raised an exception), and its largest pump gap meanwhile:
// the stop is asked for at the first pump call after a delay that grows
// from one iteration to the next, so that it finds the run at many points.
void DecompressStopBench(benchmark::State& State, const PackedSample* In, bool Throw)
{
    using Clock = std::chrono::steady_clock;
    Guarded(State, [&] {
        TMemoryStream source, dest;
        Filled(source, In->Packed);
        TZLibThreadedDecompressionStream threaded;
        std::vector<double> stopMs, gapMs;
        int iteration = 0;
        for (auto _ : State) {
            const auto delay = std::chrono::microseconds(500 + 1500 * (iteration++ % 12));
            const Clock::time_point start = Clock::now();
            Clock::time_point asked{}, last{};
            double gap = 0;
            SetMessagePump([&] {
                const Clock::time_point now = Clock::now();
                if (asked != Clock::time_point{}) {
                    gap = std::max(gap, std::chrono::duration<double, std::milli>(now - last).count());
                } else if (now - start >= delay) {
                    asked = now;
                    if (Throw)
                        throw std::runtime_error("stop");
                    threaded.FCancel = true;
                }
                last = now;
            });
            int result = 0;
            try {
                result = threaded.Decompress(&source, &dest);
            } catch (const std::runtime_error&) {
                result = ZCancelled;
            }
            const Clock::time_point end = Clock::now();
            SetMessagePump({});
            State.SetIterationTime(std::chrono::duration<double>(end - start).count());
            if (asked == Clock::time_point{})
                continue;  // over before the stop was asked for
            Require(result == ZCancelled, "a stopped Decompress gave " + std::to_string(result));
            stopMs.push_back(std::chrono::duration<double, std::milli>(end - asked).count());
            gapMs.push_back(std::max(gap, std::chrono::duration<double, std::milli>(end - last).count()));
        }
        State.counters["stopped_runs"] = double(stopMs.size());
        if (!stopMs.empty()) {
            State.counters["stop_ms"] = Median(stopMs);
            State.counters["stop_worst_ms"] = *std::max_element(stopMs.begin(), stopMs.end());
            State.counters["stop_gap_worst_ms"] = *std::max_element(gapMs.begin(), gapMs.end());
        }
        State.counters["bytes"] = double(In->Original->Data.size());
        State.counters["source_bytes"] = double(In->Packed.size());
    });
}

// ------------------------------------------------------------- scaling

void ScalingBench(benchmark::State& State, const Sample* In, int Threads)
{
    Guarded(State, [&] {
        CompressFiles files(In->Data);
        TMemoryStream memory, dest;
        Filled(memory, In->Data);
        TZLibThreadedCompressionStream threaded(Threads);
        Bytes oneShot(CompressedCapacity(In->Data.size()));
        int result = 0, fileResult = 0;
        std::vector<std::vector<double>> seconds =
            TimeInTurn(State,
                       {[&] { result = threaded.Compress(&memory, &dest, 3); },
                        [&] { fileResult = files.CompressOurs(threaded); },
                        [&] { RunPigz(files.Source, files.Pigz, Threads); },
                        [&] { OneShotCompress(In->Data, oneShot, 3); }},
                       0);
        Require(result == 0 && fileResult == 0, "Compress failed");
        ReportCommon(State, In->Data, nullptr);
        State.counters["threads"] = Threads;
        State.counters["ours_s"] = Median(seconds[0]);
        State.counters["ours_file_s"] = Median(seconds[1]);
        State.counters["pigz_s"] = Median(seconds[2]);
        State.counters["compress2_s"] = Median(seconds[3]);
    });
}

// ----------------------------------------------------------- wait loop

// One thread per CPU that spins until the object goes.
class Spinners {
public:
    // Niceness: added to each spinner's (0 leaves them at the caller's).
    Spinners(int Count, int Niceness)
    {
        for (int i = 0; i < Count; ++i)
            FThreads.emplace_back([this, Niceness] {
                if (Niceness > 0)
                    ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), Niceness);
                while (!FStop.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~Spinners()
    {
        FStop = true;
        for (std::thread& thread : FThreads)
            thread.join();
    }
    Spinners(const Spinners&) = delete;
    Spinners& operator=(const Spinners&) = delete;

private:
    std::atomic<bool> FStop{false};
    std::vector<std::thread> FThreads;
};

// The loop beside Spinning threads that spin at Niceness.
void WaitLoopBench(benchmark::State& State, int Spinning, int Niceness, double Seconds)
{
    Guarded(State, [&] {
        GapFigures gaps;
        for (auto _ : State) {
            Spinners spinners(Spinning, Niceness);
            PumpGaps pump;
            State.SetIterationTime(TimeOf([&] {
                auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
                while (std::chrono::steady_clock::now() < end) {
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                    pump.Mark();
                }
            }));
            gaps.Add(pump);
        }
        State.counters["gap_ms"] = Median(gaps.WallMs);
        State.counters["gap_oncpu_ms"] = Median(gaps.OnCpuMs);
        State.counters["gap_cpu_ms"] = Median(gaps.CpuMs);
        State.counters["threads"] = Spinning;
        State.counters["niceness"] = Niceness;
    });
}

// -------------------------------------------------------------- memory

void PeakMemoryBench(benchmark::State& State, uint64_t Size, int Threads)
{
    Guarded(State, [&] {
        for (auto _ : State) {
            std::map<std::string, double> probe;
            State.SetIterationTime(TimeOf([&] {
                probe = RunKeyValues("'" TZPERF_PROBE "' threaded " + std::to_string(Size) + " " +
                                         std::to_string(Threads),
                                     "peak_kib");
            }));
            Require(probe["source_bytes"] == double(Size), "the probe's source has the wrong size");
            double peak = probe["peak_kib"] * 1024;
            State.counters["peak_MiB"] = peak / MiB;
            State.counters["baseline_MiB"] = probe["baseline_kib"] * 1024 / MiB;
            State.counters["overhead_MiB"] = (peak - probe["source_bytes"] - probe["dest_bytes"]) / MiB;
            State.counters["threads"] = Threads;
            State.counters["bytes"] = double(Size);
        }
    });
}

// The probe's figures for a threaded Decompress of Size bytes of output
// from a stream at Level into a TMemoryStream (Plain) or a stream of a
// class derived from it.
void DecompressMemoryBench(benchmark::State& State, uint64_t Size, bool Plain, int Level)
{
    Guarded(State, [&] {
        for (auto _ : State) {
            std::map<std::string, double> probe;
            State.SetIterationTime(TimeOf([&] {
                probe = RunKeyValues("'" TZPERF_PROBE "' threaded-decompress " + std::to_string(Size) +
                                         (Plain ? " plain " : " derived ") + std::to_string(Level),
                                     "peak_kib");
            }));
            Require(probe["dest_bytes"] == double(Size), "the probe's output has the wrong size");
            // The baseline holds Source already; what the run adds beyond Dest.
            const double added = (probe["peak_kib"] - probe["baseline_kib"]) * 1024;
            State.counters["peak_MiB"] = probe["peak_kib"] * 1024 / MiB;
            State.counters["source_MiB"] = probe["source_bytes"] / MiB;
            State.counters["overhead_MiB"] = (added - probe["dest_bytes"]) / MiB;
            State.counters["bytes"] = double(Size);
        }
    });
}

// ---------------------------------------------------------- registering

int UsableCpus()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return int(std::max(1u, std::thread::hardware_concurrency()));
    return CPU_COUNT(&set);
}

benchmark::internal::Benchmark* Timed(benchmark::internal::Benchmark* Bench, int Iterations)
{
    return Bench->UseManualTime()->Iterations(Iterations)->Unit(benchmark::kMillisecond);
}

std::string Threads(int Count)
{
    return "/threads:" + std::to_string(Count);
}

void RegisterGapBenchmarks(const std::vector<const Sample*>& Outputs, int Cpus, bool Smoke)
{
    static std::deque<PackedSample> streams;
    std::vector<int> threadCounts{1, 2, Cpus};
    threadCounts.erase(std::unique(threadCounts.begin(), threadCounts.end()), threadCounts.end());
    const int runs = Smoke ? 1 : 5;
    const Sample* compressed = Outputs[Outputs.size() / 2];
    for (int level : {1, 3, 9})
        for (int threads : threadCounts)
            Timed(benchmark::RegisterBenchmark(("Threaded/Gaps/Compress/L" + std::to_string(level) + "/" +
                                                compressed->Name + Threads(threads))
                                                   .c_str(),
                                               CompressGapsBench, compressed, level, threads),
                  runs);
    for (const Sample* output : Outputs)
        for (int level : {0, 1, 9}) {
            std::string kind = level == 0 ? "stored" : "L" + std::to_string(level);
            streams.push_back({kind + "/" + output->Name, output, Packed(output->Data, level)});
            Timed(benchmark::RegisterBenchmark(("Threaded/Gaps/Decompress/" + streams.back().Name).c_str(),
                                               DecompressGapsBench, &streams.back()),
                  runs);
            for (bool exception : {false, true})
                Timed(benchmark::RegisterBenchmark(("Threaded/Stop/Decompress/" +
                                                    std::string(exception ? "exception/" : "cancel/") +
                                                    streams.back().Name)
                                                       .c_str(),
                                                   DecompressStopBench, &streams.back(), exception),
                      Smoke ? 1 : 24);
        }
}

}  // namespace

void RegisterThreadedBenchmarks(const PerfOptions& Options)
{
    const int cpus = UsableCpus();
    const bool smoke = Options.Smoke;
    // Above the threaded decompressor's 64 MiB limit for one whole call.
    const size_t large = smoke ? 3 * MiB : 96 * MiB;
    Bytes real = RealData(large);
    const Sample* all = AddSample("real-" + SizeName(large), real);
    std::vector<const Sample*> small;
    for (size_t size :
         smoke ? std::vector<size_t>{256 * KiB} : std::vector<size_t>{4 * MiB, 16 * MiB, 32 * MiB, 60 * MiB})
        small.push_back(
            AddSample("real-" + SizeName(size), Bytes(real.begin(), real.begin() + ptrdiff_t(size))));
    std::string corpora = Options.Corpora + "/large-canterbury";
    if (!smoke && Options.Files.empty())
        for (const std::string& file : FilesUnder(corpora))
            small.push_back(AddSample(fs::relative(file, Options.Corpora).generic_string(), ReadBytes(file)));

    int runs = smoke ? 1 : 7;
    Timed(benchmark::RegisterBenchmark(("Threaded/Compress/L3/" + all->Name + Threads(cpus)).c_str(),
                                       CompressBench, all, cpus),
          runs);
    for (int level : {3, 6})
        Timed(benchmark::RegisterBenchmark(
                  ("Threaded/FileToFile/L" + std::to_string(level) + "/" + all->Name + Threads(cpus)).c_str(),
                  FileToFileBench, all, level, cpus),
              runs);
    for (const Sample* in : small)
        Timed(benchmark::RegisterBenchmark(("Threaded/Decompress/" + in->Name).c_str(), DecompressBench, in),
              smoke ? 1 : 9);
    Timed(benchmark::RegisterBenchmark(("Threaded/Decompress/" + all->Name).c_str(), DecompressBench, all),
          runs);

    // The level table: the real data and the large corpus files, the files
    // its levels were chosen on (BlockLevel in codec/DeflateSplice.cpp).
    std::vector<const Sample*> levelInputs{all};
    for (const Sample* in : small)
        if (in->Name.rfind("real-", 0) != 0)
            levelInputs.push_back(in);
    std::string levelName = all->Name + (levelInputs.size() > 1 ? "+corpus" : "");
    for (int level = 1; level <= 9; ++level)
        Timed(benchmark::RegisterBenchmark(
                  ("Threaded/Levels/L" + std::to_string(level) + "/" + levelName + Threads(cpus)).c_str(),
                  LevelBench, levelInputs, level, cpus),
              smoke ? 1 : 5);

    const Sample* scaling =
        smoke ? small.front()
              : AddSample("real-32MiB", Bytes(real.begin(), real.begin() + ptrdiff_t(32 * MiB)));
    const Sample* tiny = AddSample("real-" + SizeName(smoke ? 64 * KiB : MiB),
                                   Bytes(real.begin(), real.begin() + ptrdiff_t(smoke ? 64 * KiB : MiB)));
    RegisterGapBenchmarks({tiny, scaling, all}, cpus, smoke);
    for (int threads = 1; threads <= cpus; ++threads)
        Timed(benchmark::RegisterBenchmark(("Threaded/Scaling" + Threads(threads)).c_str(), ScalingBench,
                                           scaling, threads),
              smoke ? 1 : 3);

    // The workers run at nice 10.
    for (auto [name, spinning, niceness] :
         {std::tuple{"idle", 0, 0}, std::tuple{"busy", cpus, 0}, std::tuple{"busy-nice10", cpus, 10},
          std::tuple{"busy-nice19", cpus, 19}})
        Timed(benchmark::RegisterBenchmark(("Threaded/WaitLoop/" + std::string(name)).c_str(), WaitLoopBench,
                                           spinning, niceness, smoke ? 0.01 : 0.3),
              smoke ? 1 : 9);

    uint64_t peakSize = smoke ? 16 * MiB : GiB;
    Timed(benchmark::RegisterBenchmark(("Threaded/Memory/" + SizeName(peakSize) + Threads(cpus)).c_str(),
                                       PeakMemoryBench, peakSize, cpus),
          1);
    // An output the size of the large real one; from a source under the
    // whole-read limit (level 3) and from one over it (stored).
    const uint64_t output = smoke ? 16 * MiB : 107 * MiB;
    for (int level : {3, 0})
        for (bool plain : {true, false})
            Timed(benchmark::RegisterBenchmark(("Threaded/Memory/Decompress/" +
                                                std::string(level == 0 ? "stored/" : "L3/") +
                                                SizeName(output) + (plain ? "/plain" : "/derived"))
                                                   .c_str(),
                                               DecompressMemoryBench, output, plain, level),
                  1);
}

// tzcompress: compresses a file into a zlib stream, or restores one with -d,
// showing in the terminal how much of the input the codec has consumed.
//
//   tzcompress [-0..-9] INPUT OUTPUT    compress (level 6 unless given)
//   tzcompress -d INPUT OUTPUT          restore
//
// The output is written to OUTPUT.part and renamed to OUTPUT only when the
// run succeeds, so a failed or interrupted run (Ctrl-C) leaves no OUTPUT and
// an existing OUTPUT untouched.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "TZLIB.h"

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

void OnInterrupt(int)
{
    gInterrupted = 1;
}

struct Options {
    bool Restore = false;
    int Level = 6;
    std::string Input;
    std::string Output;
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    int next = 1;
    if (next < argc && argv[next][0] == '-' && argv[next][1] != '\0' && argv[next][2] == '\0') {
        char flag = argv[next][1];
        if (flag == 'd')
            options.Restore = true;
        else if (flag >= '0' && flag <= '9')
            options.Level = flag - '0';
        else
            return false;
        ++next;
    }
    if (argc - next != 2)
        return false;
    options.Input = argv[next];
    options.Output = argv[next + 1];
    return true;
}

// Clears the pump hook when the run is over, however it ends.
struct PumpGuard {
    ~PumpGuard() { SetMessagePump(nullptr); }
};

// Runs Run() with a pump hook that shows Codec's progress whenever the
// percentage changes and passes a Ctrl-C on to the run as FCancel.
template <class Codec, class Run>
int RunWithProgress(Codec& codec, const std::string& label, Run run)
{
    int shown = -1;
    SetMessagePump([&] {
        if (gInterrupted)
            codec.FCancel = true;
        int percent = codec.GetProgress();
        if (percent != shown) {
            shown = percent;
            std::fprintf(stderr, "\r%s: %3d%%", label.c_str(), percent);
        }
    });
    PumpGuard guard;
    int result = run();
    std::fputc('\n', stderr);
    return result;
}

int Convert(const Options& options, TStream& source, TStream& dest)
{
    if (options.Restore) {
        TZLibDecompressionStream codec;
        return RunWithProgress(codec, "restoring " + options.Input,
                               [&] { return codec.Decompress(&source, &dest); });
    }
    TZLibCompressionStream codec;
    return RunWithProgress(codec, "compressing " + options.Input,
                           [&] { return codec.Compress(&source, &dest, options.Level); });
}

std::string ResultText(int result)
{
    switch (result) {
    case ZCancelled: return "interrupted";
    case Z_DATA_ERROR: return "not a zlib stream, or a damaged one";
    case Z_BUF_ERROR: return "the zlib stream is cut short";
    default: return zError(result);
    }
}

// The OUTPUT.part file, removed unless Keep() renamed it to its final name.
class PartFile {
public:
    explicit PartFile(std::string Final) : FFinal(std::move(Final)), FPath(FFinal + ".part") {}
    ~PartFile()
    {
        if (!FKept)
            std::remove(FPath.c_str());
    }
    const std::string& Path() const { return FPath; }
    bool Keep()
    {
        FKept = std::rename(FPath.c_str(), FFinal.c_str()) == 0;
        return FKept;
    }

private:
    std::string FFinal;
    std::string FPath;
    bool FKept = false;
};

int Run(const Options& options)
{
    PartFile part(options.Output);
    int64_t inSize = 0, outSize = 0;
    {
        TFileStream source(options.Input, fmOpenRead);
        TFileStream dest(part.Path(), fmCreate);
        int result = Convert(options, source, dest);
        if (result != 0) {
            std::fprintf(stderr, "tzcompress: %s: %s\n", options.Input.c_str(), ResultText(result).c_str());
            return 1;
        }
        inSize = source.Size();
        outSize = dest.Size();
    }
    if (!part.Keep()) {
        std::fprintf(stderr, "tzcompress: cannot rename %s to %s: %s\n", part.Path().c_str(),
                     options.Output.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("%s: %lld -> %lld bytes\n", options.Output.c_str(), static_cast<long long>(inSize),
                static_cast<long long>(outSize));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: tzcompress [-0..-9] INPUT OUTPUT\n"
                             "       tzcompress -d INPUT OUTPUT\n");
        return 2;
    }
    std::signal(SIGINT, OnInterrupt);
    try {
        return Run(options);
    } catch (const Exception& error) {
        std::fprintf(stderr, "tzcompress: %s\n", error.what());
        return 1;
    }
}

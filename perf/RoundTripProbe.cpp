// tzperf_probe: one "Start" round trip as the bench does it, in the current
// folder (raw.dat in; Ziped.dat and UnZiped.dat out), then prints its peak
// resident memory as "key=value" lines for tzperf. A process of its own per
// measurement, so that nothing else has touched its memory.
//
// tzperf_probe threaded SIZE THREADS: instead compresses SIZE bytes of
// generated text from one memory stream into another with the threaded
// compressor at level 3 on THREADS workers, and prints the peak and the
// sizes of both streams.
//
// tzperf_probe threaded-decompress SIZE DEST [LEVEL]: instead decompresses a
// zlib stream (LEVEL 3 if not given; 0 stored, a source as large as its
// output) of SIZE bytes of generated text from one memory stream
// into another with the threaded decompressor, DEST "plain" a TMemoryStream
// or "derived" one of a class derived from it (which takes its output in
// pieces), and prints the peak from the start of the run on (the making of
// the stream before it reset) and the sizes of both streams.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "Generated.h"
#include "TZLIB.h"

namespace {

// VmHWM of /proc/self/status: the peak resident set so far, in KiB.
long PeakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

int ThreadedCompress(int64_t Size, int Threads)
{
    long baseline = PeakKiB();
    TMemoryStream source, dest;
    tztest::TGeneratedStream generated(Size);
    source.CopyFrom(&generated, 0);
    TZLibThreadedCompressionStream compressor(Threads);
    int result = compressor.Compress(&source, &dest, 3);
    std::cout << "baseline_kib=" << baseline << "\npeak_kib=" << PeakKiB()
              << "\nsource_bytes=" << source.Size() << "\ndest_bytes=" << dest.Size() << "\nresult=" << result
              << "\n";
    return result == 0 ? 0 : 1;
}

// Restarts VmHWM from the resident set now; false where the kernel cannot.
bool ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

class DerivedStream : public TMemoryStream {};

// A zlib stream of Size bytes of generated text at Level (0 to 9).
bool Pack(int64_t Size, int Level, TMemoryStream& Packed)
{
    TMemoryStream source;
    tztest::TGeneratedStream generated(Size);
    source.CopyFrom(&generated, 0);
    if (Level > 0) {
        TZLibThreadedCompressionStream compressor;
        return compressor.Compress(&source, &Packed, Level) == 0;
    }
    uLongf packedSize = compressBound(uLong(Size));
    Packed.SetSize(int64_t(packedSize));
    const int result = compress2(static_cast<Bytef*>(Packed.Memory()), &packedSize,
                                 static_cast<const Bytef*>(source.Memory()), uLong(Size), 0);
    Packed.SetSize(int64_t(packedSize));
    return result == Z_OK;
}

int ThreadedDecompress(int64_t Size, bool Plain, int Level)
{
    auto packed = std::make_unique<TMemoryStream>();
    if (!Pack(Size, Level, *packed))
        return 1;
    std::unique_ptr<TMemoryStream> dest =
        Plain ? std::make_unique<TMemoryStream>() : std::make_unique<DerivedStream>();
    TZLibThreadedDecompressionStream decompressor;
    if (!ResetPeak())
        return 1;
    long baseline = PeakKiB();
    int result = decompressor.Decompress(packed.get(), dest.get());
    std::cout << "baseline_kib=" << baseline << "\npeak_kib=" << PeakKiB()
              << "\nsource_bytes=" << packed->Size() << "\ndest_bytes=" << dest->Size()
              << "\nresult=" << result << "\n";
    return result == 0 && dest->Size() == Size ? 0 : 1;
}

int RoundTrip()
{
    long baseline = PeakKiB();
    auto source = std::make_unique<TMemoryStream>();
    source->LoadFromFile("raw.dat");
    if (source->Size() == 0)
        return 1;
    auto dest = std::make_unique<TMemoryStream>();
    auto compressor = std::make_unique<TZLibCompressionStream>();
    auto decompressor = std::make_unique<TZLibDecompressionStream>();
    int packed = compressor->Compress(source.get(), dest.get(), 3);
    dest->SaveToFile("Ziped.dat");
    source->Clear();
    int restored = decompressor->Decompress(dest.get(), source.get());
    source->SaveToFile("UnZiped.dat");
    std::cout << "baseline_kib=" << baseline << "\npeak_kib=" << PeakKiB() << "\ncompress_result=" << packed
              << "\ndecompress_result=" << restored << "\n";
    return packed == 0 && restored == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 4 && std::strcmp(argv[1], "threaded") == 0)
            return ThreadedCompress(std::atoll(argv[2]), std::atoi(argv[3]));
        if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "threaded-decompress") == 0)
            return ThreadedDecompress(std::atoll(argv[2]), std::strcmp(argv[3], "plain") == 0,
                                      argc == 5 ? std::atoi(argv[4]) : 3);
        return RoundTrip();
    } catch (const std::exception& e) {
        std::cerr << "tzperf_probe: " << e.what() << "\n";
        return 1;
    }
}

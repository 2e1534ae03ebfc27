// Compresses and restores a stream through the installed TZLib package and
// checks that the bytes come back and that the pump hook was called, and
// that an exception the library throws is caught here by its type; then the
// same through the threaded classes.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <TZLIB.h>

namespace {
// Whether opening a missing file raises EFOpenError, caught by its type.
bool CatchesOpenError()
{
    try {
        TFileStream missing("/nonexistent/tzlib-consumer.dat", fmOpenRead);
    } catch (const EFOpenError& error) {
        return std::strstr(error.what(), "Cannot open file") != nullptr;
    } catch (...) {
    }
    return false;
}

bool Same(TMemoryStream& a, TMemoryStream& b)
{
    return a.Size() == b.Size() && std::memcmp(a.Memory(), b.Memory(), a.Size()) == 0;
}

// Random hexadecimal digits, which compress to about half: a source of
// some MiB, which a build with ISA-L decodes with it.
void FillHex(TMemoryStream& Stream, int Size)
{
    uint32_t state = 12345;
    for (int i = 0; i < Size; ++i) {
        state = state * 1664525u + 1013904223u;
        char digit = "0123456789abcdef"[state >> 28];
        Stream.WriteBuffer(&digit, 1);
    }
}

// Whether the threaded classes restore Original: 0 when they do.
int ThreadedRoundTrip(TMemoryStream& original)
{
    TMemoryStream packed, restored;
    TZLibThreadedCompressionStream compressor(2);
    TZLibThreadedDecompressionStream decompressor;
    int packResult = compressor.Compress(&original, &packed, 6);
    int unpackResult = decompressor.Decompress(&packed, &restored);
    std::printf("threaded (%s): %lld -> %lld bytes, results %d/%d, %s\n", decompressor.GetEngines(),
                static_cast<long long>(original.Size()), static_cast<long long>(packed.Size()), packResult,
                unpackResult, Same(original, restored) ? "restored" : "NOT restored");
    return packResult == 0 && unpackResult == 0 && Same(original, restored) ? 0 : 1;
}
}  // namespace

int main()
{
    TMemoryStream original;
    for (int i = 0; i < 200000; ++i) {
        char line[32];
        int n = std::snprintf(line, sizeof line, "line %d\n", i * 7919 % 100003);
        original.WriteBuffer(line, n);
    }

    int pumps = 0;
    SetMessagePump([&pumps] { ++pumps; });

    TMemoryStream packed, restored;
    TZLibCompressionStream compressor;
    TZLibDecompressionStream decompressor;
    int packResult = compressor.Compress(&original, &packed, 6);
    int unpackResult = decompressor.Decompress(&packed, &restored);
    SetMessagePump(nullptr);

    bool same = Same(original, restored);
    bool caught = CatchesOpenError();
    std::printf("zlib %s: %lld -> %lld bytes, results %d/%d, %d pump calls, %s, EFOpenError %s\n",
                compressor.GetVersion(), static_cast<long long>(original.Size()),
                static_cast<long long>(packed.Size()), packResult, unpackResult, pumps,
                same ? "restored" : "NOT restored", caught ? "caught" : "NOT caught");
    TMemoryStream hex;
    FillHex(hex, 8 << 20);
    int threaded = ThreadedRoundTrip(original) | ThreadedRoundTrip(hex);
    return packResult == 0 && unpackResult == 0 && same && pumps > 0 && caught && threaded == 0 ? 0 : 1;
}

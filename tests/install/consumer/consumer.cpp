// Compresses and restores a stream through the installed TZLib package and
// checks that the bytes come back and that the pump hook was called, and
// that an exception the library throws is caught here by its type.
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

    bool same = restored.Size() == original.Size() &&
                std::memcmp(restored.Memory(), original.Memory(), original.Size()) == 0;
    bool caught = CatchesOpenError();
    std::printf("zlib %s: %lld -> %lld bytes, results %d/%d, %d pump calls, %s, EFOpenError %s\n",
                compressor.GetVersion(), static_cast<long long>(original.Size()),
                static_cast<long long>(packed.Size()), packResult, unpackResult, pumps,
                same ? "restored" : "NOT restored", caught ? "caught" : "NOT caught");
    return packResult == 0 && unpackResult == 0 && same && pumps > 0 && caught ? 0 : 1;
}

// The threaded Decompress of arbitrary bytes against zlib's own inflate:
// the same result code and, on success, the same output, whether the source
// is decoded whole (libdeflate, or ISA-L forced, with zlib behind both for
// every refusal) or streamed in short reads (through ISA-L where the
// library has it, and through zlib forced). A destination that cannot hold
// a stream's output must make the run throw its EOutOfMemory unchanged.
#include "Engines.h"
#include "FuzzSupport.h"

#include <algorithm>

namespace {

using namespace fuzz;
using tztest::CappedStream;

constexpr int64_t OutputCap = 1 << 18;

// Short reads, and a size beyond the whole-buffer limit: Decompress streams.
class StreamedSource : public ShortReadStream {
public:
    using ShortReadStream::ShortReadStream;
    int64_t Size() override { return int64_t(1) << 40; }
};

void CheckRun(TMemoryStream& Source, const Inflated& Expected)
{
    TMemoryStream dest;
    dest.Write("stale", 5);  // must not survive a failed run
    TZLibThreadedDecompressionStream decompressor;
    const int result = decompressor.Decompress(&Source, &dest);
    RequireZlibsVerdict(Source, dest, result, Expected);
}

void CheckCapped(TMemoryStream& Source, const Inflated& Expected)
{
    CappedStream dest(OutputCap);
    TZLibThreadedDecompressionStream decompressor;
    try {
        const int result = decompressor.Decompress(&Source, &dest);
        Require(result != Z_OK, "more output than the destination can hold");
        Require(result == Expected.Result, "result differs from zlib's inflate");
    } catch (const EOutOfMemory& e) {
        Require(e.Message() == "Out of memory while expanding memory stream", "message changed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const Inflated expected = ReferenceInflate(Data, Size);

    TMemoryStream whole;
    Fill(whole, Data, Size);
    CheckRun(whole, expected);
    if (tztest::EngineBuiltIn(tztest::Engine::Isal)) {
        tztest::EngineScope isal(tztest::Engine::Isal);
        CheckRun(whole, expected);
    }

    // The read sizes come from the input's last bytes, so that they vary
    // with it but leave the stream's header alone.
    const size_t tail = std::min<size_t>(Size, 32);
    StreamedSource pieces(std::string(Data + Size - tail, Data + Size));
    Fill(pieces, Data, Size);
    CheckRun(pieces, expected);
    {
        tztest::EngineScope zlib(tztest::Engine::Zlib);
        CheckRun(pieces, expected);
    }

    if (expected.Output.size() > size_t(OutputCap) || expected.Result != Z_OK)
        CheckCapped(whole, expected);
    return 0;
}

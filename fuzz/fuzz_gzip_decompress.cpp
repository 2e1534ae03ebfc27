// Gzip decoding of arbitrary bytes against zlib's own inflate, member by
// member: both decompressors, told the framing (TZFormat::Gzip) or
// detecting it, must give zlib's result code and, on success, its output,
// whether the source is read whole (and, threaded, with ISA-L forced) or in
// short reads of a source too large to read whole (and, threaded, with
// zlib forced); a failed run leaves Dest empty.
#include "Engines.h"
#include "FuzzSupport.h"
#include "Gzip.h"

#include <algorithm>

namespace {

using namespace fuzz;
using tztest::Family;

// Short reads, and a size beyond the whole-buffer limit: Decompress streams.
class StreamedSource : public ShortReadStream {
public:
    using ShortReadStream::ShortReadStream;
    int64_t Size() override { return int64_t(1) << 40; }
};

// zlib's verdict for the framing: Detect takes a gzip file where the magic
// bytes begin the source, else a zlib stream.
Inflated Reference(const std::string& Bytes, TZFormat Format)
{
    const bool gzip =
        Format == TZFormat::Gzip || (Bytes.size() >= 2 && Bytes[0] == '\x1f' && Bytes[1] == '\x8b');
    return gzip ? tztest::GzipInflate(Bytes) : tztest::ZlibInflate(Bytes);
}

void CheckRun(Family Of, TMemoryStream& Source, TZFormat Format, const Inflated& Expected)
{
    TMemoryStream dest;
    dest.Write("stale", 5);  // must not survive a failed run
    const int result = tztest::DecompressAs(Of, &Source, &dest, Format);
    RequireZlibsVerdict(Source, dest, result, Expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::string bytes(Data, Data + Size);
    TMemoryStream whole;
    Fill(whole, Data, Size);
    // The read sizes come from the input's last bytes, so that they vary
    // with it but leave the header alone.
    const size_t tail = std::min<size_t>(Size, 32);
    StreamedSource pieces(std::string(Data + Size - tail, Data + Size));
    Fill(pieces, Data, Size);

    for (TZFormat format : {TZFormat::Gzip, TZFormat::Detect}) {
        const Inflated expected = Reference(bytes, format);
        CheckRun(Family::Stepped, whole, format, expected);
        CheckRun(Family::Threaded, whole, format, expected);
        CheckRun(Family::Stepped, pieces, format, expected);
        CheckRun(Family::Threaded, pieces, format, expected);
        if (tztest::EngineBuiltIn(tztest::Engine::Isal)) {
            tztest::EngineScope isal(tztest::Engine::Isal);
            CheckRun(Family::Threaded, whole, format, expected);
        }
        tztest::EngineScope zlib(tztest::Engine::Zlib);
        CheckRun(Family::Threaded, pieces, format, expected);
    }
    return 0;
}

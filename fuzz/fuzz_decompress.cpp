// Decompress of arbitrary bytes, read whole and in short reads, must give
// what zlib's own inflate gives: the same result code, the same output on
// success, an empty destination on failure. Output is capped: past the cap
// the destination runs out of memory, and that exception must pass through
// with zlib's state ended. A stream cut short may fail before it reaches
// the cap where zlib goes past it: once its input is used up, a run gives up
// after the first round of its finish loop, while zlib still owes output.
#include "FuzzSupport.h"
#include "ZlibProbes.h"

#include <algorithm>

namespace {

using namespace fuzz;
using tztest::CappedStream;
using tztest::ProbedDecompressor;

constexpr int64_t OutputCap = 2 * ZGrowDelta;  // a multiple of the growth step

void CheckRun(TMemoryStream& Source, const Inflated& Expected)
{
    CappedStream dest(OutputCap);
    dest.Write("stale", 5);  // must not survive a failed run
    ProbedDecompressor decompressor;
    int result;
    try {
        result = decompressor.Decompress(&Source, &dest);
    } catch (const EOutOfMemory& e) {
        Require(Expected.OverLimit, "out of memory below the cap");
        Require(e.Message() == "Out of memory while expanding memory stream", "message changed");
        Require(decompressor.StateEnded(), "zlib's state not ended by the exception");
        return;
    }
    Require(decompressor.StateEnded(), "zlib's state not ended");
    Require(Source.Position() == 0, "source not rewound");
    if (result == Z_OK) {
        Require(!Expected.OverLimit, "more output than the cap allows");
        Require(Expected.Result == Z_OK, "success where zlib's inflate fails");
        Require(Content(dest) == Expected.Output, "output differs from zlib's inflate");
        Require(dest.Position() == 0, "destination not rewound");
        return;
    }
    Require(dest.Size() == 0, "destination not empty after a failure");
    if (Expected.OverLimit) {
        Require(result == Z_BUF_ERROR, "failed below the cap, and not as cut short");
    } else {
        Require(Expected.Result != Z_OK, "failure where zlib's inflate succeeds");
        Require(result == Expected.Result, "result differs from zlib's inflate");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    Inflated expected = ReferenceInflate(Data, Size, OutputCap);

    TMemoryStream whole;
    Fill(whole, Data, Size);
    CheckRun(whole, expected);

    // The read sizes come from the input's last bytes, so that they vary
    // with it but leave the stream's header alone.
    size_t tail = std::min<size_t>(Size, 32);
    ShortReadStream pieces(std::string(Data + Size - tail, Data + Size));
    Fill(pieces, Data, Size);
    CheckRun(pieces, expected);
    return 0;
}

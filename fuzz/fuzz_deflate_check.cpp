// The threaded decompressor's structure check (DeflateCheck.h, through
// StructureCheck.h) against zlib's raw inflate (inflateInit2 with -15) on
// arbitrary deflate data, with no threads, streams or output of its own:
// the check passes exactly where zlib's inflate ends the data without an
// error, and then takes up the same bytes, whether it is walked in the
// decompressor's steps or in short ones that stop it at any code, and
// whether it has the data whole or in pieces.
#include "FuzzSupport.h"
#include "StructureCheck.h"

namespace {

// Data that makes more output than this is left alone: zlib's inflate would
// spend most of the run making it, and the check has been on its fast path
// (after 32 KiB of output) for 16 KiB by then.
constexpr size_t OutputCap = 48 << 10;

// The decompressor's step (CheckStep in TZLibThreadedDecompress.cpp), or
// one of 1 to 128 codes, as the data chooses.
size_t StepFor(const uint8_t* Data, size_t Size)
{
    const uint8_t choice = Size > 0 ? Data[Size / 2] : 0;
    return choice < 128 ? size_t(16) << 10 : 1 + choice % 128u;
}

// 0 for the data whole, or pieces of 1 to 4096 bytes, as the data chooses.
size_t PieceFor(const uint8_t* Data, size_t Size)
{
    const uint8_t choice = Size > 0 ? Data[Size - 1] : 0;
    return choice < 128 ? 0 : size_t(1) << (choice % 13u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    static tztest::RawInflater zlib;
    const fuzz::Inflated expected = zlib.Run(Data, Size, OutputCap);
    if (expected.OverLimit)
        return 0;
    size_t taken = 0;
    const size_t step = StepFor(Data, Size);
    const size_t piece = PieceFor(Data, Size);
    const bool passed = piece == 0 ? tztest::StructureCheckPasses(Data, Size, step, taken)
                                   : tztest::StructureCheckPassesInPieces(Data, Size, step, piece, taken);
    fuzz::Require(passed || expected.Result != Z_OK, "the check refuses data that zlib's inflate takes");
    fuzz::Require(!passed || expected.Result == Z_OK, "the check passes data that zlib's inflate refuses");
    fuzz::Require(!passed || taken == expected.Used, "the check takes up other bytes than zlib's inflate");
    return 0;
}

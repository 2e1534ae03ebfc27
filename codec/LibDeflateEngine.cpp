// libdeflate decodes a whole source in one call, much faster than zlib's
// inflate; the call cannot stop halfway, which is why the run keeps it to
// sources whose call ends soon. Without libdeflate (TZLIB_HAVE_LIBDEFLATE
// unset) every source is too large for it, and goes on to the next engine.
#include "DecodeEngines.h"
#include "GzipFraming.h"

namespace tzdecode {

#ifndef TZLIB_HAVE_LIBDEFLATE

const bool LibDeflateBuiltIn = false;

Outcome DecodeWithLibDeflate(EngineRun&, const Piece&, int64_t, bool)
{
    return Outcome::TooLarge;
}

#else

}  // namespace tzdecode

#include <libdeflate.h>

#include <algorithm>

namespace tzdecode {

const bool LibDeflateBuiltIn = true;

namespace {

// The most that one byte of deflate data can expand to (258 bytes in a
// 2-bit code, plus the end of the block).
constexpr int64_t MostExpansion = 1032;

class LibDeflate {
public:
    LibDeflate() : FD(libdeflate_alloc_decompressor()) {}
    ~LibDeflate()
    {
        if (FD)
            libdeflate_free_decompressor(FD);
    }
    LibDeflate(const LibDeflate&) = delete;
    LibDeflate& operator=(const LibDeflate&) = delete;

    libdeflate_decompressor* Get() const { return FD; }

private:
    libdeflate_decompressor* FD;
};

}  // namespace

Outcome DecodeWithLibDeflate(EngineRun& Run, const Piece& Whole, int64_t MostOutput, bool Gzip)
{
    LibDeflate d;
    if (d.Get() == nullptr)
        return Outcome::Refused;
    const int64_t most = std::min<int64_t>(MostOutput, int64_t(Whole.Size) * MostExpansion + 64);
    Piece out = Piece::In(Run.WholeOut, size_t(most));
    if (!out)
        return Outcome::Refused;  // the streaming decoder needs far less
    Run.WholeOutUsed = Run.WholeOutUsed || !out.Owned;
    size_t used = 0, made = 0;
    Run.Channel.SetDecodingWhole(true);
    const libdeflate_result decoded =
        Gzip ? libdeflate_gzip_decompress_ex(d.Get(), Whole.Data, Whole.Size, out.Data, out.Capacity, &used,
                                             &made)
             : libdeflate_zlib_decompress_ex(d.Get(), Whole.Data, Whole.Size, out.Data, out.Capacity, &used,
                                             &made);
    // libdeflate reads one gzip member; the next one is zlib's to read.
    const bool another = Gzip && Whole.Size - std::min(used, Whole.Size) >= 2 &&
                         Whole.Data[used] == tzgzip::Magic1 && Whole.Data[used + 1] == tzgzip::Magic2;
    if (decoded != LIBDEFLATE_SUCCESS || used < ZlibHeaderSize + ZlibTrailerSize || another) {
        Run.Channel.SetDecodingWhole(false);  // nothing for the check to judge
        return decoded == LIBDEFLATE_INSUFFICIENT_SPACE ? Outcome::TooLarge : Outcome::Refused;
    }
    out.Size = made;
    out.WholeTaken = used;
    Run.Source.SetConsumed(used);
    return Run.Offer(std::move(out));
}

#endif

}  // namespace tzdecode

// ISA-L's inflate, nearly as fast as libdeflate, decodes in steps that see
// a stop: the run's engine for whole sources whose libdeflate call would
// keep a cancel waiting, and for streamed sources. It reads ahead of the
// deflate data into its bit buffer, from where the trailer is taken.
// Without ISA-L (TZLIB_HAVE_ISAL unset) it refuses every stream.
#ifdef TZLIB_HAVE_LIBDEFLATE
#include <libdeflate.h>
#define TZLIB_LIBDEFLATE_NAME "libdeflate " LIBDEFLATE_VERSION_STRING ", "
#else
#define TZLIB_LIBDEFLATE_NAME ""
#endif
#ifdef TZLIB_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <memory>

#include "DecodeEngines.h"
#include "GzipFraming.h"

namespace tzdecode {

#ifdef TZLIB_HAVE_ISAL

const bool IsalBuiltIn = true;

const char* EngineVersions()
{
    return TZLIB_LIBDEFLATE_NAME "ISA-L " TZLIB_ISAL_VERSION ", zlib " ZLIB_VERSION;
}

namespace {

// The first output buffer: WholeOut grown in place where Dest takes it as
// it is, else a piece of output. Data null when memory is short.
Piece FirstOutput(EngineRun& Run)
{
    if (!Run.IntoBlock) {
        Piece out = Run.Channel.NewOutput();
        out.Summed = true;
        return out;
    }
    const size_t guess = Run.Channel.Whole() ? Run.Channel.WholeSource().Size * 4 : 0;
    const size_t first = std::max<size_t>(guess, size_t(OutPiece));
    Run.WholeOutUsed = true;
    Piece out;
    out.Summed = true;
    if (Run.WholeOut.Reserve(std::max(first, Run.WholeOut.Capacity()))) {
        out.Data = Run.WholeOut.Data();
        out.Capacity = Run.WholeOut.Capacity();
    }
    return out;
}

// Room for more output: WholeOut grown, or a new piece after Out is handed
// over. False on a stop, or when memory is short (zlib's inflate then
// decodes the stream in pieces).
bool MoreRoom(EngineRun& Run, Piece& Out)
{
    if (!Run.IntoBlock) {
        if (!Run.Channel.PushOutput(std::move(Out)))
            return false;
        Out = Run.Channel.NewOutput();
        Out.Summed = true;
        return true;
    }
    if (!Run.WholeOut.Reserve(Run.WholeOut.Capacity() * 2))
        return false;
    Out.Data = Run.WholeOut.Data();
    Out.Capacity = Run.WholeOut.Capacity();
    return true;
}

// The deflate data into Out, to its final block: Accepted, or how it
// ended otherwise.
Outcome Inflate(EngineRun& Run, inflate_state& S, Piece& Out)
{
    bool inputEnded = false;
    for (;;) {
        if (S.avail_in == 0 && !inputEnded)
            inputEnded = !Run.Source.Next(S);
        if (Run.Source.Stopping())
            return Outcome::Stopped;
        if (Out.Size == Out.Capacity && !MoreRoom(Run, Out))
            return Run.Source.Stopping() ? Outcome::Stopped : Outcome::Refused;
        S.next_out = Out.Data + Out.Size;
        S.avail_out = uint32_t(std::min<size_t>(Out.Capacity - Out.Size, size_t(OutStep)));
        const uint32_t before = S.avail_in;
        const int err = isal_inflate(&S);
        Out.Size = size_t(S.next_out - Out.Data);
        Run.Source.Took(before - S.avail_in);
        if (err != ISAL_DECOMP_OK)
            return Outcome::Refused;
        if (S.block_state == ISAL_BLOCK_FINISH)
            return Outcome::Accepted;
        // No progress with the source used up: cut short.
        if (inputEnded && S.avail_in == 0 && S.avail_out != 0)
            return Outcome::Refused;
    }
}

// The trailer after the deflate data, which begins in ISA-L's bit buffer
// after the last byte's padding, against what ISA-L computed of the output
// (zlib's Adler-32, or gzip's CRC-32 and length); Taken becomes the bytes
// of the stream. A gzip member must be the file's last: the next member is
// zlib's to read.
Outcome CheckTrailer(EngineRun& Run, inflate_state& S, bool Gzip, size_t& Taken)
{
    uint64_t ahead = S.read_in >> (S.read_in_length % 8);
    int aheadBytes = S.read_in_length / 8;
    const size_t dataEnd = size_t(Run.Source.Consumed()) - size_t(aheadBytes);
    const size_t size = Gzip ? tzgzip::TrailerSize : ZlibTrailerSize;
    uint8_t trailer[tzgzip::TrailerSize + 2];
    for (size_t i = 0; i < size + (Gzip ? 2 : 0); ++i) {
        if (aheadBytes > 0) {
            trailer[i] = uint8_t(ahead);
            ahead >>= 8;
            --aheadBytes;
        } else if (!Run.Source.TakeByte(S, trailer[i])) {
            if (Run.Source.Stopping())
                return Outcome::Stopped;
            if (i < size)
                return Outcome::Refused;
            trailer[i] = 0;  // the file ends: no next member
        }
    }
    const bool matches = Gzip ? tzgzip::Little32(trailer) == S.crc &&
                                    tzgzip::Little32(trailer + 4) == S.total_out &&
                                    !(trailer[8] == tzgzip::Magic1 && trailer[9] == tzgzip::Magic2)
                              : (uint32_t(trailer[0]) << 24 | uint32_t(trailer[1]) << 16 |
                                 uint32_t(trailer[2]) << 8 | trailer[3]) == S.crc;
    if (!matches)
        return Outcome::Refused;
    Taken = dataEnd + size;
    Run.Source.SetConsumed(Taken);
    return Outcome::Accepted;
}

// Hands the output over: whole in WholeOut, or its last piece and then the
// end of the pieces.
Outcome Offer(EngineRun& Run, Piece Out, size_t Taken)
{
    if (Run.IntoBlock) {
        Out.WholeTaken = Taken;
        return Run.Offer(std::move(Out));
    }
    if (Out.Size > 0 && !Run.Channel.PushOutput(std::move(Out)))
        return Outcome::Stopped;
    Piece end;
    end.WholeTaken = Taken;
    return Run.Offer(std::move(end));
}

}  // namespace

Outcome DecodeWithIsal(EngineRun& Run, int& Header, bool Gzip)
{
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    // Raw deflate data; the Adler-32 or the CRC-32 of its output in crc.
    state->crc_flag = Gzip ? ISAL_GZIP_NO_HDR : ISAL_ZLIB_NO_HDR;
    Header = Z_OK;
    size_t headerSize = 0;
    const bool header =
        Gzip
            ? tzgzip::ReadHeader([&](uint8_t& Byte) { return Run.Source.TakeByte(*state, Byte); }, headerSize)
            : (Header = ReadZlibHeader(Run.Source, *state, Z_OK)) == Z_OK;
    if (!header)
        return Run.Source.Stopping() ? Outcome::Stopped : Outcome::Refused;
    Run.Channel.SetDecodingWhole(true);
    Piece out = FirstOutput(Run);
    if (!out)
        return Outcome::Refused;
    Outcome outcome = Inflate(Run, *state, out);
    size_t taken = 0;
    if (outcome == Outcome::Accepted)
        outcome = CheckTrailer(Run, *state, Gzip, taken);
    return outcome == Outcome::Accepted ? Offer(Run, std::move(out), taken) : outcome;
}

#else

const bool IsalBuiltIn = false;

const char* EngineVersions()
{
    return TZLIB_LIBDEFLATE_NAME "zlib " ZLIB_VERSION;
}

Outcome DecodeWithIsal(EngineRun&, int&, bool)
{
    return Outcome::Refused;
}

#endif

}  // namespace tzdecode

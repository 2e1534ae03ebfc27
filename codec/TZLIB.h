// TZLIB: zlib over whole streams, in small steps that keep a GUI responsive.
//
//   TZLibCompressionStream   compresses the whole of one TStream into a zlib
//                            stream (RFC 1950) in another.
//   TZLibDecompressionStream restores the bytes of a zlib stream.
// Both read and write gzip files (RFC 1952) as well: see TZFormat.
//
// A run moves at most ZBufferSize bytes into and out of zlib per step and
// calls ProcessMessages() (MessagePump.h) before every step, so handlers of
// the calling thread's GUI run nested inside it. Such a handler, or any
// other thread, may set the run's FCancel to stop it.
//
// Result of a run (Compress or Decompress), an int:
//   0 (Z_OK)              success: Dest holds exactly the output, at
//                         position 0.
//   ZCancelled (-7)       the run was stopped through FCancel.
//   Z_DATA_ERROR (-3)     Decompress: the source is not a zlib stream (a
//                         gzip file, in the gzip framings: see TZFormat), or
//                         a damaged one (bad header, bad data, bad checksum
//                         or length).
//   Z_BUF_ERROR (-5)      Decompress: the zlib stream (or a gzip member) ends
//                         early (a cut-short source, also an empty one).
//   Z_NEED_DICT (2)       Decompress: the stream was made with a preset
//                         dictionary, which this codec cannot supply.
//   Z_MEM_ERROR (-4)      zlib could not allocate its state.
//   Z_VERSION_ERROR (-6)  the linked zlib library does not match the zlib.h
//                         the codec was compiled with.
//   Z_STREAM_ERROR (-2)   the call was refused before anything was touched:
//                         Source or Dest is null, Source and Dest are the
//                         same stream, or the object is already running a
//                         call (one started from inside its own run).
//                         Neither stream is called, FCancel and
//                         GetProgress() stay as they were, and a run in
//                         progress goes on unharmed. Otherwise zlib found its
//                         state inconsistent (not expected from these runs;
//                         passed on all the same).
// Every code but ZCancelled is zlib's own, passed on unchanged; zError()
// gives its text. On every result but 0 and a refusal Dest is empty (size
// 0). On every result but a refusal Source is at position 0.
//
// The codec throws nothing of its own but for a stream that breaks its
// contract: a negative count from Source's Read raises EReadError, a Write
// to Dest that stores fewer bytes than it was given raises EWriteError
// ("Stream read error", "Stream write error"), as the stream layer's
// ReadBuffer and WriteBuffer do. Those, and the exceptions raised by the
// streams (EOutOfMemory when a memory stream cannot grow, EWriteError on a
// full disk, ...) or by the pump, pass through unchanged after zlib's state
// has been ended; the content and positions of both streams are then
// unspecified.
//
// What a run needs of its streams: Source is measured with Size, read with
// Read from position 0 to its end and repositioned with Seek; Dest is
// written with Write at its current position, measured with Size and resized
// with SetSize (and, for a level-0 Compress, filled with CopyFrom). Source
// and Dest must be two different streams, neither null (a call that breaks
// this is refused with Z_STREAM_ERROR), borrowed for the call only. During
// a run Dest's size runs up to ZGrowDelta bytes ahead of the output written
// so far; it is cut to the exact length at the end.
//
// A stream that cannot seek (TPipeStream: a pipe, a socket, a terminal,
// standard input or output) may be Source, Dest or both; the four classes
// take it alike, and nothing changes for streams that seek. Such a Source
// is read once, from where it is to its end: it is not put back to 0 at
// the start or the end of a run. Its size cannot be known, so GetProgress()
// gives 0 during and after such a run. Such a Dest is written from where
// it is and never resized: what a run wrote to it before it failed, was
// cancelled or raised an exception has gone to the reader and cannot be
// taken back. The result code still tells; "Dest is empty" and "at position
// 0" above do not hold for it.
//
// What a handler that runs inside the pump may do: set the run's FCancel,
// read GetProgress(), and start runs on other codec objects with other
// streams. A second call on the same object returns Z_STREAM_ERROR at once
// and leaves the run in progress unharmed. The handler must not delete the
// object or either stream of the run in progress. One object runs one call
// at a time; it can be reused for any number of runs one after another.
// Other threads may set FCancel at any time; nothing else of an object that
// is running may be touched from another thread.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>

#include <zlib.h>

#include "Classes.h"
#include "MessagePump.h"
#include "SysUtils.h"

constexpr int ZBufferSize = 1024;   // staging buffer size, in and out
constexpr int ZGrowDelta = 131072;  // Dest is sized ahead in steps of this
constexpr int ZCancelled = -7;      // result of a run stopped by FCancel

// The framing around the deflate data, for the overloads of Compress and
// Decompress that take one (every class of this header and of
// TZLibThreaded.h has them); the overloads without it mean Zlib.
//   Zlib    a zlib stream (RFC 1950): 2-byte header, Adler-32 trailer.
//   Gzip    a gzip file (RFC 1952) of one member when compressed, of any
//           number of members one after another when decompressed.
//   Detect  Decompress only: a gzip file when Source begins with the gzip
//           magic bytes 1f 8b, else a zlib stream (as zlib's inflateInit2
//           with 32 added to the window bits decides).
// A gzip member that the codec writes has the minimal header that zlib's
// deflate writes: no name, no comment, no extra field, no header CRC,
// modification time 0, operating system 3 (Unix), XFL 2 at level 9, 4 at
// level 1, else 0. Its trailer holds the CRC-32 and the length of the data
// modulo 2^32.
// A gzip file that the codec reads may carry every header field (FTEXT,
// FEXTRA, FNAME, FCOMMENT, FHCRC, whose header CRC is checked); the name,
// time and comment are not used. Reserved flag bits, another method than
// deflate, a wrong header CRC, CRC-32 or length are Z_DATA_ERROR; a file
// that ends inside a member is Z_BUF_ERROR, as zlib's inflate returns them.
// Members follow one another to the end of Source, as `cat a.gz b.gz`
// makes them and `gzip -d` reads them: the output is the members' outputs
// in order. After a member, bytes that do not begin with 1f 8b end the
// file and are ignored, and the run succeeds (GetTrailing() tells of
// them): `gzip -d` ignores them too (it warns of "trailing garbage" and
// exits 2, and says nothing of zero bytes). Bytes that begin with 1f 8b
// are the next member, and a damaged or cut-short one fails the run.
enum class TZFormat { Zlib, Gzip, Detect };

// What the last Decompress of an object ignored after the data it decoded
// (GetTrailing() of both decompressors): the bytes after the zlib stream's
// Adler-32, or after the last gzip member's trailer, to the end of Source.
// A run that succeeds reads them all to learn it, in pieces with a pump
// call and a look at FCancel before each (a cancel then still fails the
// run with ZCancelled); a Source that cannot seek is so read to its end.
// Bytes 0 and AllZero true before any run, and after any run that did not
// succeed (as after one with nothing after its data); a call refused with
// Z_STREAM_ERROR leaves what the run before it gave. `gzip -d` warns of
// "trailing garbage" where Bytes is not 0 and AllZero is false, and says
// nothing of zero bytes.
struct TZLIB_API TZTrailing {
    int64_t Bytes = 0;    // how many bytes followed the data
    bool AllZero = true;  // whether each of them was 0
};

// The common base of the two codecs: the zlib record, the staging buffers
// and the steps that move bytes between them and the streams. It has no run
// of its own.
class TZLIB_API TZLibBase : public TObject {
public:
    // Allocates the zlib record (std::bad_alloc when memory is short); zlib
    // itself is initialised by each run and ended before the run returns.
    TZLibBase();
    ~TZLibBase() override;
    TZLibBase(const TZLibBase&) = delete;
    TZLibBase& operator=(const TZLibBase&) = delete;

    // Percent (0 to 100, truncated) of the source that zlib has consumed in
    // the run in progress (when called from a handler inside the pump) or in
    // the last run; 100 before any run and for an empty source, 0 for a
    // source that cannot seek (its size is not known). A level-0
    // Compress, which does not involve zlib, leaves it as it was.
    virtual int GetProgress();

    // Version text of the linked zlib library, such as "1.2.13".
    virtual const char* GetVersion();

    // When zlib has consumed the input buffer (Z->avail_in is 0), refills it
    // with up to ZBufferSize bytes of Source and points Z->next_in at it.
    // Returns the number of input bytes available to zlib; 0 when Source is
    // exhausted. Input that zlib has not consumed yet is left as it is.
    // Throws EReadError when Source's Read returns a negative count; a count
    // above ZBufferSize counts as ZBufferSize.
    virtual int FillInput(TStream* Source, z_stream* Z);

    // Writes the filled part of the output buffer to Dest and resets
    // Z->next_out and Z->avail_out to the whole buffer. Returns the number of
    // bytes written; 0 when nothing was pending. Throws EWriteError when
    // Dest's Write stores fewer bytes than it was given.
    virtual int FlushOutput(TStream* Dest, z_stream* Z);

    // Dispatches the calling thread's pending GUI events (ProcessMessages).
    void PumpMessages();

protected:
    using ZStep = int (*)(z_streamp, int);
    using ZEnd = int (*)(z_streamp);

    // The step loops shared by both runs, on a record zlib has initialised:
    // ends zlib's state on every way out, trims Dest to the output and
    // returns the run result.
    int RunSteps(TStream* Source, TStream* Dest, const std::atomic<bool>& Cancel, ZStep Step, ZEnd End);

    // Where a stream ends (Z_STREAM_END) in RunStepsThrough: Z_OK when
    // another follows in Source, Z_STREAM_END when the run's data ends
    // there, or an error, which ends the run.
    using ZNext = int (*)(TZLibBase& Codec, TStream* Source, void* Context);
    // RunSteps, over streams one after another where Next is not null, and
    // leaving both streams where the run left them: the caller puts them in
    // place for its result.
    TZLIB_LOCAL int RunStepsThrough(TStream* Source, TStream* Dest, const std::atomic<bool>& Cancel,
                                    ZStep Step, ZEnd End, ZNext Next, void* Context);

    // Whether a run can start: false (the call is to be refused) when Source
    // or Dest is null, when they are one stream, or when the object is
    // running a call already.
    bool CanStart(const TStream* Source, const TStream* Dest) const;

    // Marks the object as running for the lifetime of a call.
    class TRunning {
    public:
        explicit TRunning(TZLibBase& Codec) : FCodec(Codec) { FCodec.FRunning = true; }
        ~TRunning() { FCodec.FRunning = false; }
        TRunning(const TRunning&) = delete;
        TRunning& operator=(const TRunning&) = delete;

    private:
        TZLibBase& FCodec;
    };

    std::unique_ptr<z_stream> FZStream;
    uint8_t FOutBuffer[ZBufferSize]{};
    uint8_t FInBuffer[ZBufferSize]{};
    int64_t FSourceSize = 0;  // size of the source when the last run began
#if ULONG_MAX < UINT64_MAX
    // zlib counts in uLong, which has 32 bits here (Windows): the run keeps
    // its own count of the source that zlib has taken, past 4 GiB too.
    uint64_t FConsumed = 0;
#endif

private:
    TZLIB_LOCAL void SizeAhead(TStream* Dest);

    bool FRunning = false;
};

class TZLIB_API TZLibCompressionStream : public TZLibBase {
public:
    // Defined in the library, which so holds the class's virtual table and
    // type information, whatever code of its own makes such an object.
    ~TZLibCompressionStream() override;

    // Replaces the content of Dest with the zlib stream (RFC 1950: 32 KiB
    // window, Adler-32 trailer) of the whole of Source, read from position 0
    // whatever its position when called, at compression level Level: 1
    // fastest to 9 smallest; levels above 9 compress as 9, below 0 as 1.
    // Level 0 copies Source into Dest unchanged (no zlib stream, no pump
    // calls) and returns 0; FCancel and GetProgress() are left as they were.
    // An empty Source gives the 8-byte zlib stream of no data.
    // Returns the run result (see the top of this header): 0, ZCancelled,
    // Z_MEM_ERROR, Z_VERSION_ERROR or, not expected, Z_STREAM_ERROR.
    int Compress(TStream* Source, TStream* Dest, int Level);

    // As Compress above, in the framing Format: TZFormat::Zlib is the call
    // above, TZFormat::Gzip writes one gzip member (see TZFormat) of the
    // same deflate data; an empty Source then gives the 20-byte member of
    // no data. Level 0 copies Source unchanged whatever the Format.
    // TZFormat::Detect, or a value that is not a TZFormat, is refused with
    // Z_STREAM_ERROR, neither stream touched. Returns the results of the
    // call above.
    int Compress(TStream* Source, TStream* Dest, int Level, TZFormat Format);

    // Cleared when a run (of level 1 to 9) starts and examined before every
    // step; set it from a handler inside the pump, or from any other thread,
    // to stop the run, which then returns ZCancelled with Dest empty. It
    // stays set until the next run. Assigned and read as a bool; atomic so
    // that other threads may set it (no ordering with other data is implied).
    std::atomic<bool> FCancel{false};
};

class TZLIB_API TZLibDecompressionStream : public TZLibBase {
public:
    // Defined in the library, which so holds the class's virtual table and
    // type information, whatever code of its own makes such an object.
    ~TZLibDecompressionStream() override;

    // Replaces the content of Dest with the bytes that the zlib stream
    // (RFC 1950, not gzip or raw deflate) at the start of Source decodes to;
    // Source is read from position 0 whatever its position when called, and
    // bytes after the end of the zlib stream are ignored.
    // Returns the run result (see the top of this header): 0, ZCancelled,
    // Z_DATA_ERROR, Z_BUF_ERROR, Z_NEED_DICT, Z_MEM_ERROR, Z_VERSION_ERROR or,
    // not expected, Z_STREAM_ERROR.
    int Decompress(TStream* Source, TStream* Dest);

    // As Decompress above, in the framing Format: TZFormat::Zlib is the
    // call above; TZFormat::Gzip reads a gzip file of one member or more,
    // to the end of Source (see TZFormat for what ends it); TZFormat::Detect
    // reads either, as its first two bytes say. A value that is not a
    // TZFormat is refused with Z_STREAM_ERROR, neither stream touched.
    // Returns the results of the call above (no Z_NEED_DICT for gzip):
    // Z_DATA_ERROR for a damaged gzip header, data, CRC-32 or length,
    // Z_BUF_ERROR for a file cut short, also an empty one.
    int Decompress(TStream* Source, TStream* Dest, TZFormat Format);

    // The bytes that the last Decompress ignored after its data (see
    // TZTrailing).
    TZTrailing GetTrailing() const;

    // Cleared when a run starts and examined before every step; set it from
    // a handler inside the pump, or from any other thread, to stop the run,
    // which then returns ZCancelled with Dest empty. It stays set until the
    // next run. Assigned and read as a bool; atomic so that other threads may
    // set it (no ordering with other data is implied).
    std::atomic<bool> FCancel{false};
};

// The threaded runs, beside the stepped ones.
#include "TZLibThreaded.h"

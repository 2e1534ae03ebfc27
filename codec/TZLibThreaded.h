// The threaded runs: the same jobs as TZLibCompressionStream and
// TZLibDecompressionStream, many times faster, with the same contract
// (TZLIB.h: result codes, what happens to Source and Dest, exceptions).
// Included by TZLIB.h; include that.
//
//   TZLibThreadedCompressionStream   compresses blocks of the source on
//                                    worker threads, in parallel, into one
//                                    zlib stream.
//   TZLibThreadedDecompressionStream decodes on one worker thread while the
//                                    calling thread reads, writes and checks
//                                    the stream as zlib's inflate would.
//
// Only the calling thread touches the streams and the pump: workers read
// and write memory blocks of their own, so a stream need not be
// thread-safe, and every exception of a stream or of the pump is raised on
// the calling thread. While a run waits for its workers, the calling thread
// calls ProcessMessages() at intervals of well under a millisecond; so does
// it between its reads, writes and checks. The calling thread and the
// workers share no lock: each side hands the other its data and wakes it,
// so that no pump call waits for a worker that the system has taken off
// its CPU (as where all CPUs are busy). The compressor's workers run at a
// lower scheduling priority than the calling thread (where the system
// allows it) and, where there are more than two CPUs, leave it one, so
// that a window keeps a CPU while the others compress; the decompressor's
// one worker leaves it a CPU wherever there are two.
//
// A run starts its workers and ends them before it returns, on every way
// out, also when an exception leaves it; zlib's state is ended with them.
// While they finish what they are doing (see FCancel for how long that
// takes), the calling thread goes on calling the pump at intervals of well
// under a millisecond: after a cancel, after an exception from a stream and
// after one from the pump itself. Should the pump raise an exception while
// the workers end, it is called no more in that run; the exception that
// left the run first is raised once the workers have ended, the pump's own
// where the run was about to return a result.
//
// Memory a run holds besides its streams is bounded whatever the size of
// the source. Compress holds slots of about 2.2 times ZThreadedBlockSize (a
// block, its dictionary and its output), two per worker and two more, but
// no more than the blocks that Source's Size() says it has (two at least),
// so that a small source takes little whatever Threads says; where Dest is
// a TMemoryStream itself (not of a class derived from it), its capacity is
// first raised to the most output the source can give, as address space
// whose pages are taken only as the output is written (committed memory on
// Windows), so that it does not move while the workers run. Decompress
// holds a copy of a source of up to ZThreadedWholeLimit bytes, which it
// reads whole (none where Source is a TMemoryStream itself, not of a class
// derived from it: its memory is decoded as it is; of a source that cannot
// seek, its first ZThreadedWholeLimit bytes at most), or of a larger one 8
// pieces of 256 KiB and a copy of at
// most 3 more for its check, plus at most 40 MiB (output in 4 MiB pieces
// on its way to Dest); where Dest is a TMemoryStream itself (not of a
// class derived from it), the output is decoded straight into the memory
// that becomes Dest's, with no pieces and no copy. Built without ISA-L
// (GetEngines()), a whole source whose output fits in ZThreadedWholeLimit
// is decoded into a buffer of that size too. An object keeps its largest
// buffers for its next runs, offered back to the system (which takes them
// when it runs short of memory) until then, and frees them when it is
// destroyed. Decompress may keep the memory that a plain TMemoryStream
// Dest held for its next run.
//
// A Source that cannot seek (TZLIB.h) cannot be read again, so Decompress
// keeps what it reads of one in memory, up to ZThreadedWholeLimit bytes
// (as it holds a whole source that can seek; the memory paragraph above):
// one that ends within them decodes as a source of that size that can seek
// does, with every engine and the check; where ISA-L is built in, it
// decodes one longer than 1 MiB as it reads it. A source longer than those
// bytes is decoded from them again, and on after them, by zlib's inflate
// alone on its worker, whose verdict needs no second reading.
//
// As in TZLIB.h, a run is refused with Z_STREAM_ERROR (-2), touching
// neither stream nor FCancel nor GetProgress(), when Source or Dest is null,
// when they are the same stream, and when it is called while a run of the
// same object is in progress (from a handler inside its pump, or from
// another thread); a run in progress goes on unharmed. A negative count
// from Source's Read raises EReadError and a short Write to Dest
// EWriteError, as in the stepped runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "Classes.h"
#include "TZExport.h"

// Compress cuts the source into blocks of this size (the last one may be
// shorter) and compresses each on its own: with libdeflate, or where the
// library is built without it, with zlib's deflate and the 32 KiB before
// the block as its dictionary. The output depends on the input and the
// level only.
constexpr int ZThreadedBlockSize = 256 * 1024;

// The most worker threads a Compress may be given; more count as this many.
constexpr int ZThreadedMostThreads = 512;

// Decompress reads a zlib stream of up to this many compressed bytes whole
// before it decodes it, and streams larger ones; where ISA-L is built in,
// it streams every one longer than 1 MiB, except from a TMemoryStream
// itself, whose memory it decodes as it is. Built without ISA-L, it
// decodes a whole one in one whole-buffer call when its output is expected
// to fit in this many bytes too, and all others with zlib's streaming
// inflate.
constexpr int64_t ZThreadedWholeLimit = int64_t(64) << 20;

class TZLIB_API TZLibThreadedCompressionStream : public TObject {
public:
    // Threads: the number of worker threads a run may use, at most
    // ZThreadedMostThreads (more count as that many); 0 (or less) means one
    // per CPU that the process may run on (its CPU affinity, as taskset sets
    // it). A run starts no more workers than it has blocks, nor than those
    // CPUs, and where there are more than two of them, no more than one
    // fewer, so that the calling thread keeps a CPU for the pump.
    explicit TZLibThreadedCompressionStream(int Threads = 0);
    ~TZLibThreadedCompressionStream() override;

    // Replaces the content of Dest with one zlib stream (RFC 1950: 32 KiB
    // window, Adler-32 trailer) of the whole of Source, read from position 0
    // whatever its position when called, at compression level Level: 1
    // fastest to 9 smallest; levels above 9 compress as 9, below 0 as 1. Any
    // zlib reader decodes the stream; its bytes depend only on the input and
    // the level, not on the thread count or timing. Its size is about that
    // of a one-shot compress2 of the same input at the same level: on real
    // files (text, binaries, databases) no larger in sum, and within about
    // 1 % either way for most files. With libdeflate each block starts
    // without the 32 KiB before it, which costs up to what those would
    // compress to alone, per block: data whose repeats span the cuts (a
    // pattern of a few KiB over and over, say) takes many times compress2's
    // size; on some generated text libdeflate's own choices take up to a
    // tenth more. Built without libdeflate, the stream is at most 1 % and a
    // few bytes per block larger than compress2's.
    // Level 0 copies Source into Dest unchanged (no zlib stream, no pump
    // calls, no threads) and returns 0; FCancel and GetProgress() are left as
    // they were. An empty Source gives the 8-byte zlib stream of no data.
    // Returns 0, ZCancelled, Z_MEM_ERROR (no memory for the blocks or zlib's
    // state, or no thread could be started), Z_VERSION_ERROR, or
    // Z_STREAM_ERROR (see the top of this header). On every result but 0
    // Dest is empty; on every result Source is at position 0 (except where
    // Z_STREAM_ERROR says neither stream was touched).
    int Compress(TStream* Source, TStream* Dest, int Level);

    // As Compress above, in the framing Format (TZLIB.h): TZFormat::Zlib is
    // the call above, TZFormat::Gzip writes one gzip member of the same
    // deflate data, with the CRC-32 of the whole combined from the blocks'
    // own; its bytes, too, depend only on the input and the level, and they
    // are not those of the stepped compressor. Level 0 copies Source
    // unchanged whatever the Format. TZFormat::Detect, or a value that is
    // not a TZFormat, is refused with Z_STREAM_ERROR, neither stream
    // touched. Returns the results of the call above.
    int Compress(TStream* Source, TStream* Dest, int Level, TZFormat Format);

    // Percent (0 to 100, truncated) of the source whose compressed bytes
    // have been written to Dest, in the run in progress or the last run; 100
    // before any run and for an empty source, 0 for a source that cannot
    // seek. May be called from the pump or from any thread.
    int GetProgress();

    // Version text of the linked zlib library, such as "1.2.13".
    const char* GetVersion();

    // Cleared when a run (of level 1 to 9) starts; set it, from a handler
    // inside the pump or from another thread, to stop the run, which then
    // returns ZCancelled with Dest empty within a few milliseconds, once its
    // workers have finished the block (with libdeflate) or the piece of a
    // block (with zlib) that each is compressing; the pump is called
    // meanwhile. It stays set until the next run.
    std::atomic<bool> FCancel{false};

private:
    TZLIB_LOCAL int RunBlocks(TStream* Source, TStream* Dest, int Level, TZFormat Format);

    int FThreads;
    // The blocks' memory, kept from one run to the next.
    TMemoryBlock FArena;
    std::atomic<bool> FRunning{false};
    std::atomic<int64_t> FSourceSize{0};
    std::atomic<int64_t> FDone{0};
};

class TZLIB_API TZLibThreadedDecompressionStream : public TObject {
public:
    TZLibThreadedDecompressionStream();
    ~TZLibThreadedDecompressionStream() override;

    // Replaces the content of Dest with the bytes that the zlib stream
    // (RFC 1950, not gzip or raw deflate) at the start of Source decodes to;
    // Source is read from position 0 whatever its position when called, and
    // bytes after the end of the zlib stream are ignored. Result, output and
    // the bytes taken are those of zlib's own inflate in every case.
    // Returns 0, ZCancelled, Z_DATA_ERROR, Z_BUF_ERROR, Z_NEED_DICT,
    // Z_MEM_ERROR, Z_VERSION_ERROR or Z_STREAM_ERROR (see TZLIB.h and the top
    // of this header). On every result but 0 Dest is empty; on every result
    // Source is at position 0 (except where Z_STREAM_ERROR says neither
    // stream was touched).
    int Decompress(TStream* Source, TStream* Dest);

    // As Decompress above, in the framing Format (TZLIB.h): TZFormat::Zlib
    // is the call above; TZFormat::Gzip reads a gzip file of one member or
    // more, TZFormat::Detect either, as the stepped decompressor does. The
    // result, the output and the members read are those of the stepped
    // TZLibDecompressionStream, which are zlib's inflate's, in every case.
    // A file of one member decodes as fast as a zlib stream; one of several
    // members with zlib's streaming inflate, at about the stepped run's
    // speed.
    // A value that is not a TZFormat is refused with Z_STREAM_ERROR,
    // neither stream touched. Returns the results of the call above.
    int Decompress(TStream* Source, TStream* Dest, TZFormat Format);

    // The bytes that the last Decompress ignored after its data, as the
    // stepped decompressor's GetTrailing() gives them (TZTrailing, TZLIB.h).
    TZTrailing GetTrailing() const;

    // Percent (0 to 100, truncated) of the source that the decoder has
    // consumed, in the run in progress or the last run; 100 before any run
    // and for an empty source, 0 for a source that cannot seek. May be
    // called from the pump or from any thread.
    int GetProgress();

    // Version text of the linked zlib library, such as "1.2.13".
    const char* GetVersion();

    // The decoders this build of the library has, with the versions it was
    // built against, such as "libdeflate 1.14, ISA-L 2.30.0, zlib 1.2.13"
    // ("ISA-L" is missing where it was not found at configure time; outputs
    // above ZThreadedWholeLimit then decode with zlib's streaming inflate,
    // with the same results, only slower). Never null; static text.
    const char* GetEngines();

    // Cleared when a run starts; set it, from a handler inside the pump or
    // from another thread, to stop the run, which then returns ZCancelled
    // with Dest empty once its worker has stopped: within a few
    // milliseconds. Built without ISA-L, a source decoded in one
    // whole-buffer call (see ZThreadedWholeLimit) cannot stop halfway; the
    // run then returns when the call is through, as long after as the call
    // takes (tens of milliseconds for an output of tens of MiB). The pump is
    // called meanwhile. It stays set until the next run.
    std::atomic<bool> FCancel{false};

private:
    TZLIB_LOCAL int RunDecoder(TStream* Source, TStream* Dest, TZFormat Format, TZTrailing& Trailing);

    // A whole source and its output, kept from one run to the next.
    TMemoryBlock FWholeIn;
    TMemoryBlock FWholeOut;
    std::atomic<bool> FRunning{false};
    std::atomic<int64_t> FSourceSize{0};
    std::atomic<int64_t> FDone{0};
};

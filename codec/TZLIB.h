// TZLIB: zlib over whole streams, in small steps that keep a GUI responsive.
//
//   TZLibCompressionStream   compresses the whole of one TStream into a zlib
//                            stream (RFC 1950) in another.
//   TZLibDecompressionStream restores the bytes of a zlib stream.
//
// A run moves at most ZBufferSize bytes into and out of zlib per step and
// calls ProcessMessages() (MessagePump.h) before every step, so handlers of
// the calling thread's GUI run nested inside it. Such a handler may set the
// run's FCancel to stop it.
//
// Result of a run:
//   0            success: Dest holds exactly the output, at position 0.
//   ZCancelled   (-7) the run was stopped through FCancel.
//   other        the zlib code that ended the run, unchanged:
//                Z_STREAM_ERROR (-2), Z_DATA_ERROR (-3) corrupt input,
//                Z_MEM_ERROR (-4), Z_BUF_ERROR (-5) input cut short (also an
//                empty source), Z_VERSION_ERROR (-6), Z_NEED_DICT (2) the
//                stream needs a preset dictionary.
// On every result but 0, Dest is empty. On every result, Source is at
// position 0. The codec throws nothing of its own: exceptions raised by the
// streams (EOutOfMemory when a memory stream cannot grow, EWriteError on a
// full disk, ...) pass through unchanged after zlib's state has been ended;
// the content and positions of both streams are then unspecified.
//
// Source and Dest must be two different streams, borrowed for the call only.
// One object runs one call at a time; it can be reused for any number of
// runs one after another.
#pragma once

#include <cstdint>
#include <memory>

#include <zlib.h>

#include "Classes.h"
#include "MessagePump.h"
#include "SysUtils.h"

constexpr int ZBufferSize = 1024;    // staging buffer size, in and out
constexpr int ZGrowDelta = 131072;   // Dest is sized ahead in steps of this
constexpr int ZCancelled = -7;       // result of a run stopped by FCancel

class TZLibBase : public TObject {
public:
    TZLibBase();
    ~TZLibBase() override;
    TZLibBase(const TZLibBase&) = delete;
    TZLibBase& operator=(const TZLibBase&) = delete;

    // Percent (0 to 100) of the current or last run's source that zlib has
    // consumed; 100 before any run and for an empty source.
    virtual int GetProgress();

    // Version text of the linked zlib library, such as "1.2.13".
    virtual const char* GetVersion();

    // When zlib has consumed the input buffer (Z->avail_in is 0), refills it
    // with up to ZBufferSize bytes of Source and points Z->next_in at it.
    // Returns the number of input bytes available to zlib; 0 when Source is
    // exhausted. Input that zlib has not consumed yet is left as it is.
    virtual int FillInput(TStream* Source, z_stream* Z);

    // Writes the filled part of the output buffer to Dest and resets
    // Z->next_out and Z->avail_out to the whole buffer. Returns the number of
    // bytes written; 0 when nothing was pending.
    virtual int FlushOutput(TStream* Dest, z_stream* Z);

    // Dispatches the calling thread's pending GUI events (ProcessMessages).
    void PumpMessages();

protected:
    using ZStep = int (*)(z_streamp, int);
    using ZEnd = int (*)(z_streamp);

    // The step loops shared by both runs, on a record zlib has initialised:
    // ends zlib's state on every way out, trims Dest to the output and
    // returns the run result.
    int RunSteps(TStream* Source, TStream* Dest, const bool& Cancel, ZStep Step, ZEnd End);

    std::unique_ptr<z_stream> FZStream;
    uint8_t FOutBuffer[ZBufferSize]{};
    uint8_t FInBuffer[ZBufferSize]{};
    int64_t FSourceSize = 0;  // size of the source when the last run began

private:
    void SizeAhead(TStream* Dest);
};

class TZLibCompressionStream : public TZLibBase {
public:
    // Replaces the content of Dest with the zlib stream of the whole of
    // Source at compression level Level. Level 0 copies Source unchanged
    // (no zlib stream); levels above 9 compress as 9, below 0 as 1.
    // Returns the run result (see the top of this header).
    int Compress(TStream* Source, TStream* Dest, int Level);

    // Set to stop the run in progress; cleared when a run starts.
    bool FCancel = false;
};

class TZLibDecompressionStream : public TZLibBase {
public:
    // Replaces the content of Dest with the bytes that the zlib stream at
    // the start of Source decodes to; bytes after the end of that stream
    // are ignored. Returns the run result (see the top of this header).
    int Decompress(TStream* Source, TStream* Dest);

    // Set to stop the run in progress; cleared when a run starts.
    bool FCancel = false;
};

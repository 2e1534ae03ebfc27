// Byte streams: the abstract TStream, a growable TMemoryStream, a
// TFileStream over a regular file and a TPipeStream over a descriptor that
// cannot seek.
//
// A stream is a sequence of bytes with a 64-bit size and a current position.
// Failures are reported by throwing the Exception family of SysUtils.h; a
// stream never reports a failure through a short count that the caller could
// mistake for the end of the data, except where Read says so.
#pragma once

#include <cstdint>
#include <string>

#include "SysUtils.h"

// Root of the class hierarchy.
class TZLIB_API TObject {
public:
    virtual ~TObject() = default;
};

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TZLIB_API TStream : public TObject {
public:
    // A stream stands for one thing (a block of memory, an open file) and is
    // never copied.
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Copies up to Count bytes from the current position into Buffer and
    // advances the position by the number copied, which is returned; 0 at
    // the end of the stream. A short count is not an error. Callers of this
    // layer take a negative count from a derived stream as a failure
    // (EReadError) and cut a count above Count down to Count.
    virtual int32_t Read(void* Buffer, int32_t Count) = 0;

    // Stores Count bytes at the current position, lengthening the stream
    // when they reach past its end, and advances the position. Returns the
    // number of bytes stored; the streams of this layer store all or throw,
    // and their callers raise EWriteError when a derived stream stores fewer.
    virtual int32_t Write(const void* Buffer, int32_t Count) = 0;

    // Moves the position to Offset from the origin and returns the new
    // position. Positions past the end are allowed (a later Write fills the
    // gap); a position before the start throws EStreamError.
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

    // Lengthens or shortens the stream. The position stays where it was
    // unless it lies beyond the new end; then it moves to the new end.
    virtual void SetSize(int64_t NewSize) = 0;

    // Current length in bytes; the position is unchanged. The streams of
    // this layer never report a negative size or reach a negative position.
    virtual int64_t Size();

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }

    // Reads exactly Count bytes or throws EReadError.
    void ReadBuffer(void* Buffer, int32_t Count);
    // Writes exactly Count bytes or throws EWriteError.
    void WriteBuffer(const void* Buffer, int32_t Count);

    // Copies Count bytes from Source's current position to this stream's
    // current position; throws EReadError if Source ends early. Count 0
    // copies the whole of Source: from its beginning until its Read returns
    // 0, whatever its Size() says (0 for a pipe-like source or a file under
    // /proc, even negative). Leaves Source after the last byte copied.
    // Returns the number of bytes copied; EStreamError for a negative Count,
    // EReadError for a negative count from Source's Read.
    virtual int64_t CopyFrom(TStream* Source, int64_t Count);

protected:
    // The position that Seek(Offset, Origin) names in a stream of Size bytes
    // whose position is Current, for a derived stream's Seek. Throws
    // EStreamError for a position before the start or beyond INT64_MAX.
    static int64_t SeekTarget(int64_t Offset, TSeekOrigin Origin, int64_t Current, int64_t Size);
};

// Memory of the kind a TMemoryStream keeps its content in, owned by one
// object at a time: fill it, then hand it to a stream without copying it
// (TMemoryStream::SwapMemory). A block of 256 KiB or more is whole pages
// mapped apart from the heap, so that it grows without a copy and its
// pages can be offered back to the system while it is kept for later use.
class TZLIB_API TMemoryBlock {
public:
    TMemoryBlock() = default;
    ~TMemoryBlock();
    TMemoryBlock(const TMemoryBlock&) = delete;
    TMemoryBlock& operator=(const TMemoryBlock&) = delete;
    // Hand the memory over; the block moved from is left empty, and the
    // memory a block held before it is assigned to is given back.
    TMemoryBlock(TMemoryBlock&& Other) noexcept;
    TMemoryBlock& operator=(TMemoryBlock&& Other) noexcept;

    // Makes room for at least Bytes bytes, the content kept; false when the
    // memory cannot be had, and the block is then as it was. Data() may
    // move.
    bool Reserve(size_t Bytes);

    // The content is no longer needed. The block keeps its capacity, but
    // the system may take back the pages of a mapped block until they are
    // written again, so what they hold is unspecified until then.
    void Discard();

    uint8_t* Data() const { return reinterpret_cast<uint8_t*>(FMemory); }
    size_t Capacity() const { return size_t(FCapacity); }

private:
    char* FMemory = nullptr;
    int64_t FCapacity = 0;
};

// A stream held in one contiguous block of memory. Capacity grows
// geometrically, so a run of appends or of SetSize steps costs amortised
// O(1) per byte; a block of 256 KiB or more grows without copying its content.
// Bytes that SetSize adds read as zero.
class TZLIB_API TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream() override;

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    // Throws EOutOfMemory when the memory cannot be had or NewSize cannot be
    // represented (negative, or beyond the address space).
    void SetSize(int64_t NewSize) override;
    int64_t Size() override { return FSize; }
    int64_t CopyFrom(TStream* Source, int64_t Count) override;

    // The content, Size() bytes; null while the stream holds no memory. Valid
    // until the next operation that changes the size.
    void* Memory();

    // Empties the stream (size and position 0) and gives its memory back.
    void Clear();

    // Makes the first Size bytes of Block the whole content, without a copy,
    // with the position at 0; Block receives the memory the stream held,
    // whose content it need not keep. Throws EStreamError, changing
    // nothing, when Size is negative or beyond Block's capacity.
    void SwapMemory(TMemoryBlock& Block, int64_t Size);

    // Replaces the content with the whole of the file; the position stays
    // where it was (clipped to the new size). Only a regular file (also
    // through a symlink) is read: a FIFO, socket, device or directory throws
    // EFOpenError at once, without waiting for a writer or reading a device
    // without end. Throws EFOpenError if the file cannot be opened or is not
    // a regular file, EReadError naming the file if reading fails; the
    // content is unchanged then.
    void LoadFromFile(const std::string& FileName);

    // Creates or replaces the file with the whole content, from offset 0
    // whatever the position. An existing name must be a regular file (also
    // through a symlink): a FIFO, socket, device or directory throws
    // EFCreateError at once and is left untouched. Throws EFCreateError if
    // the file cannot be created, EWriteError naming the file if writing
    // fails (disk full); the file is then left empty where it can be
    // truncated.
    void SaveToFile(const std::string& FileName);

private:
    TZLIB_LOCAL void Reserve(int64_t Needed);
    // Reads with ReadUpTo(Buffer, Room), which returns 0 at the end, into the
    // memory from offset At on, growing it as needed (Hint: the count
    // expected, a guess); returns the end of what was read. The size, the
    // position and what counts as stored are left to the caller.
    template <class ReadFn>
    TZLIB_LOCAL int64_t ReadInPlace(int64_t At, int64_t Hint, ReadFn ReadUpTo);
    TZLIB_LOCAL void Grow(int64_t NewSize);
    TZLIB_LOCAL void StoreZerosUpTo(int64_t End);

    // In this order, FSize keeps the place it had when the stream held its
    // memory's pointer and capacity itself, where the inline Size() of a
    // program built then reads it.
    int64_t FPosition = 0;
    int64_t FSize = 0;
    TMemoryBlock FBlock;
    // The first FStored bytes are in memory; those from there to FSize read
    // as zero and are written as zeros only when something needs them there.
    int64_t FStored = 0;
};

// Open modes of TFileStream.
enum TFileMode {
    fmOpenRead,       // existing file, read only
    fmOpenWrite,      // existing file, write only
    fmOpenReadWrite,  // existing file, read and write
    fmCreate,         // created, or truncated if it exists; read and write
};

// A stream over a regular file, for data larger than memory. Every failure
// throws: EFOpenError or EFCreateError from the constructor, EReadError or
// EWriteError (naming the file and the reason) from the operations.
class TZLIB_API TFileStream : public TStream {
public:
    // Opens FileName (symlinks followed) in Mode. Only a regular file is
    // opened: a FIFO, socket, device or directory gives EFOpenError
    // (fmCreate: EFCreateError) at once, never waits for the other end of a
    // FIFO, and is left untouched (fmCreate truncates only a regular file).
    // A file under /proc is regular; its Size() is 0 while Read gives data.
    TFileStream(const std::string& FileName, TFileMode Mode);
    // Takes over Handle, an open descriptor, and closes it in the destructor;
    // FileName names it in messages. EFOpenError (the descriptor closed) when
    // Handle is not an open regular file.
    TFileStream(int Handle, const std::string& FileName);
    // Closes the file; a failure to close is not reported.
    ~TFileStream() override;

    // Read and Write go through the file's own offset, which Seek moves; a
    // write past the end leaves a gap that reads as zeros.
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    int64_t Size() override;

    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
    int FHandle = -1;
};

// A stream over a descriptor that is read or written in sequence only: a
// pipe, a FIFO, a socket, a terminal, standard input or output. It cannot
// go back: its position and its size are both the count of bytes read or
// written through it so far. Seek to that position (Position(), a
// SetPosition to where it is) and SetSize to that size do nothing; any
// other Seek or SetSize throws EStreamError, and nothing is read or written.
// What has been written is gone to the reader and cannot be taken back.
//
// Read waits until some bytes are there and returns what one read of the
// descriptor gives (0 at the end); Write waits until all are taken. A
// failure throws EReadError or EWriteError naming the stream and the
// reason. A signal whose handler was installed without SA_RESTART ends a
// wait that way ("Interrupted system call"), so that a program can stop a
// read from a pipe that never ends; a Write to a pipe whose reader has gone
// fails with "Broken pipe" where the program ignores SIGPIPE (otherwise the
// system ends the program). Used from one thread at a time.
class TZLIB_API TPipeStream : public TStream {
public:
    // Takes over Handle and closes it in the destructor; Name names it in
    // messages ("standard input"). EFOpenError (the descriptor closed) when
    // Handle is not open or is a directory. A regular file is read or
    // written in sequence from its offset too, as a standard output that a
    // shell opened on a file is, whose earlier content must stay. A pipe is
    // given a buffer of 1 MiB where the system allows it, so that a block
    // passes in fewer waits.
    TPipeStream(int Handle, const std::string& Name);
    // Closes the descriptor; a failure to close is not reported.
    ~TPipeStream() override;

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    int64_t Size() override { return FPassed; }

    const std::string& Name() const { return FName; }

private:
    std::string FName;
    int FHandle = -1;
    int64_t FPassed = 0;
};

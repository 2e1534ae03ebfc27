#include "StreamSupport.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "System.h"

TMemoryStream::~TMemoryStream() = default;

void TMemoryStream::Reserve(int64_t Needed)
{
    const size_t capacity = FBlock.Capacity();
    if (Needed <= int64_t(capacity))
        return;
    // Doubling keeps a stream grown 128 KiB at a time from copying its whole
    // content at every step; the exact size is the fallback when the double
    // cannot be had. The block refuses a size beyond the address space.
    const auto needed = size_t(Needed);
    if (!FBlock.Reserve(std::max({needed, capacity * 2, size_t(4096)})) && !FBlock.Reserve(needed))
        throw EOutOfMemory();
}

void TMemoryStream::Grow(int64_t NewSize)
{
    // The new bytes are not zeroed here: a caller that sizes a stream ahead
    // and then overwrites every byte would otherwise write it all twice.
    // They read as zero all the same (StoreZerosUpTo).
    Reserve(NewSize);
    FSize = NewSize;
}

void TMemoryStream::StoreZerosUpTo(int64_t End)
{
    if (End > FStored) {
        std::memset(FBlock.Data() + FStored, 0, size_t(End - FStored));
        FStored = End;
    }
}

void* TMemoryStream::Memory()
{
    StoreZerosUpTo(FSize);
    return FBlock.Data();
}

int32_t TMemoryStream::Read(void* Buffer, int32_t Count)
{
    if (Count <= 0 || FPosition >= FSize)
        return 0;
    auto n = static_cast<int32_t>(std::min<int64_t>(Count, FSize - FPosition));
    int64_t stored = std::clamp<int64_t>(FStored - FPosition, 0, n);
    std::memcpy(Buffer, FBlock.Data() + FPosition, size_t(stored));
    if (stored < n)
        std::memset(static_cast<char*>(Buffer) + stored, 0, size_t(n - stored));
    FPosition += n;
    return n;
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count)
{
    if (Count <= 0)
        return 0;
    int64_t end;
    if (__builtin_add_overflow(FPosition, int64_t(Count), &end))
        throw EOutOfMemory();
    if (end > FSize) {
        if (FPosition > FSize)
            Grow(FPosition);
        Reserve(end);
        FSize = end;
    }
    StoreZerosUpTo(FPosition);
    std::memcpy(FBlock.Data() + FPosition, Buffer, size_t(Count));
    FPosition = end;
    FStored = std::max(FStored, end);
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    FPosition = SeekTarget(Offset, Origin, FPosition, FSize);
    return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize)
{
    if (NewSize < 0)
        throw EOutOfMemory();
    if (NewSize > FSize)
        Grow(NewSize);
    else
        FSize = NewSize;
    FStored = std::min(FStored, FSize);
    FPosition = std::min(FPosition, FSize);
}

template <class ReadFn>
int64_t TMemoryStream::ReadInPlace(int64_t At, int64_t Hint, ReadFn ReadUpTo)
{
    int64_t end;
    if (Hint < 0 || __builtin_add_overflow(At, Hint, &end))
        end = At;
    Reserve(end);
    for (;;) {
        // The read that finds the end goes to a probe buffer, so that a
        // source of exactly the expected size does not double the memory.
        uint8_t probe[65536];
        int64_t room = int64_t(FBlock.Capacity()) - At;
        uint8_t* into = room > 0 ? FBlock.Data() + At : probe;
        int64_t n = ReadUpTo(into, room > 0 ? room : int64_t(sizeof probe));
        if (n == 0)
            return At;
        if (into == probe) {
            Reserve(At + n);
            std::memcpy(FBlock.Data() + At, probe, size_t(n));
        }
        At += n;
    }
}

int64_t TMemoryStream::CopyFrom(TStream* Source, int64_t Count)
{
    if (Count < 0)
        throw EStreamError("Invalid copy count");
    auto readUpTo = [Source](void* Buffer, int64_t Wanted) {
        return tzstream::ReadSome(Source, Buffer, Wanted);
    };
    // Read straight into place; the size (and the zeros of a gap before the
    // position) move only once all bytes are in.
    int64_t end;
    if (Count == 0) {
        // Source's size is only a hint: it may not know (a pipe, a file
        // under /proc) or be wrong, even negative.
        Source->SetPosition(0);
        end = ReadInPlace(FPosition, Source->Size(), readUpTo);
    } else {
        if (__builtin_add_overflow(FPosition, Count, &end))
            throw EOutOfMemory();
        Reserve(end);
        for (int64_t at = FPosition; at < end;) {
            int64_t n = readUpTo(FBlock.Data() + at, end - at);
            if (n == 0)
                throw EReadError("Stream read error");
            at += n;
        }
    }
    if (end == FPosition)
        return 0;
    StoreZerosUpTo(FPosition);
    FStored = std::max(FStored, end);
    FSize = std::max(FSize, end);
    int64_t copied = end - FPosition;
    FPosition = end;
    return copied;
}

void TMemoryStream::Clear()
{
    FBlock = TMemoryBlock();
    FSize = FPosition = FStored = 0;
}

void TMemoryStream::SwapMemory(TMemoryBlock& Block, int64_t Size)
{
    if (Size < 0 || uint64_t(Size) > Block.Capacity())
        throw EStreamError("Invalid memory block size");
    std::swap(FBlock, Block);
    FSize = FStored = Size;
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName)
{
    tzsys::OwnedFile file(tzsys::OpenRegularFile(FileName, tzsys::FileAccess::Read, false));
    if (!file.Valid())
        throw EFOpenError(FileName);

    // Load into a second stream so that a failure leaves this one unchanged.
    // The file's size is only a hint: the file may change while it is read.
    TMemoryStream loaded;
    int64_t end = loaded.ReadInPlace(0, tzsys::FileSize(file.Get()), [&](void* Buffer, int64_t Wanted) {
        int64_t n = tzsys::ReadFully(file.Get(), Buffer, Wanted);
        if (n < 0)
            throw EReadError(tzstream::FileFailure("read", FileName));
        return n;
    });

    FBlock = std::move(loaded.FBlock);
    FSize = FStored = end;
    FPosition = std::min(FPosition, FSize);
}

void TMemoryStream::SaveToFile(const std::string& FileName)
{
    tzsys::OwnedFile file(tzsys::OpenRegularFile(FileName, tzsys::FileAccess::Write, true));
    if (!file.Valid())
        throw EFCreateError(FileName);
    if (!tzsys::WriteFully(file.Get(), Memory(), FSize)) {
        const std::string failure = tzstream::FileFailure("write", FileName);
        // Leave no truncated copy that could pass for the whole content; the
        // write's failure is the one to report, whatever this gives.
        tzsys::SetFileSize(file.Get(), 0);
        throw EWriteError(failure);
    }
    if (!file.Close())
        throw EWriteError(tzstream::FileFailure("write", FileName));
}

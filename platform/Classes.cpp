#include "Classes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "System.h"

namespace {

// Largest count asked of one Read, whose count is an int32_t.
constexpr int64_t MaxRead = int64_t(1) << 30;

// Largest block CopyFrom moves at once through its staging buffer.
constexpr int64_t CopyChunk = int64_t(1) << 20;

// Blocks of this capacity and more are pages of their own (tzsys::MapPages),
// which grow without a copy of their content: regrowing a stream of many MiB
// then costs no copy, where realloc copies a block that lives in the heap.
// Smaller blocks stay with malloc, which packs them densely. Whether a block
// is mapped follows from its capacity alone.
constexpr int64_t MappedFrom = int64_t(256) << 10;

bool IsMapped(int64_t Capacity)
{
    return Capacity >= MappedFrom;
}

// The capacity a block of at least Bytes gets: whole pages once it is
// mapped. False for a size whose rounding up to a page would overflow, which
// no system could map anyway.
bool BlockCapacity(int64_t Bytes, int64_t& Capacity)
{
    static const auto page = int64_t(tzsys::PageSize());
    if (!IsMapped(Bytes)) {
        Capacity = Bytes;
        return true;
    }
    int64_t end;
    if (__builtin_add_overflow(Bytes, page - 1, &end))
        return false;
    Capacity = end / page * page;
    return true;
}

// Moves the block Block of OldCapacity bytes (null when OldCapacity is 0)
// into one of NewCapacity > OldCapacity bytes, its content kept, and returns
// the new block; null when the memory cannot be had, Block then unchanged.
char* GrowBlock(char* Block, int64_t OldCapacity, int64_t NewCapacity)
{
    if (!IsMapped(NewCapacity))
        return static_cast<char*>(std::realloc(Block, size_t(NewCapacity)));
    if (IsMapped(OldCapacity))
        return static_cast<char*>(tzsys::GrowPages(Block, size_t(OldCapacity), size_t(NewCapacity)));
    auto* mapped = static_cast<char*>(tzsys::MapPages(size_t(NewCapacity)));
    if (!mapped)
        return nullptr;
    // The whole old block, not only the bytes stored: a caller may have read
    // into its capacity ahead of the size. At most MappedFrom bytes, once.
    if (OldCapacity > 0)
        std::memcpy(mapped, Block, size_t(OldCapacity));
    std::free(Block);
    return mapped;
}

void ReleaseBlock(char* Block, int64_t Capacity)
{
    if (IsMapped(Capacity))
        tzsys::UnmapPages(Block, size_t(Capacity));
    else
        std::free(Block);
}

// One Read of up to Count bytes from Source. A negative count is a failure,
// not the end; a count above what was asked is cut to it, so that the
// caller's bookkeeping never runs past its buffer.
int64_t ReadSome(TStream* Source, void* Buffer, int64_t Count)
{
    int32_t n = Source->Read(Buffer, static_cast<int32_t>(std::min(Count, MaxRead)));
    if (n < 0)
        throw EReadError("Stream read error");
    return std::min<int64_t>(n, Count);
}

// "Cannot <Action> file <FileName>: <reason>", the reason of the last
// failed call of System.h.
std::string FileFailure(const char* Action, const std::string& FileName)
{
    return std::string("Cannot ") + Action + " file " + FileName + ": " + tzsys::LastError();
}

}  // namespace

// ---------------------------------------------------------------- TStream

int64_t TStream::SeekTarget(int64_t Offset, TSeekOrigin Origin, int64_t Current, int64_t Size)
{
    int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? Current : Size;
    int64_t target;
    if (__builtin_add_overflow(base, Offset, &target) || target < 0)
        throw EStreamError("Invalid stream position");
    return target;
}

int64_t TStream::Size()
{
    int64_t pos = Seek(0, soCurrent);
    int64_t end = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return end;
}

void TStream::ReadBuffer(void* Buffer, int32_t Count)
{
    char* out = static_cast<char*>(Buffer);
    while (Count > 0) {
        int32_t n = Read(out, Count);
        if (n <= 0)
            throw EReadError("Stream read error");
        n = std::min(n, Count);
        out += n;
        Count -= n;
    }
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count)
{
    if (Count > 0 && Write(Buffer, Count) != Count)
        throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream* Source, int64_t Count)
{
    if (Count < 0)
        throw EStreamError("Invalid copy count");
    // Count 0 copies until Source's Read says it is done: its Size() may not
    // know (a pipe, a file under /proc), or may be wrong.
    const bool toEnd = Count == 0;
    if (toEnd)
        Source->SetPosition(0);
    std::unique_ptr<char[]> buffer(new char[toEnd ? CopyChunk : std::min(Count, CopyChunk)]);
    int64_t copied = 0;
    for (;;) {
        int64_t wanted = toEnd ? CopyChunk : std::min(Count - copied, CopyChunk);
        if (wanted == 0)
            break;
        int64_t n = ReadSome(Source, buffer.get(), wanted);
        if (n == 0 && !toEnd)
            throw EReadError("Stream read error");
        if (n == 0)
            break;
        WriteBuffer(buffer.get(), static_cast<int32_t>(n));
        copied += n;
    }
    return copied;
}

// ----------------------------------------------------------- TMemoryBlock

TMemoryBlock::~TMemoryBlock()
{
    ReleaseBlock(FMemory, FCapacity);
}

TMemoryBlock::TMemoryBlock(TMemoryBlock&& Other) noexcept
    : FMemory(std::exchange(Other.FMemory, nullptr)), FCapacity(std::exchange(Other.FCapacity, 0))
{}

TMemoryBlock& TMemoryBlock::operator=(TMemoryBlock&& Other) noexcept
{
    if (this != &Other) {
        ReleaseBlock(FMemory, FCapacity);
        FMemory = std::exchange(Other.FMemory, nullptr);
        FCapacity = std::exchange(Other.FCapacity, 0);
    }
    return *this;
}

bool TMemoryBlock::Reserve(size_t Bytes)
{
    if (Bytes <= size_t(FCapacity))
        return true;
    int64_t wanted;
    if (Bytes > std::numeric_limits<size_t>::max() / 2 || !BlockCapacity(int64_t(Bytes), wanted))
        return false;
    char* grown = GrowBlock(FMemory, FCapacity, wanted);
    if (!grown)
        return false;
    FMemory = grown;
    FCapacity = wanted;
    return true;
}

void TMemoryBlock::Discard()
{
    if (IsMapped(FCapacity))
        tzsys::DiscardPages(FMemory, size_t(FCapacity));
}

// ---------------------------------------------------------- TMemoryStream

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
    auto readUpTo = [Source](void* Buffer, int64_t Wanted) { return ReadSome(Source, Buffer, Wanted); };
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
            throw EReadError(FileFailure("read", FileName));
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
        const std::string failure = FileFailure("write", FileName);
        // Leave no truncated copy that could pass for the whole content; the
        // write's failure is the one to report, whatever this gives.
        tzsys::SetFileSize(file.Get(), 0);
        throw EWriteError(failure);
    }
    if (!file.Close())
        throw EWriteError(FileFailure("write", FileName));
}

// ------------------------------------------------------------ TFileStream

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode) : FFileName(FileName)
{
    using tzsys::FileAccess;
    static const FileAccess access[] = {FileAccess::Read, FileAccess::Write, FileAccess::ReadWrite,
                                        FileAccess::ReadWrite};
    FHandle = tzsys::OpenRegularFile(FileName, access[Mode], Mode == fmCreate);
    if (FHandle < 0) {
        if (Mode == fmCreate)
            throw EFCreateError(FileName);
        throw EFOpenError(FileName);
    }
}

TFileStream::TFileStream(int Handle, const std::string& FileName) : FFileName(FileName), FHandle(Handle)
{
    if (FHandle >= 0 && tzsys::IsRegularFile(FHandle))
        return;
    if (FHandle >= 0)
        tzsys::CloseFile(FHandle);
    throw EFOpenError(FileName);
}

TFileStream::~TFileStream()
{
    tzsys::CloseFile(FHandle);
}

int32_t TFileStream::Read(void* Buffer, int32_t Count)
{
    if (Count <= 0)
        return 0;
    int64_t n = tzsys::ReadFully(FHandle, Buffer, Count);
    if (n < 0)
        throw EReadError(FileFailure("read", FFileName));
    return static_cast<int32_t>(n);
}

int32_t TFileStream::Write(const void* Buffer, int32_t Count)
{
    if (Count <= 0)
        return 0;
    if (!tzsys::WriteFully(FHandle, Buffer, Count))
        throw EWriteError(FileFailure("write", FFileName));
    return Count;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    int64_t current = Origin == soCurrent ? tzsys::FileOffset(FHandle) : 0;
    int64_t size = Origin == soEnd ? Size() : 0;
    int64_t target = SeekTarget(Offset, Origin, current, size);
    if (!tzsys::SetFileOffset(FHandle, target))
        throw EStreamError(FileFailure("seek in", FFileName));
    return target;
}

void TFileStream::SetSize(int64_t NewSize)
{
    if (!tzsys::SetFileSize(FHandle, NewSize))
        throw EWriteError(FileFailure("resize", FFileName));
    if (tzsys::FileOffset(FHandle) > NewSize)
        tzsys::SetFileOffset(FHandle, NewSize);
}

int64_t TFileStream::Size()
{
    int64_t size = tzsys::FileSize(FHandle);
    if (size < 0)
        throw EReadError(FileFailure("read", FFileName));
    return size;
}

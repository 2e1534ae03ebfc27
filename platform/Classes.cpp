#include "Classes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Largest single transfer handed to read(2) or write(2).
constexpr int64_t MaxTransfer = int64_t(1) << 30;

// Largest block CopyFrom moves at once through its staging buffer.
constexpr int64_t CopyChunk = int64_t(1) << 20;

std::string SystemReason()
{
    return std::strerror(errno);
}

// Owns a file descriptor; closing is left to the owner where its result
// matters (after writing).
class FileHandle {
public:
    explicit FileHandle(int Fd) : FFd(Fd) {}
    ~FileHandle()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    int Close()
    {
        int fd = FFd;
        FFd = -1;
        return ::close(fd);
    }

private:
    int FFd;
};

bool IsRegularFile(int Fd)
{
    struct stat st;
    return ::fstat(Fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Opens FileName only if it is a regular file (after following symlinks);
// -1 otherwise. The open never waits: O_NONBLOCK keeps a FIFO without a
// writer from blocking for ever, and O_NOCTTY keeps a terminal from becoming
// the controlling one. Truncate empties the file only once it is known to be
// regular, so a FIFO or a device is never touched.
int OpenRegularFile(const std::string& FileName, int Flags, bool Truncate)
{
    int fd = ::open(FileName.c_str(), Flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    if (!IsRegularFile(fd) || (Truncate && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return -1;
    }
    // Regular files ignore O_NONBLOCK, but a descriptor passed on should not
    // carry it.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Calls Transfer (read(2) or write(2)) until Count bytes are moved or it
// moves none (the end of a file read); returns the count moved, or -1 with
// errno set. An interrupted call is retried.
template <class Byte, class System>
int64_t TransferFully(int Fd, Byte* Buffer, int64_t Count, System Transfer)
{
    int64_t done = 0;
    while (done < Count) {
        ssize_t n = Transfer(Fd, Buffer + done, size_t(std::min(Count - done, MaxTransfer)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// Reads until Count bytes are in or the file ends; returns the count read,
// or -1 with errno set.
int64_t ReadFully(int Fd, char* Buffer, int64_t Count)
{
    return TransferFully(Fd, Buffer, Count, ::read);
}

// Writes all Count bytes; false with errno set on failure (ENOSPC when a
// write takes nothing).
bool WriteFully(int Fd, const char* Buffer, int64_t Count)
{
    int64_t done = TransferFully(Fd, Buffer, Count, ::write);
    if (done >= 0 && done < Count)
        errno = ENOSPC;
    return done == Count;
}

// Memory stream blocks of this capacity and more are anonymous mappings that
// grow with mremap: the kernel moves page table entries instead of bytes, so
// regrowing a stream of many MiB costs no copy of its content, as glibc's
// realloc of a block that lives in its heap does. Smaller blocks stay with
// malloc, which packs them densely.
// Whether a block is mapped follows from its capacity alone, so code that
// moves a block between streams moves the pointer and the capacity together.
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
    static const int64_t page = ::sysconf(_SC_PAGESIZE);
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
    if (IsMapped(OldCapacity)) {
        void* moved = ::mremap(Block, size_t(OldCapacity), size_t(NewCapacity), MREMAP_MAYMOVE);
        return moved == MAP_FAILED ? nullptr : static_cast<char*>(moved);
    }
    void* mapped =
        ::mmap(nullptr, size_t(NewCapacity), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    // The whole old block, not only the bytes stored: a caller may have read
    // into its capacity ahead of the size. At most MappedFrom bytes, once.
    if (OldCapacity > 0)
        std::memcpy(mapped, Block, size_t(OldCapacity));
    std::free(Block);
    return static_cast<char*>(mapped);
}

void ReleaseBlock(char* Block, int64_t Capacity)
{
    if (IsMapped(Capacity))
        ::munmap(Block, size_t(Capacity));
    else
        std::free(Block);
}

// One Read of up to Count bytes from Source. A negative count is a failure,
// not the end; a count above what was asked is cut to it, so that the
// caller's bookkeeping never runs past its buffer.
int64_t ReadSome(TStream* Source, void* Buffer, int64_t Count)
{
    int32_t n = Source->Read(Buffer, static_cast<int32_t>(std::min(Count, MaxTransfer)));
    if (n < 0)
        throw EReadError("Stream read error");
    return std::min<int64_t>(n, Count);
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
    // The pages stay mapped and are taken only when the system runs short,
    // so a block used again soon does not pay for its first touch again.
    if (IsMapped(FCapacity))
        (void)::madvise(FMemory, size_t(FCapacity), MADV_FREE);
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
    FileHandle file(OpenRegularFile(FileName, O_RDONLY, false));
    if (!file.Valid())
        throw EFOpenError(FileName);

    struct stat st;
    int64_t expected = ::fstat(file.Get(), &st) == 0 ? int64_t(st.st_size) : 0;

    // Load into a second stream so that a failure leaves this one unchanged.
    // The file's size is only a hint: the file may change while it is read.
    TMemoryStream loaded;
    int64_t end = loaded.ReadInPlace(0, expected, [&](void* Buffer, int64_t Wanted) {
        int64_t n = ReadFully(file.Get(), static_cast<char*>(Buffer), Wanted);
        if (n < 0)
            throw EReadError("Cannot read file " + FileName + ": " + SystemReason());
        return n;
    });

    FBlock = std::move(loaded.FBlock);
    FSize = FStored = end;
    FPosition = std::min(FPosition, FSize);
}

void TMemoryStream::SaveToFile(const std::string& FileName)
{
    FileHandle file(OpenRegularFile(FileName, O_WRONLY | O_CREAT, true));
    if (!file.Valid())
        throw EFCreateError(FileName);
    if (!WriteFully(file.Get(), static_cast<const char*>(Memory()), FSize)) {
        std::string reason = SystemReason();
        // Leave no truncated copy that could pass for the whole content. The
        // write's failure is the one to report, whatever this gives (a cast
        // to void does not quiet glibc's warn_unused_result under
        // _FORTIFY_SOURCE).
        [[maybe_unused]] const int truncated = ::ftruncate(file.Get(), 0);
        throw EWriteError("Cannot write file " + FileName + ": " + reason);
    }
    if (file.Close() != 0)
        throw EWriteError("Cannot write file " + FileName + ": " + SystemReason());
}

// ------------------------------------------------------------ TFileStream

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode) : FFileName(FileName)
{
    static const int flags[] = {O_RDONLY, O_WRONLY, O_RDWR, O_RDWR | O_CREAT};
    FHandle = OpenRegularFile(FileName, flags[Mode], Mode == fmCreate);
    if (FHandle < 0) {
        if (Mode == fmCreate)
            throw EFCreateError(FileName);
        throw EFOpenError(FileName);
    }
}

TFileStream::TFileStream(int Handle, const std::string& FileName) : FFileName(FileName), FHandle(Handle)
{
    if (FHandle >= 0 && IsRegularFile(FHandle))
        return;
    if (FHandle >= 0)
        ::close(FHandle);
    throw EFOpenError(FileName);
}

TFileStream::~TFileStream()
{
    ::close(FHandle);
}

int32_t TFileStream::Read(void* Buffer, int32_t Count)
{
    if (Count <= 0)
        return 0;
    int64_t n = ReadFully(FHandle, static_cast<char*>(Buffer), Count);
    if (n < 0)
        throw EReadError("Cannot read file " + FFileName + ": " + SystemReason());
    return static_cast<int32_t>(n);
}

int32_t TFileStream::Write(const void* Buffer, int32_t Count)
{
    if (Count <= 0)
        return 0;
    if (!WriteFully(FHandle, static_cast<const char*>(Buffer), Count))
        throw EWriteError("Cannot write file " + FFileName + ": " + SystemReason());
    return Count;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    int64_t current = Origin == soCurrent ? ::lseek(FHandle, 0, SEEK_CUR) : 0;
    int64_t size = Origin == soEnd ? Size() : 0;
    int64_t target = SeekTarget(Offset, Origin, current, size);
    if (::lseek(FHandle, target, SEEK_SET) < 0)
        throw EStreamError("Cannot seek in file " + FFileName + ": " + SystemReason());
    return target;
}

void TFileStream::SetSize(int64_t NewSize)
{
    if (NewSize < 0)
        errno = EINVAL;
    if (NewSize < 0 || ::ftruncate(FHandle, NewSize) != 0)
        throw EWriteError("Cannot resize file " + FFileName + ": " + SystemReason());
    if (::lseek(FHandle, 0, SEEK_CUR) > NewSize)
        ::lseek(FHandle, NewSize, SEEK_SET);
}

int64_t TFileStream::Size()
{
    struct stat st;
    if (::fstat(FHandle, &st) != 0)
        throw EReadError("Cannot read file " + FFileName + ": " + SystemReason());
    return st.st_size;
}

#include "StreamSupport.h"

#include <algorithm>
#include <memory>

namespace {

// Largest count asked of one Read, whose count is an int32_t.
constexpr int64_t MaxRead = int64_t(1) << 30;

// Largest block CopyFrom moves at once through its staging buffer.
constexpr int64_t CopyChunk = int64_t(1) << 20;

}  // namespace

int64_t tzstream::ReadSome(TStream* Source, void* Buffer, int64_t Count)
{
    int32_t n = Source->Read(Buffer, static_cast<int32_t>(std::min(Count, MaxRead)));
    if (n < 0)
        throw EReadError("Stream read error");
    return std::min<int64_t>(n, Count);
}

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
        int64_t n = tzstream::ReadSome(Source, buffer.get(), wanted);
        if (n == 0 && !toEnd)
            throw EReadError("Stream read error");
        if (n == 0)
            break;
        WriteBuffer(buffer.get(), static_cast<int32_t>(n));
        copied += n;
    }
    return copied;
}

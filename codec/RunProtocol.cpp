#include "RunProtocol.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "StreamEnds.h"
#include "SysUtils.h"

namespace tzrun {

bool Refused(const TStream* Source, const TStream* Dest, bool Running)
{
    // The same stream for both would be emptied as the destination before
    // it is read; a second call on a running object would start over the
    // state of the run in progress.
    return Source == nullptr || Dest == nullptr || Source == Dest || Running;
}

RunGate::RunGate(const TStream* Source, const TStream* Dest, std::atomic<bool>& Running)
    : FRunning(Running), FEntered(!Refused(Source, Dest, Running.load()) && !Running.exchange(true))
{
    // The exchange decides between two calls that find the flag clear at
    // once, from two threads.
}

RunGate::~RunGate()
{
    if (FEntered)
        FRunning = false;
}

void Start(TStream* Source, TStream* Dest, std::atomic<bool>& Cancel)
{
    // The flag only asks a run to stop; it guards no other data.
    Cancel.store(false, std::memory_order_relaxed);
    tzends::Rewind(Source);
    tzends::Resize(Dest, 0);
}

int CopyUnchanged(TStream* Source, TStream* Dest)
{
    tzends::Resize(Dest, 0);
    tzends::CopyWhole(Source, Dest);
    return Conclude(0, Source, Dest);
}

int ClampLevel(int Level)
{
    return std::clamp(Level, 1, 9);
}

int Conclude(int Result, TStream* Source, TStream* Dest)
{
    if (Result == Z_OK)
        tzends::Rewind(Dest);
    else
        tzends::Resize(Dest, 0);
    tzends::Rewind(Source);
    return Result;
}

int Percent(uint64_t Done, int64_t Size)
{
    if (Size < 0)
        return 0;  // a size that cannot be known
    if (Size == 0)
        return 100;
    const uint64_t size = uint64_t(Size);
    // Exact while the product cannot overflow; dividing the size first
    // keeps it from overflowing at any size.
    const uint64_t percent = size <= 10000000 ? Done * 100 / size : Done / (size / 100);
    return int(std::min<uint64_t>(percent, 100));
}

int Percent(int64_t Done, int64_t Size)
{
    return Percent(uint64_t(std::max<int64_t>(Done, 0)), Size);
}

int64_t SourceSize(TStream* Source)
{
    return tzends::SourceSize(Source);
}

int32_t ReadUpTo(TStream* Source, void* Buffer, int32_t Count)
{
    const int32_t n = Source->Read(Buffer, Count);
    // A negative count is a failure, not the end of the data, which would
    // pass a cut-short input off as whole.
    if (n < 0)
        throw EReadError("Stream read error");
    return std::min(n, Count);
}

int64_t ReadFully(TStream* Source, uint8_t* Buffer, int64_t Count)
{
    int64_t got = 0;
    while (got < Count) {
        const int32_t n = ReadUpTo(Source, Buffer + got, int32_t(std::min<int64_t>(Count - got, INT32_MAX)));
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

}  // namespace tzrun

// The protocol of a run that the four codec classes keep (TZLIB.h,
// TZLibThreaded.h): which calls are refused, how a run starts, what level 0
// and the level clamp do, how a run leaves its streams, the progress
// percentage and the reading of a source. Internal to the codec.
#pragma once

#include <atomic>
#include <cstdint>

#include "Classes.h"

namespace tzrun {

// Whether a call on Source and Dest is to be refused, before either stream
// or anything of the object is touched: Source or Dest is null, they are
// one stream, or Running (the object is running a call already).
bool Refused(const TStream* Source, const TStream* Dest, bool Running);

// Holds an object's running flag for the length of a call, where calls may
// come from other threads too. Entered() is false, and the flag untouched,
// when the call is to be refused (see Refused).
class RunGate {
public:
    RunGate(const TStream* Source, const TStream* Dest, std::atomic<bool>& Running);
    ~RunGate();
    RunGate(const RunGate&) = delete;
    RunGate& operator=(const RunGate&) = delete;

    bool Entered() const { return FEntered; }

private:
    std::atomic<bool>& FRunning;
    bool FEntered;
};

// The start of an admitted run: Cancel cleared, Source rewound, Dest
// emptied. The caller then measures Source for its progress.
void Start(TStream* Source, TStream* Dest, std::atomic<bool>& Cancel);

// Level 0 of a Compress: Dest holds an unchanged copy of the whole of
// Source, both at position 0. Nothing else is touched: no pump, no cancel
// flag, no progress. Returns Z_OK.
int CopyUnchanged(TStream* Source, TStream* Dest);

// Levels above 9 compress as 9, below 1 as 1: a negative level means
// "fast", not zlib's default level.
int ClampLevel(int Level);

// An admitted Compress: level 0 is CopyUnchanged; any other level starts
// the run (Start) and gives Run(ClampLevel(Level))'s result.
template <class Body>
int Compress(TStream* Source, TStream* Dest, int Level, std::atomic<bool>& Cancel, Body Run)
{
    if (Level == 0)
        return CopyUnchanged(Source, Dest);
    Start(Source, Dest, Cancel);
    return Run(ClampLevel(Level));
}

// Leaves Dest and Source as a run's Result requires: Dest rewound on Z_OK,
// empty otherwise; Source rewound. Returns Result.
int Conclude(int Result, TStream* Source, TStream* Dest);

// Truncated percentage of Done in Size, at most 100; 100 for an empty
// size, 0 for one that cannot be known (negative, SourceSize's -1). A
// negative Done counts as 0.
int Percent(uint64_t Done, int64_t Size);
int Percent(int64_t Done, int64_t Size);

// Source's size for the progress: -1 for a stream that cannot seek.
int64_t SourceSize(TStream* Source);

// One Read of up to Count bytes of Source into Buffer; returns the number
// read, 0 at the end of Source. A negative count from Read raises
// EReadError; a count above Count counts as Count, so that the caller
// never runs past its buffer.
int32_t ReadUpTo(TStream* Source, void* Buffer, int32_t Count);

// Reads from Source until Buffer holds Count bytes or Source ends; returns
// the number read. Raises EReadError as ReadUpTo does.
int64_t ReadFully(TStream* Source, uint8_t* Buffer, int64_t Count);

}  // namespace tzrun

// The channel shares no lock: its queues are rings that each side moves
// along by one index of its own, the few words besides are atomics, and a
// side that waits sleeps on a Signal that the other raises (as the
// compressor's threads do). A lock would let a worker that the system
// takes off its CPU while it holds it keep the pump thread waiting for up
// to a time slice. A piece's memory goes back on the side that lets it go,
// after the other side has been told of the room.
#include "PieceChannel.h"

#include <algorithm>
#include <new>

namespace tzdecode {

using tzthreaded::Signal;

Piece Piece::Make(size_t Capacity)
{
    Piece p;
    p.Owned.reset(new (std::nothrow) uint8_t[Capacity ? Capacity : 1]);
    p.Data = p.Owned.get();
    p.Capacity = p.Data ? Capacity : 0;
    return p;
}

Piece Piece::In(TMemoryBlock& Block, size_t Capacity)
{
    if (Capacity < size_t(ReuseFrom))
        return Make(Capacity);
    Piece p;
    if (Block.Reserve(Capacity)) {
        p.Data = Block.Data();
        p.Capacity = Capacity;
    }
    return p;
}

// ---------------------------------------------- the calling thread's side

bool PieceChannel::InputRoom()
{
    return FIn.Count() < QueueDepth;
}

void PieceChannel::CheckStreamed()
{
    FStreamChecked = true;
}

void PieceChannel::PushInput(Piece P, bool Final)
{
    // The worker drops what comes late from an older reading too; this
    // spares the ring a piece it would only drop.
    if (FReadGeneration != FGeneration.load(std::memory_order_acquire))
        return;
    if (!P.Owned && P.Data)
        FBlockInput.store(true, std::memory_order_relaxed);
    // An empty final piece stays in the ring as the mark of the end.
    if (P.Size == 0 && !Final)
        return;
    P.Generation = FReadGeneration;
    P.Final = Final;
    FIn.Push(std::move(P));
    FToWorker.Notify(Signal::One);
}

bool PieceChannel::PopOutput(Piece& P, std::chrono::microseconds Wait)
{
    const uint32_t seen = FToCaller.Value();
    // A wait of no time would still sleep: the kernel rounds a timeout up
    // by its timer slack (50 us unless the process sets another), which a
    // walk of the check in short steps would pay at every step.
    if (Wait.count() > 0 && FOut.Empty() && !FFinished.load(std::memory_order_acquire) &&
        !FInputWanted.load(std::memory_order_acquire) && !FRestart.load(std::memory_order_acquire))
        FToCaller.WaitFor(seen, Wait);
    FInputWanted.store(false, std::memory_order_relaxed);
    return TakeOutput(P);
}

bool PieceChannel::TakeOutput(Piece& P)
{
    while (FOut.Front()) {
        Piece taken = FOut.Pop();
        FToWorker.Notify(Signal::One);
        // Output of a refused decoding, from before the restart.
        if (taken.Generation != FReadGeneration)
            continue;
        P = std::move(taken);
        return true;
    }
    return false;
}

bool PieceChannel::TakeRestart()
{
    if (!FRestart.exchange(false, std::memory_order_acq_rel))
        return false;
    FReadGeneration = FGeneration.load(std::memory_order_acquire);
    return true;
}

void PieceChannel::Recycle(Piece P)
{
    if (P.Owned && P.Capacity == size_t(OutPiece) && !FSpare.Full())
        FSpare.Push(std::move(P));
}

void PieceChannel::Verdict(bool Accepted)
{
    FVerdict.store(Accepted ? Verdicts::Accepted : Verdicts::Refused, std::memory_order_release);
    FToWorker.Notify(Signal::One);
}

bool PieceChannel::Trailer(uint32_t& Value)
{
    Value = FTrailer;
    return FHasTrailer;
}

bool PieceChannel::Finished(int& Result)
{
    if (!FFinished.load(std::memory_order_acquire) || !FOut.Empty())
        return false;
    Result = FResult;
    return true;
}

void PieceChannel::Stop()
{
    FStop.store(true);
    FToWorker.Notify(Signal::All);
}

// --------------------------------------------------------- the worker's side

template <class Ready>
bool PieceChannel::AwaitForWorker(Ready IsReady)
{
    for (;;) {
        const uint32_t seen = FToWorker.Value();
        if (FStop.load())
            return false;
        if (IsReady())
            return true;
        FToWorker.Wait(seen);
    }
}

bool PieceChannel::AwaitFirstInput()
{
    if (!AwaitForWorker([this] { return FIn.Front() != nullptr; }))
        return false;
    const Piece& first = *FIn.Front();
    FWhole = first.Final && first.Size > 0;
    return true;
}

bool PieceChannel::NextInput(size_t& Offset, uint8_t*& Data, size_t& Size)
{
    for (;;) {
        const uint32_t seen = FToWorker.Value();
        if (FStop.load())
            return false;
        Piece* front = FIn.Front();
        if (front && front->Generation != FDecodeGeneration) {
            FIn.Pop();  // read before the restart
            continue;
        }
        if (front && Offset < front->Size) {
            Data = front->Data + Offset;
            Size = std::min<size_t>(front->Size - Offset, size_t(InPiece));
            return true;
        }
        if (front) {
            // A piece of a streamed source is used up: drop it and say
            // there is room, before its memory goes back. A whole source is
            // kept for a rewind.
            if (FWhole)
                return false;
            FInputEnded = front->Final;
            Piece used = FIn.Pop();
            Offset = 0;
            FInputWanted.store(true, std::memory_order_release);
            FToCaller.Notify(Signal::One);
            continue;
        }
        if (FInputEnded)
            return false;
        FToWorker.Wait(seen);
    }
}

bool PieceChannel::PushOutput(Piece P)
{
    if (!AwaitForWorker([this] { return !FOut.Full(); }))
        return false;
    P.Generation = FDecodeGeneration;
    FOut.Push(std::move(P));
    FToCaller.Notify(Signal::One);
    return true;
}

Piece PieceChannel::NewOutput()
{
    if (FSpare.Front()) {
        Piece p = FSpare.Pop();
        p.Size = 0;
        return p;
    }
    Piece p = Piece::Make(size_t(OutPiece));
    if (!p)
        throw std::bad_alloc();
    return p;
}

bool PieceChannel::AwaitVerdict(bool& Accepted)
{
    if (!AwaitForWorker([this] { return FVerdict.load(std::memory_order_acquire) != Verdicts::Pending; }))
        return false;
    Accepted = FVerdict.exchange(Verdicts::Pending) == Verdicts::Accepted;
    return true;
}

void PieceChannel::SetTrailer(uint32_t Value)
{
    FTrailer = Value;
    FHasTrailer = true;
}

void PieceChannel::Restart()
{
    while (FIn.Front())
        FIn.Pop();
    FInputEnded = false;
    FVerdict.store(Verdicts::Pending);
    FDecodeGeneration = FGeneration.load(std::memory_order_relaxed) + 1;
    FGeneration.store(FDecodeGeneration, std::memory_order_release);
    FRestart.store(true, std::memory_order_release);
    FToCaller.Notify(Signal::One);
}

void PieceChannel::Finish(int Result)
{
    FResult = Result;
    FFinished.store(true, std::memory_order_release);
    FToCaller.Notify(Signal::One);
    AwaitForWorker([] { return false; });
}

bool PieceChannel::Drain()
{
    // After Finish, which returns once stopped: the calling thread is done
    // with the channel, so the worker may let go of its side of the rings
    // too.
    FIn.Clear();
    FOut.Clear();
    FSpare.Clear();
    return FBlockInput.load(std::memory_order_relaxed);
}

}  // namespace tzdecode

// The channel's queues sit under one lock, with a condition variable for
// each direction. Memory goes back outside the lock wherever the other side
// may be waiting for it.
#include "PieceChannel.h"

#include <algorithm>
#include <new>

namespace tzdecode {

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

bool PieceChannel::InputRoom()
{
    std::lock_guard<std::mutex> lock(FLock);
    return FIn.size() < QueueDepth;
}

void PieceChannel::CheckStreamed()
{
    std::lock_guard<std::mutex> lock(FLock);
    FStreamChecked = true;
}

void PieceChannel::PushInput(Piece P, bool Final, uint32_t Generation)
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (Generation != FGeneration)
            return;
        FBlockInput = FBlockInput || (!P.Owned && P.Data);
        if (P.Size > 0)
            FIn.push_back(std::move(P));
        FInputEnded = Final;
        if (FFirstPiece)
            FWhole = Final && FIn.size() == 1;
        FFirstPiece = false;
    }
    FToWorker.notify_one();
}

bool PieceChannel::PopOutput(Piece& P, std::chrono::microseconds Wait)
{
    std::unique_lock<std::mutex> lock(FLock);
    // A wait of no time would still sleep: the kernel rounds a timeout up
    // by its timer slack (50 us unless the process sets another), which a
    // walk of the check in short steps would pay at every step.
    if (Wait.count() > 0)
        FToCaller.wait_for(lock, Wait, [this] { return !FOut.empty() || FFinished || FInputWanted; });
    FInputWanted = false;
    if (FOut.empty())
        return false;
    P = std::move(FOut.front());
    FOut.pop_front();
    lock.unlock();
    FToWorker.notify_one();
    return true;
}

bool PieceChannel::TakeRestart(uint32_t& Generation)
{
    std::lock_guard<std::mutex> lock(FLock);
    if (!FRestart)
        return false;
    FRestart = false;
    Generation = FGeneration;
    return true;
}

void PieceChannel::Recycle(Piece P)
{
    std::lock_guard<std::mutex> lock(FLock);
    if (P.Owned && P.Capacity == size_t(OutPiece) && FSpare.size() < OutQueueDepth)
        FSpare.push_back(std::move(P));
}

void PieceChannel::Verdict(bool Accepted)
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FVerdict = Accepted ? Verdicts::Accepted : Verdicts::Refused;
    }
    FToWorker.notify_one();
}

bool PieceChannel::Trailer(uint32_t& Value)
{
    std::lock_guard<std::mutex> lock(FLock);
    Value = FTrailer;
    return FHasTrailer;
}

bool PieceChannel::Finished(int& Result)
{
    std::lock_guard<std::mutex> lock(FLock);
    Result = FResult;
    return FFinished && FOut.empty();
}

void PieceChannel::Stop()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStop = true;
    }
    FToWorker.notify_all();
}

bool PieceChannel::AwaitFirstInput()
{
    std::unique_lock<std::mutex> lock(FLock);
    FToWorker.wait(lock, [this] { return FStop || !FIn.empty() || FInputEnded; });
    return !FStop;
}

bool PieceChannel::NextInput(size_t& Offset, uint8_t*& Data, size_t& Size)
{
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        if (FStop)
            return false;
        if (!FIn.empty() && Offset < FIn.front().Size) {
            const Piece& piece = FIn.front();
            Data = piece.Data + Offset;
            Size = std::min<size_t>(piece.Size - Offset, size_t(InPiece));
            return true;
        }
        if (!FIn.empty()) {
            // A piece of a streamed source is used up: drop it and say
            // there is room. A whole source is kept for a rewind.
            if (FWhole)
                return false;
            Piece used = std::move(FIn.front());
            FIn.pop_front();
            Offset = 0;
            FInputWanted = true;
            FToCaller.notify_one();
            // Its memory goes back outside the lock, which the calling
            // thread may be waiting for.
            lock.unlock();
            used = Piece();
            lock.lock();
            continue;
        }
        if (FInputEnded)
            return false;
        FToWorker.wait(lock);
    }
}

bool PieceChannel::PushOutput(Piece P)
{
    std::unique_lock<std::mutex> lock(FLock);
    FToWorker.wait(lock, [this] { return FStop || FOut.size() < OutQueueDepth; });
    if (FStop)
        return false;
    FOut.push_back(std::move(P));
    FToCaller.notify_one();
    return true;
}

Piece PieceChannel::NewOutput()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (!FSpare.empty()) {
            Piece p = std::move(FSpare.back());
            FSpare.pop_back();
            p.Size = 0;
            return p;
        }
    }
    Piece p = Piece::Make(size_t(OutPiece));
    if (!p)
        throw std::bad_alloc();
    return p;
}

bool PieceChannel::AwaitVerdict(bool& Accepted)
{
    std::unique_lock<std::mutex> lock(FLock);
    FToWorker.wait(lock, [this] { return FStop || FVerdict != Verdicts::Pending; });
    if (FStop)
        return false;
    Accepted = FVerdict == Verdicts::Accepted;
    FVerdict = Verdicts::Pending;
    return true;
}

void PieceChannel::SetTrailer(uint32_t Value)
{
    std::lock_guard<std::mutex> lock(FLock);
    FTrailer = Value;
    FHasTrailer = true;
}

void PieceChannel::Restart()
{
    std::deque<Piece> in, out;
    {
        std::lock_guard<std::mutex> lock(FLock);
        in.swap(FIn);
        out.swap(FOut);
        FInputEnded = false;
        FVerdict = Verdicts::Pending;
        ++FGeneration;
        FRestart = true;
    }
    FToCaller.notify_one();
}

void PieceChannel::Finish(int Result)
{
    std::unique_lock<std::mutex> lock(FLock);
    FResult = Result;
    FFinished = true;
    FToCaller.notify_one();
    FToWorker.wait(lock, [this] { return FStop.load(); });
}

bool PieceChannel::Drain()
{
    std::deque<Piece> in, out, spare;
    bool blockInput;
    {
        std::lock_guard<std::mutex> lock(FLock);
        in.swap(FIn);
        out.swap(FOut);
        spare.swap(FSpare);
        blockInput = FBlockInput;
    }
    return blockInput;
}

}  // namespace tzdecode

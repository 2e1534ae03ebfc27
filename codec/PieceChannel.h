// The bounded two-way channel between the threaded decompressor's worker
// and the calling thread: pieces of source one way, pieces of output the
// other, and the few words the two exchange besides (the verdict on a whole
// output, a restart from the source's start, the trailer, the end). Every
// wait on either side sees a stop. Internal to the codec.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "TZLIB.h"
#include "ThreadedRun.h"

namespace tzdecode {

// Source read per step: small enough that a read stays well inside the
// pump's millisecond also where the data has left the caches (after a run
// has written its output, say), which is when a memory stream is slowest.
constexpr int64_t InPiece = 256 << 10;
constexpr size_t QueueDepth = 8;  // pieces of source waiting
// Output is handed over in large pieces: with 1 MiB pieces going to the
// pump thread and back, the worker's inflate ran measurably slower than
// the same inflate alone (the pieces' cache lines travelling between the
// two cores, most likely). Each inflate call still makes at most OutStep,
// so that a stop is seen soon.
constexpr int64_t OutPiece = 4 << 20;
constexpr int64_t OutStep = 1 << 20;
constexpr size_t OutQueueDepth = 4;  // pieces of output waiting, and spares kept

// Whole sources and outputs of this size and more go to the object's
// reusable buffers.
constexpr int64_t ReuseFrom = 1 << 20;

constexpr int Stopped = ZCancelled;  // a decode given up because the run ends

// Bytes in memory of their own (an uninitialised heap block) or in one of
// the object's reusable buffers.
struct Piece {
    uint8_t* Data = nullptr;
    size_t Size = 0;
    size_t Capacity = 0;
    // Not 0: the output of a whole source (or, without Data, the end of the
    // pieces before it) from a decoder that took this many bytes of it; it
    // stands only once the check agrees.
    size_t WholeTaken = 0;
    // Its Adler-32 has been checked by the worker.
    bool Summed = false;
    // No Data: the pieces before it were a refused decoding's, and the
    // output starts again from its first byte with the pieces after it.
    bool StartsOver = false;
    std::unique_ptr<uint8_t[]> Owned;
    // Set by the channel: the reading of the source (see TakeRestart) it
    // belongs to, and, for source, whether it is the last piece.
    uint32_t Generation = 0;
    bool Final = false;

    // A piece with no Data when memory is short.
    static Piece Make(size_t Capacity);
    // A large piece in Block, a small one of its own.
    static Piece In(TMemoryBlock& Block, size_t Capacity);
    explicit operator bool() const { return Data != nullptr; }
};

// A bounded queue of pieces from one thread, which pushes, to another,
// which pops, with no lock: each side writes its own index only, and a
// slot belongs to the pushing side until the index that publishes it has
// moved past it.
template <size_t Capacity>
class PieceRing {
public:
    size_t Count() const
    {
        return FPushed.load(std::memory_order_acquire) - FPopped.load(std::memory_order_acquire);
    }
    bool Full() const { return Count() == Capacity; }
    bool Empty() const { return Count() == 0; }

    // The pushing side, while not Full().
    void Push(Piece P)
    {
        const size_t pushed = FPushed.load(std::memory_order_relaxed);
        FSlots[pushed % Capacity] = std::move(P);
        FPushed.store(pushed + 1, std::memory_order_release);
    }

    // The popping side: the oldest piece, null when there is none.
    Piece* Front()
    {
        const size_t popped = FPopped.load(std::memory_order_relaxed);
        return popped == FPushed.load(std::memory_order_acquire) ? nullptr : &FSlots[popped % Capacity];
    }
    // While Front() is not null.
    Piece Pop()
    {
        const size_t popped = FPopped.load(std::memory_order_relaxed);
        Piece p = std::move(FSlots[popped % Capacity]);
        FPopped.store(popped + 1, std::memory_order_release);
        return p;
    }

    // Lets every piece's memory go, once the other side is done with the
    // ring for good.
    void Clear()
    {
        for (Piece& slot : FSlots)
            slot = Piece();
        FPopped.store(FPushed.load());
    }

private:
    Piece FSlots[Capacity];
    std::atomic<size_t> FPushed{0};
    std::atomic<size_t> FPopped{0};
};

class PieceChannel {
public:
    // ---- the calling thread's side

    bool InputRoom();
    // A streamed source is checked by the calling thread as it reads it,
    // so ISA-L may decode it; before the first PushInput.
    void CheckStreamed();
    // Hands over a piece of source of the reading that TakeRestart last
    // began (one of an older reading is dropped); Final marks the last one.
    // A single final piece is the whole source.
    void PushInput(Piece P, bool Final);
    // Takes the oldest piece of output, waiting at most Wait for one (not at
    // all for 0). False when there is none; then Finished() tells whether
    // the worker is through.
    bool PopOutput(Piece& P, std::chrono::microseconds Wait);
    // True once when the worker has refused a streamed source's decoding
    // and zlib's inflate is to decode it from its start: the source is to
    // be read again from position 0, and Dest emptied; the pieces pushed
    // from then on belong to that new reading.
    bool TakeRestart();
    // Returns a written piece of output for reuse.
    void Recycle(Piece P);
    // Whether libdeflate or ISA-L is decoding the whole source, whose output
    // then waits for Verdict().
    bool DecodingWhole() const { return FDecodingWhole.load(std::memory_order_acquire); }
    // The calling thread's check of the whole output taken last: true lets
    // it stand, false sends the worker on to zlib's inflate.
    void Verdict(bool Accepted);
    // After a streamed decoding: the Adler-32 that the stream's trailer
    // gives for its output.
    bool Trailer(uint32_t& Value);
    bool Finished(int& Result);
    // Ends every wait of the worker's, for good.
    void Stop();

    // ---- the worker's side

    // Waits for the first piece of source; false on a stop.
    bool AwaitFirstInput();
    // After AwaitFirstInput: whether the source came whole, and that source.
    bool Whole() const { return FWhole; }
    bool StreamChecked() const { return FStreamChecked; }
    const Piece& WholeSource() { return *FIn.Front(); }
    bool Stopping() const { return FStop.load(); }
    // The next stretch of source from Offset in the oldest piece, waiting
    // for the calling thread to read it; a used-up piece of a streamed
    // source is dropped (Offset back to 0). False when the source is used
    // up (or on a stop).
    bool NextInput(size_t& Offset, uint8_t*& Data, size_t& Size);
    // Hands over a piece of output, waiting for room; false on a stop.
    bool PushOutput(Piece P);
    // A spare piece of output, or a new one.
    Piece NewOutput();
    void SetDecodingWhole(bool Decoding) { FDecodingWhole.store(Decoding, std::memory_order_release); }
    // Waits for Verdict(); false on a stop.
    bool AwaitVerdict(bool& Accepted);
    void SetTrailer(uint32_t Value);
    // Drops what a refused decoding of a streamed source left, for the
    // calling thread to read the source again (TakeRestart).
    void Restart();
    // Tells the calling thread the run's result, and waits for the stop.
    void Finish(int Result);
    // After Finish: lets the pieces' memory go; true when the source was in
    // a reusable buffer.
    bool Drain();

private:
    template <class Ready>
    bool AwaitForWorker(Ready IsReady);
    bool TakeOutput(Piece& P);

    PieceRing<QueueDepth> FIn;        // source, to the worker
    PieceRing<OutQueueDepth> FOut;    // output, to the calling thread
    PieceRing<OutQueueDepth> FSpare;  // written output, back to the worker
    tzthreaded::Signal FToWorker;     // input, room for output, a verdict, or stop
    tzthreaded::Signal FToCaller;     // output, room for input, a restart, or the end

    // The calling thread's alone.
    uint32_t FReadGeneration = 0;
    // The worker's alone.
    uint32_t FDecodeGeneration = 0;
    bool FWhole = false;
    bool FInputEnded = false;

    // Set by the calling thread before its first piece, read by the worker
    // after it.
    bool FStreamChecked = false;
    // Set by the worker before FFinished, read by the calling thread after.
    int FResult = Z_OK;
    uint32_t FTrailer = 0;
    bool FHasTrailer = false;

    std::atomic<bool> FBlockInput{false};
    std::atomic<uint32_t> FGeneration{0};  // of the reading of the source
    std::atomic<bool> FRestart{false};
    std::atomic<bool> FInputWanted{false};
    std::atomic<bool> FFinished{false};
    enum Verdicts : int { Pending, Accepted, Refused };
    std::atomic<int> FVerdict{Pending};
    std::atomic<bool> FDecodingWhole{false};
    std::atomic<bool> FStop{false};
};

}  // namespace tzdecode

// Codec objects whose zlib record tests can look into: whether zlib's state
// has been ended, the protected run state, and what zlib allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "TZLIB.h"

namespace tztest {

// A codec object whose protected state tests can see and set. zlib
// allocates with its own defaults, so a refused allocation is a Z_MEM_ERROR
// as in a plain codec object.
template <class Codec>
class Probed : public Codec {
public:
    // True once zlib's internal state has been ended (or never begun).
    bool StateEnded() const { return this->FZStream->state == nullptr; }

    // The source's size and the bytes of it that zlib has taken.
    void SetProgressState(int64_t SourceSize, uint64_t Consumed)
    {
        this->FSourceSize = SourceSize;
#if ULONG_MAX < UINT64_MAX
        this->FConsumed = Consumed;
#else
        this->FZStream->total_in = uLong(Consumed);
#endif
    }
    int64_t SourceSize() const { return this->FSourceSize; }
    uint8_t* InBuffer() { return this->FInBuffer; }
    uint8_t* OutBuffer() { return this->FOutBuffer; }
};

using ProbedCompressor = Probed<TZLibCompressionStream>;
using ProbedDecompressor = Probed<TZLibDecompressionStream>;

// Counts what zlib allocates through a record's zalloc/zfree, and can
// refuse one allocation.
struct ZHeap {
    int Live = 0;
    int Total = 0;   // allocations asked for
    int FailAt = 0;  // the one refused, counting from 1; 0: none
};

// A probed codec object whose zlib record allocates through a ZHeap.
template <class Codec>
class Instrumented : public Probed<Codec> {
public:
    Instrumented()
    {
        this->FZStream->zalloc = &Alloc;
        this->FZStream->zfree = &Free;
        this->FZStream->opaque = &Heap;
    }

    // True once zlib's state has been ended and all it allocated freed.
    bool StateEnded() const { return Probed<Codec>::StateEnded() && Heap.Live == 0; }

    ZHeap Heap;

private:
    static voidpf Alloc(voidpf Opaque, uInt Items, uInt Size)
    {
        auto* heap = static_cast<ZHeap*>(Opaque);
        if (++heap->Total == heap->FailAt)
            return Z_NULL;
        ++heap->Live;
        return ::operator new(size_t(Items) * Size);
    }

    static void Free(voidpf Opaque, voidpf Address)
    {
        --static_cast<ZHeap*>(Opaque)->Live;
        ::operator delete(Address);
    }
};

using TestCompressor = Instrumented<TZLibCompressionStream>;
using TestDecompressor = Instrumented<TZLibDecompressionStream>;

}  // namespace tztest

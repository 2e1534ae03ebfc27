// TMemoryBlock, the allocator of the memory streams.
#include "Classes.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "System.h"

namespace {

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

}  // namespace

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

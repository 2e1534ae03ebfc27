#include "Trailing.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "RunProtocol.h"

namespace tztrail {
namespace {

// Only objects whose last run ignored bytes have an entry, so the table
// holds no more than the objects alive. Never destroyed: an object that
// outlives static destruction may still forget itself.
struct Table {
    std::mutex Lock;
    std::map<const void*, TZTrailing> Entries;
};

Table& TheTable()
{
    static Table* const table = new Table;
    return *table;
}

}  // namespace

void Add(TZTrailing& Trailing, const uint8_t* Data, size_t Count)
{
    Trailing.Bytes += int64_t(Count);
    if (Trailing.AllZero)
        Trailing.AllZero = std::all_of(Data, Data + Count, [](uint8_t Byte) { return Byte == 0; });
}

bool AddRest(TStream* Source, TZTrailing& Trailing, const std::atomic<bool>& Cancel)
{
    // Mostly nothing follows the data: the first read goes to a small
    // buffer, and only a source that goes on gets pieces of a size that
    // keeps the pump calls between them cheap. A piece of that size for
    // every run would cost a small one more than its decoding.
    uint8_t first[4096];
    std::vector<uint8_t> pieces;
    uint8_t* buffer = first;
    int32_t size = int32_t(sizeof first);
    for (;;) {
        ProcessMessages();
        if (Cancel.load(std::memory_order_relaxed))
            return false;
        const int32_t n = tzrun::ReadUpTo(Source, buffer, size);
        // A cancel set during the last read still counts.
        if (n == 0)
            return !Cancel.load(std::memory_order_relaxed);
        Add(Trailing, buffer, size_t(n));
        if (pieces.empty()) {
            pieces.resize(size_t(256) << 10);
            buffer = pieces.data();
            size = int32_t(pieces.size());
        }
    }
}

void Keep(const void* Codec, const TZTrailing& Trailing)
{
    Table& table = TheTable();
    std::lock_guard<std::mutex> hold(table.Lock);
    if (Trailing.Bytes == 0)
        table.Entries.erase(Codec);
    else
        table.Entries[Codec] = Trailing;
}

TZTrailing Kept(const void* Codec)
{
    Table& table = TheTable();
    std::lock_guard<std::mutex> hold(table.Lock);
    const auto found = table.Entries.find(Codec);
    return found == table.Entries.end() ? TZTrailing{} : found->second;
}

void Forget(const void* Codec)
{
    Keep(Codec, TZTrailing{});
}

}  // namespace tztrail

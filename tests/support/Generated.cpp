/*
 * Produces reproducible bytes at any offset, and streams that serve them or check what is written
 * against them. Both data sources are built once from fixed seeds and then only read: the text is
 * one block repeated end to end, while the pages are put together on demand from eight tables. The
 * generated stream turns its position into an offset for Copy. The checking stream passes each
 * write to Matches until the first mismatch, so neither stream stores any content of its own.
 */
#include "Generated.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tztest {
namespace {

// Long enough that no repetition falls inside deflate's window, odd so that
// it never lines up with the codec's 1 KiB steps or 128 KiB growth.
constexpr size_t Period = (size_t(6) << 20) + 4093;

// The state advances by a fixed step and a mixed copy of it is returned, so the seed alone decides
// the whole sequence.
class SplitMix {
public:
    explicit SplitMix(uint64_t Seed) : FState(Seed) {}
    uint64_t Next()
    {
        uint64_t z = (FState += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits, as many as a double holds exactly, so the result is at least 0 and
    // strictly below 1. The callers rely on that to keep their table indexes in range.
    double Unit() { return double(Next() >> 11) / double(uint64_t(1) << 53); }

private:
    uint64_t FState;
};

std::vector<std::string> Vocabulary(SplitMix& Random)
{
    static const char letters[] = "etaoinshrdlcumwfgypbvkjxqz";
    std::vector<std::string> words(8192);
    for (auto& word : words) {
        // Gives lengths from 1 to 10: 1 plus at most 2, 3 and 4.
        size_t length = 1 + Random.Next() % 3 + Random.Next() % 4 + Random.Next() % 5;
        for (size_t i = 0; i < length; ++i)
            // Squaring skews the choice toward the common letters.
            word += letters[size_t(std::pow(Random.Unit(), 2.0) * 26)];
    }
    return words;
}

}  // namespace

// ----------------------------------------------------------- GeneratedData

bool GeneratedData::Matches(uint64_t Offset, const uint8_t* Buffer, size_t Count) const
{
    // Compares in pieces through the virtual Copy, so a derived class needs only Copy and the
    // stack use stays fixed whatever Count is.
    uint8_t expected[4096];
    while (Count > 0) {
        const size_t n = std::min(Count, sizeof expected);
        Copy(Offset, expected, n);
        if (std::memcmp(Buffer, expected, n) != 0)
            return false;
        Offset += n;
        Buffer += n;
        Count -= n;
    }
    return true;
}

std::vector<uint8_t> GeneratedData::Bytes(size_t Count) const
{
    std::vector<uint8_t> bytes(Count);
    Copy(0, bytes.data(), Count);
    return bytes;
}

// ----------------------------------------------------------- GeneratedText

GeneratedText::GeneratedText()
{
    SplitMix random(20260101);
    std::vector<std::string> words = Vocabulary(random);
    std::string text;
    // The loop adds at most 12 bytes after its last size check (a word of 10, a mark and a
    // separator), so 64 spare bytes avoid a reallocation.
    text.reserve(Period + 64);
    size_t lineStart = 0;
    while (text.size() < Period) {
        // A cube makes a few words very common, as in prose.
        const std::string& word = words[size_t(std::pow(random.Unit(), 3.0) * double(words.size()))];
        text += word;
        uint64_t mark = random.Next() % 16;
        if (mark == 0)
            text += '.';
        else if (mark == 1)
            text += ',';
        // The separator is either a newline or a space, so lines break only between words, once
        // they pass 70 bytes.
        if (text.size() - lineStart > 70) {
            text += '\n';
            lineStart = text.size();
        } else {
            text += ' ';
        }
    }
    // Cuts off what the last word added beyond Period, so that the block repeats at exactly that
    // length.
    FBlock.assign(text.begin(), text.begin() + Period);
}

const GeneratedText& GeneratedText::Instance()
{
    static const GeneratedText text;
    return text;
}

void GeneratedText::Copy(uint64_t Offset, uint8_t* Buffer, size_t Count) const
{
    // An offset of Period + 10 starts at byte 10 of the block. Only the first piece can start
    // inside the block; later ones start at 0, since a piece that leaves Count above zero has
    // reached the block's end.
    size_t at = size_t(Offset % FBlock.size());
    while (Count > 0) {
        size_t n = std::min(Count, FBlock.size() - at);
        std::memcpy(Buffer, FBlock.data() + at, n);
        Buffer += n;
        Count -= n;
        at = 0;
    }
}

bool GeneratedText::Matches(uint64_t Offset, const uint8_t* Buffer, size_t Count) const
{
    // Walks the block as Copy does but compares in place, without the base class's intermediate
    // buffer.
    size_t at = size_t(Offset % FBlock.size());
    while (Count > 0) {
        size_t n = std::min(Count, FBlock.size() - at);
        if (std::memcmp(Buffer, FBlock.data() + at, n) != 0)
            return false;
        Buffer += n;
        Count -= n;
        at = 0;
    }
    return true;
}

// ---------------------------------------------------------- RecurringPages

RecurringPages::RecurringPages()
{
    SplitMix random(2026);
    for (auto& table : FTables)
        for (uint8_t& byte : table)
            byte = uint8_t(random.Next());
}

const RecurringPages& RecurringPages::Instance()
{
    static const RecurringPages pages;
    return pages;
}

void RecurringPages::Copy(uint64_t Offset, uint8_t* Buffer, size_t Count) const
{
    while (Count > 0) {
        // Offset 3000, for example, is page 2 at byte 952, so this round copies at most the 72
        // bytes left in that page.
        const auto page = int64_t(Offset / PageSize);
        const auto within = size_t(Offset % PageSize);
        const size_t n = std::min(Count, size_t(PageSize) - within);
        // The page number goes into a local copy because the tables are shared by all pages. It is
        // stamped on the whole page first, so a read that starts or ends within the first 8 bytes
        // still gets the right part of it.
        std::array<uint8_t, PageSize> stamped = FTables[size_t(TableOf(page))];
        std::memcpy(stamped.data(), &page, sizeof page);
        std::memcpy(Buffer, stamped.data() + within, n);
        Offset += n;
        Buffer += n;
        Count -= n;
    }
}

// The page's table: its place within a shuffle of its group of eight.
int RecurringPages::TableOf(int64_t Page)
{
    std::array<int, Tables> order{0, 1, 2, 3, 4, 5, 6, 7};
    // Seeding with the group number gives the eight pages of a group the same shuffle without
    // storing it. Page 13 is place 5 of group 1.
    uint64_t bits = SplitMix(uint64_t(Page / Tables)).Next();
    // A Fisher-Yates shuffle: each swap keeps the order a permutation, so no table is repeated
    // within a group. The seven steps shift through 28 of the 64 random bits.
    for (int i = Tables - 1; i > 0; --i, bits >>= 4)
        std::swap(order[size_t(i)], order[bits % uint64_t(i + 1)]);
    return order[size_t(Page % Tables)];
}

void WriteGeneratedFile(const std::string& FileName, uint64_t Size)
{
    std::ofstream file(FileName, std::ios::binary | std::ios::trunc);
    std::vector<uint8_t> chunk(size_t(1) << 20);
    for (uint64_t at = 0; at < Size && file;) {
        size_t n = size_t(std::min<uint64_t>(chunk.size(), Size - at));
        GeneratedText::Instance().Copy(at, chunk.data(), n);
        file.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(n));
        at += n;
    }
    // Flushing here brings out errors still held back by buffering, which the destructor would
    // swallow. A failed open or write also ends up here, as it stops the loop.
    if (!file.flush())
        throw std::runtime_error("cannot write " + FileName);
}

// ------------------------------------------------------- TGeneratedStream

int32_t TGeneratedStream::Read(void* Buffer, int32_t Count)
{
    if (Count <= 0 || FPosition >= FSize)
        return 0;
    // The minimum is taken in 64 bits and is never above Count, so narrowing it to int32_t loses
    // nothing.
    auto n = int32_t(std::min<int64_t>(Count, FSize - FPosition));
    FData.Copy(uint64_t(FPosition), static_cast<uint8_t*>(Buffer), size_t(n));
    FPosition += n;
    return n;
}

int32_t TGeneratedStream::Write(const void*, int32_t)
{
    throw EWriteError("Generated stream is read-only");
}

int64_t TGeneratedStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    return FPosition = SeekTarget(Offset, Origin, FPosition, FSize);
}

void TGeneratedStream::SetSize(int64_t)
{
    throw EWriteError("Generated stream is read-only");
}

// -------------------------------------------------------- TCheckingStream

int32_t TCheckingStream::Read(void*, int32_t)
{
    return 0;
}

int32_t TCheckingStream::Write(const void* Buffer, int32_t Count)
{
    if (Count <= 0)
        return 0;
    // Only the first mismatch is kept. After 100 good bytes, a write at 50 is out of order even if
    // its bytes are right, and records 50.
    if (FFirstMismatch < 0 &&
        (FPosition != FChecked ||
         !FData.Matches(uint64_t(FPosition), static_cast<const uint8_t*>(Buffer), size_t(Count))))
        FFirstMismatch = FPosition;
    FPosition += Count;
    FChecked = std::max(FChecked, FPosition);
    FSize = std::max(FSize, FPosition);
    // A mismatch still counts as a full write, so the writer carries on and the test finds out
    // through Mismatched.
    return Count;
}

int64_t TCheckingStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    return FPosition = SeekTarget(Offset, Origin, FPosition, FSize);
}

void TCheckingStream::SetSize(int64_t NewSize)
{
    FSize = NewSize;
    FPosition = std::min(FPosition, FSize);
    // Cutting the size also takes back what was checked: after 100 bytes, SetSize(40) makes 40 the
    // next offset expected in order.
    FChecked = std::min(FChecked, FSize);
}

}  // namespace tztest

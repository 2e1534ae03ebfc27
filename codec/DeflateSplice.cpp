// The walk decodes each block's Huffman codes only as far as it must to skip
// them: a code's length and its extra bits, never a length's or a distance's
// value, and no output. Codes of up to TableBits bits come from one table
// lookup; longer ones (rare in any code that a compressor builds) are
// decoded bit by bit from the code's counts, which also serves the few
// hundred codes of a block header.
#include "DeflateSplice.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ByteOrder.h"

namespace tzthreaded {

int BlockLevel(int ZlibLevel)
{
    // Chosen by measurement on the files of the benchmark's level table
    // (perf/ThreadedBench.cpp: the 96 MiB of installed real files and the
    // three large corpus files): libdeflate's time rises with its level, so
    // the fastest level that is no larger is the lowest whose blocks,
    // summed over the files, take no more bytes than compress2's streams.
    static constexpr int Levels[10] = {0, 1, 1, 2, 3, 5, 6, 7, 8, 8};
    return Levels[std::clamp(ZlibLevel, 1, 9)];
}

namespace {

constexpr int MaxCodeBits = 15;
constexpr int TableBits = 10;
constexpr uint64_t TableMask = (uint64_t(1) << TableBits) - 1;
constexpr int MostLitLen = 288;  // the fixed code's, 286 and 287 among them
constexpr int MostDist = 32;     // the same: 30 and 31 are not distances

// A table entry: the bits that a code and its extra bits take, and what the
// code stands for. Slow: a code longer than TableBits, or none at all.
constexpr uint16_t CountMask = 31;
constexpr uint16_t KindMask = 3 << 5;
constexpr uint16_t Literal = 0 << 5;
constexpr uint16_t Length = 1 << 5;
constexpr uint16_t EndOfBlock = 2 << 5;
constexpr uint16_t Slow = 3 << 5;
constexpr uint16_t Invalid = 0xffff;  // from a symbol's meaning: not a valid symbol

uint16_t LitLenMeaning(int Symbol)
{
    if (Symbol < 256)
        return Literal;
    if (Symbol == 256)
        return EndOfBlock;
    if (Symbol < 265 || Symbol == 285)
        return Length;
    if (Symbol < 285)
        return uint16_t(Length | (Symbol - 261) / 4);
    return Invalid;
}

uint16_t DistMeaning(int Symbol)
{
    if (Symbol < 4)
        return Literal;
    if (Symbol < 30)
        return uint16_t(Literal | (Symbol - 2) / 2);
    return Invalid;
}

using Meaning = uint16_t (*)(int Symbol);

// The stream's bits, least significant first; past the data's end, zeros.
class BitReader {
public:
    BitReader(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}

    // At least 56 bits in the buffer afterwards. Bits above the count are
    // either zero or the stream's own, so that loading them again is
    // harmless.
    void Refill()
    {
        if (FNext + 8 <= FSize) {
            Load(FBits, FHave, FNext);
            return;
        }
        while (FHave < 56) {
            const uint64_t byte = FNext < FSize ? FData[FNext] : 0;
            FBits |= byte << FHave;
            ++FNext;
            FHave += 8;
        }
    }
    uint64_t Bits() const { return FBits; }

    // The hot loop, while 8 bytes of data or more are not yet in the
    // buffer: calls Step(Bits) with at least 28 bits in Bits. Step returns
    // the number of bits to drop (at most 28), or -1 to stop before them,
    // and sets Stop to stop after them. Step decodes from the bits already
    // in the buffer while the load for the steps after it is on its way: the
    // load's address depends on the count of the step before, so the one
    // chain from step to step is Step's own table lookup. Bits beyond the
    // new count come from the next byte, which the next load puts in the
    // same place.
    template <class StepFunction>
    void Steps(StepFunction Step, const bool& Stop)
    {
        uint64_t bits = FBits;
        int have = FHave;
        size_t next = FNext;
        if (next + 8 <= FSize) {
            Load(bits, have, next);
            for (;;) {
                const int count = Step(bits);
                if (count < 0)
                    break;
                const bool plenty = next + 8 <= FSize;
                if (plenty)
                    Load(bits, have, next);
                bits >>= count;
                have -= count;
                if (Stop || !plenty)
                    break;
            }
        }
        FBits = bits;
        FHave = have;
        FNext = next;
    }

    void Drop(int Count)
    {
        FBits >>= Count;
        FHave -= Count;
    }
    // After Refill(), at most 56 bits.
    uint32_t Take(int Count)
    {
        const uint32_t value = uint32_t(FBits & ((uint64_t(1) << Count) - 1));
        Drop(Count);
        return value;
    }
    // Skips to the next byte boundary, and then Count whole bytes; false
    // when they are not all in the data.
    bool SkipBytes(size_t Count)
    {
        Drop(FHave % 8);
        const size_t buffered = size_t(FHave / 8);
        if (Count <= buffered) {
            Drop(int(Count * 8));
        } else {
            FNext += Count - buffered;
            FBits = 0;
            FHave = 0;
        }
        return !Beyond();
    }

    uint64_t Used() const { return uint64_t(FNext) * 8 - uint64_t(FHave); }
    bool Beyond() const { return Used() > uint64_t(FSize) * 8; }

private:
    // Eight bytes from Next, of which those that fit go into the buffer.
    void Load(uint64_t& Bits, int& Have, size_t& Next) const
    {
        uint64_t word;
        std::memcpy(&word, FData + Next, 8);
        Bits |= tzbytes::FromLittleEndian(word) << Have;
        Next += size_t((63 - Have) >> 3);
        Have |= 56;
    }

    const uint8_t* FData;
    size_t FSize;
    size_t FNext = 0;
    uint64_t FBits = 0;
    int FHave = 0;
};

// A canonical prefix code (RFC 1951, 3.2.2): its counts and symbols, which
// decode it bit by bit, and the table of its first TableBits bits, where
// it has one.
struct Code {
    std::array<uint16_t, MaxCodeBits + 1> Count;
    std::array<uint16_t, MostLitLen> Sorted;  // symbols by code length, then value
    Meaning Means = nullptr;

    // From the code lengths of Symbols symbols; false for a code that zlib
    // refuses: over-subscribed, or incomplete but for a single code of one
    // bit (a code-length code, which has no Table, not even that).
    bool Build(const uint8_t* Lengths, int Symbols, Meaning Means, uint16_t* Table)
    {
        this->Means = Means;
        Count.fill(0);
        for (int s = 0; s < Symbols; ++s)
            ++Count[Lengths[s]];
        Count[0] = 0;
        int left = 1, longest = 0;
        for (int len = 1; len <= MaxCodeBits; ++len) {
            left = (left << 1) - Count[len];
            if (left < 0)
                return false;
            if (Count[len] != 0)
                longest = len;
        }
        if (left > 0 && longest != 0 && (Table == nullptr || longest != 1))
            return false;

        std::array<uint16_t, MaxCodeBits + 2> offset{};
        for (int len = 1; len <= MaxCodeBits; ++len)
            offset[len + 1] = uint16_t(offset[len] + Count[len]);
        for (int s = 0; s < Symbols; ++s)
            if (Lengths[s] != 0)
                Sorted[offset[Lengths[s]]++] = uint16_t(s);
        if (Table)
            FillTable(Lengths, Symbols, Table);
        return true;
    }

    // The symbol whose code starts Bits, bit by bit; -1 where no code does.
    int DecodeSlowly(uint64_t Bits, int& Bitcount) const
    {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= MaxCodeBits; ++len) {
            code |= int(Bits & 1);
            Bits >>= 1;
            const int count = Count[len];
            if (code < first + count) {
                Bitcount = len;
                return Sorted[size_t(index + code - first)];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

    // The table entry that the code starting Bits would have; Invalid for
    // no code or no valid symbol.
    uint16_t SlowEntry(uint64_t Bits) const
    {
        int bits = 0;
        const int symbol = DecodeSlowly(Bits, bits);
        if (symbol < 0)
            return Invalid;
        const uint16_t meaning = Means(symbol);
        return meaning == Invalid ? Invalid : uint16_t(meaning + bits);
    }

private:
    void FillTable(const uint8_t* Lengths, int Symbols, uint16_t* Table) const
    {
        constexpr uint32_t Size = uint32_t(1) << TableBits;
        std::fill(Table, Table + Size, Slow);
        std::array<uint32_t, MaxCodeBits + 1> next{};
        for (int len = 2; len <= MaxCodeBits; ++len)
            next[len] = (next[len - 1] + Count[len - 1]) << 1;
        for (int s = 0; s < Symbols; ++s) {
            const int len = Lengths[s];
            if (len == 0)
                continue;
            const uint32_t code = next[len]++;
            const uint16_t meaning = Means(s);
            if (len > TableBits || meaning == Invalid)
                continue;
            uint32_t reversed = 0;
            for (int i = 0; i < len; ++i)
                reversed |= ((code >> i) & 1) << (len - 1 - i);
            for (uint32_t i = reversed; i < Size; i += uint32_t(1) << len)
                Table[i] = uint16_t(meaning + len);
        }
    }
};

// A Huffman block's two codes. Their tables lie side by side, the
// distances' second, so that an entry says by its Length bit alone which
// table the next code is looked up in.
struct BlockCodes {
    static constexpr size_t DistOffset = size_t(1) << TableBits;
    static_assert(size_t(Length) << 5 == DistOffset);

    std::array<uint16_t, 2 * DistOffset> Tables;
    Code LitLen, Dist;

    bool Build(const uint8_t* Lengths, int LitLens, int Dists)
    {
        return LitLen.Build(Lengths, LitLens, LitLenMeaning, Tables.data()) &&
               Dist.Build(Lengths + LitLens, Dists, DistMeaning, Tables.data() + DistOffset);
    }
};

const BlockCodes& Fixed()
{
    static const BlockCodes codes = [] {
        BlockCodes fixed;
        uint8_t lengths[MostLitLen + MostDist];
        std::fill(lengths, lengths + 144, uint8_t(8));
        std::fill(lengths + 144, lengths + 256, uint8_t(9));
        std::fill(lengths + 256, lengths + 280, uint8_t(7));
        std::fill(lengths + 280, lengths + MostLitLen, uint8_t(8));
        std::fill(lengths + MostLitLen, lengths + MostLitLen + MostDist, uint8_t(5));
        fixed.Build(lengths, MostLitLen, MostDist);
        return fixed;
    }();
    return codes;
}

uint16_t NoMeaning(int)
{
    return Literal;
}

// A dynamic block's header, after its three bits: its two codes.
bool ReadCodes(BitReader& In, BlockCodes& Codes)
{
    In.Refill();
    const int litlens = int(In.Take(5)) + 257;
    const int dists = int(In.Take(5)) + 1;
    const int lengthCodes = int(In.Take(4)) + 4;
    if (litlens > 286 || dists > 30)
        return false;
    static constexpr uint8_t Order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    uint8_t lengths[MostLitLen + MostDist] = {};
    for (int i = 0; i < lengthCodes; ++i) {
        In.Refill();
        lengths[Order[i]] = uint8_t(In.Take(3));
    }
    Code lengthCode;
    if (!lengthCode.Build(lengths, 19, NoMeaning, nullptr))
        return false;

    std::fill(lengths, lengths + 19, uint8_t(0));
    const int total = litlens + dists;
    for (int i = 0; i < total;) {
        In.Refill();
        if (In.Beyond())
            return false;
        int bits = 0;
        const int symbol = lengthCode.DecodeSlowly(In.Bits(), bits);
        if (symbol < 0)
            return false;
        In.Drop(bits);
        if (symbol < 16) {
            lengths[i++] = uint8_t(symbol);
            continue;
        }
        uint8_t value = 0;
        int repeat;
        if (symbol == 16) {
            if (i == 0)
                return false;
            value = lengths[i - 1];
            repeat = 3 + int(In.Take(2));
        } else if (symbol == 17) {
            repeat = 3 + int(In.Take(3));
        } else {
            repeat = 11 + int(In.Take(7));
        }
        if (i + repeat > total)
            return false;
        std::fill(lengths + i, lengths + i + repeat, value);
        i += repeat;
    }
    if (lengths[256] == 0)
        return false;
    return Codes.Build(lengths, litlens, dists);
}

// A Huffman block's codes, through its end-of-block code.
bool SkipCodes(BitReader& In, const BlockCodes& Codes)
{
    const uint16_t* const tables = Codes.Tables.data();
    size_t table = 0;  // the offset of the next code's table
    bool ended = false;
    auto step = [&](uint64_t Bits) -> int {
        uint16_t entry = tables[table + (Bits & TableMask)];
        if ((entry & KindMask) == Slow) {
            entry = (table == 0 ? Codes.LitLen : Codes.Dist).SlowEntry(Bits);
            if (entry == Invalid)
                return -1;
        }
        // After a length a distance, after that a literal/length again.
        table = size_t(entry & Length) << 5;
        ended = (entry & KindMask) == EndOfBlock;
        return entry & CountMask;
    };
    In.Steps(step, ended);
    // Within the stream's last 8 bytes, and past its end.
    while (!ended) {
        In.Refill();
        const int count = step(In.Bits());
        if (count < 0)
            return false;
        In.Drop(count);
        if (In.Beyond())
            return false;
    }
    return !In.Beyond();
}

}  // namespace

bool WalkDeflate(const uint8_t* Data, size_t Size, DeflateEnds& Ends)
{
    BitReader in(Data, Size);
    BlockCodes codes;
    for (;;) {
        const uint64_t start = in.Used();
        in.Refill();
        const bool final = in.Take(1) != 0;
        const uint32_t type = in.Take(2);
        bool walked = false;
        if (type == 0) {
            // Stored: LEN and its complement, from the next byte boundary.
            in.Drop(int(in.Used() % 8 == 0 ? 0 : 8 - in.Used() % 8));
            in.Refill();
            const uint32_t length = in.Take(16);
            walked = (in.Take(16) ^ 0xffff) == length && in.SkipBytes(length);
        } else if (type == 1) {
            walked = SkipCodes(in, Fixed());
        } else if (type == 2) {
            walked = ReadCodes(in, codes) && SkipCodes(in, codes);
        }
        if (!walked || in.Beyond())
            return false;
        if (final) {
            Ends.FinalBlock = start;
            Ends.End = in.Used();
            return Size > 0 && Ends.End > uint64_t(Size - 1) * 8;
        }
    }
}

size_t MakeJoinable(uint8_t* Data, size_t Size)
{
    DeflateEnds ends;
    if (!WalkDeflate(Data, Size, ends))
        return 0;
    Data[ends.FinalBlock / 8] &= uint8_t(~(1u << (ends.FinalBlock % 8)));
    // The stored block's three header bits, all zero, follow the end; then
    // zeros to the byte boundary, and its length, 0, and the complement.
    const unsigned used = unsigned(ends.End % 8);  // of the last byte; 0 for all of it
    size_t size = Size;
    if (used != 0)
        Data[size - 1] &= uint8_t((1u << used) - 1);
    if (used == 0 || used > 5)
        Data[size++] = 0;
    const uint8_t empty[4] = {0x00, 0x00, 0xff, 0xff};
    std::memcpy(Data + size, empty, sizeof empty);
    return size + sizeof empty;
}

}  // namespace tzthreaded

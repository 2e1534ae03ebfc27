// The walk decodes each block's Huffman codes only as far as it must to skip
// them: how many bits a code and its extra bits take, and which code comes
// next, never a length's or a distance's value, and no output. Each step of
// its hot loop is one table lookup, indexed by the next TableBits bits, and
// a shift by the bits that the entry takes; the next lookup waits for that
// shift, so the walk takes as long as its steps, and the tables are made for
// fewer steps at a cost per block that stays small:
// - An entry says only what the walk needs: the bits it takes, the table of
//   the next code, and whether the block ended. It takes the bits by being
//   the shift's count, and names the next table by an offset.
// - A length's entry takes in the distance code after it, and that code's
//   extra bits, wherever the length's code and extra bits leave room in the
//   index for the distance code; the extra bits need not lie in the index,
//   as only their number matters. So most matches take one step.
// - Literals are not joined: in most blocks their codes are too long for
//   two to share an index, and joining them would cost a pass over the
//   table at each block.
// - TableBits is as large as pays for the table's build at each block (a
//   block has some thousands of codes): the single codes' entries fill it
//   by copies that double it, and only a length's indexes are filled one by
//   one.
// Codes longer than TableBits (rare in any code that a compressor builds)
// are decoded bit by bit from the code's counts, and the code-length codes
// of a block's header from a table of their own.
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
constexpr int TableBits = 11;
constexpr uint64_t TableMask = (uint64_t(1) << TableBits) - 1;
constexpr uint32_t TableSize = uint32_t(1) << TableBits;
constexpr int MostLitLen = 288;  // the fixed code's, 286 and 287 among them
constexpr int MostDist = 32;     // the same: 30 and 31 are not distances

// A table entry. Count: the bits that its codes and their extra bits take
// (at most 28, so bit 5 is clear), in the low six bits, which are all that
// a shift of 64 bits looks at. Need: how many of the index's bits the entry
// depends on (all but its last code's extra bits), for joining a length to
// the distance entry after it while the tables are built. NextDist: the next code is a distance's; it is the
// offset of the distances' table. Ended: the last code is the end of the
// block. Slow: no code of at most TableBits starts the index; decode it bit
// by bit. NoCode, the entry for that, needs more bits than any index has,
// so that nothing joins it.
using Entry = uint16_t;
constexpr Entry CountMask = 63;
constexpr int NeedShift = 6;
constexpr Entry NeedMask = 15 << NeedShift;
constexpr Entry NextDist = Entry(1) << TableBits;
constexpr Entry Ended = 1 << 14;
constexpr Entry Slow = 1 << 15;
constexpr Entry NoCode = Slow | NeedMask;
constexpr Entry Invalid = 0xffff;  // from a symbol's meaning: not a valid symbol
static_assert(NextDist == TableSize);
// Two steps of the fast walk (see BitReader::Steps) take at most 2 *
// (TableBits + 13) bits of the 64 that a load brings and leave TableBits.
static_assert(TableBits >= NeedShift + 4 && 64 - 2 * (TableBits + 13) >= TableBits);

int CountOf(Entry E)
{
    return E & CountMask;
}

int NeedOf(Entry E)
{
    return (E & NeedMask) >> NeedShift;
}

// What a symbol means, as an entry of no bits: its extra bits and the
// flags.
constexpr Entry LitLenMeaning(int Symbol)
{
    if (Symbol < 256)
        return 0;
    if (Symbol == 256)
        return Ended;
    if (Symbol < 265 || Symbol == 285)
        return NextDist;
    if (Symbol < 285)
        return Entry(NextDist | (Symbol - 261) / 4);
    return Invalid;
}

constexpr Entry DistMeaning(int Symbol)
{
    if (Symbol < 4)
        return 0;
    if (Symbol < 30)
        return Entry((Symbol - 2) / 2);
    return Invalid;
}

constexpr Entry NoMeaning(int)
{
    return 0;
}

// The meanings of a code's symbols, by symbol.
using Meaning = const Entry*;

template <size_t Symbols, Entry (*Of)(int)>
Meaning Meanings()
{
    static constexpr std::array<Entry, Symbols> meanings = [] {
        std::array<Entry, Symbols> all{};
        for (size_t s = 0; s < Symbols; ++s)
            all[s] = Of(int(s));
        return all;
    }();
    return meanings.data();
}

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
    // buffer: calls Step(Bits) with at least TableBits bits of data in
    // Bits, and drops the bits that it returns (at most TableBits + 13),
    // until it returns -1. The only chain from step to step is then Step's
    // lookup and the shift. One load serves two steps; its address is known
    // a step before they begin, and the bits it brings are needed only by
    // the step after them, so that it is on its way while their lookups are.
    // Bits beyond the count come from the next byte, which the next load
    // puts in the same place.
    template <class StepFunction>
    void Steps(StepFunction Step)
    {
        if (FNext + 8 > FSize)
            return;
        uint64_t bits = FBits;
        int have = FHave;
        size_t next = FNext;
        Load(bits, have, next);
        while (next + 8 <= FSize) {
            const uint64_t word = Word(next);
            int count = Step(bits);
            if (count < 0)
                break;
            bits >>= count;
            have -= count;
            count = Step(bits);
            if (count < 0)
                break;
            Put(word, bits, have, next);
            bits >>= count;
            have -= count;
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
    void Load(uint64_t& Bits, int& Have, size_t& Next) const { Put(Word(Next), Bits, Have, Next); }
    uint64_t Word(size_t Next) const
    {
        uint64_t word;
        std::memcpy(&word, FData + Next, 8);
        return tzbytes::FromLittleEndian(word);
    }
    static void Put(uint64_t Word, uint64_t& Bits, int& Have, size_t& Next)
    {
        Bits |= Word << Have;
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
// decode it bit by bit, and the entries of its single codes of up to
// TableBits bits, where it has a table.
struct Code {
    std::array<uint16_t, MaxCodeBits + 1> Count;
    std::array<uint16_t, MostLitLen> Sorted;  // symbols by code length, then value
    Meaning Means = nullptr;

    // From the code lengths of Symbols symbols; false for a code that zlib
    // refuses: over-subscribed, or incomplete but for a single code of one
    // bit (a code-length code, which has no Table, not even that).
    // Distances, for a literal/length code, is the distance code's table,
    // whose entries a length's entries take in where they fit.
    bool Build(const uint8_t* Lengths, int Symbols, Meaning Means, Entry* Table,
               const Entry* Distances = nullptr)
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
            FillTable(Table, Distances);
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

    // The entry of the single code that starts Bits; Invalid for no code or
    // no valid symbol.
    Entry SlowEntry(uint64_t Bits) const
    {
        int bits = 0;
        const int symbol = DecodeSlowly(Bits, bits);
        if (symbol < 0)
            return Invalid;
        const Entry meaning = Means[symbol];
        return meaning == Invalid ? Invalid : Entry(meaning + bits);
    }

    // Calls Code(Reversed, Length, Symbol) for each code of up to Longest
    // bits, its bits in the order of the stream, in the order of the codes:
    // by length, so that the calls of one length, alike, foresee their
    // branches.
    template <class CodeFunction>
    void ForEachCode(int Longest, CodeFunction Code) const
    {
        uint32_t code = 0;
        size_t index = 0;
        for (int len = 1; len <= Longest; ++len, code <<= 1)
            for (size_t end = index + Count[len]; index < end; ++index, ++code)
                Code(Reversed(code, len), len, Sorted[index]);
    }

private:
    // The entries of single codes first: going up the lengths, the entries
    // of the shorter codes fill the first 2^length indexes, as many times
    // as they fit, by copies that double them, and each code of the length
    // takes its own index among them. Then each length code's own indexes.
    void FillTable(Entry* Table, const Entry* Distances) const
    {
        Table[0] = NoCode;
        uint32_t decided = 1;  // the indexes whose entries the codes so far decide
        ForEachCode(TableBits, [&](uint32_t Reversed, int Length, int Symbol) {
            for (; decided < uint32_t(1) << Length; decided *= 2)
                std::copy(Table, Table + decided, Table + decided);
            const Entry meaning = Means[Symbol];
            if (meaning != Invalid)
                Table[Reversed] = Entry(meaning + Length + (Length << NeedShift));
        });
        for (; decided < TableSize; decided *= 2)
            std::copy(Table, Table + decided, Table + decided);
        if (Distances == nullptr)
            return;
        ForEachCode(TableBits, [&](uint32_t Reversed, int, int) {
            const Entry entry = Table[Reversed];
            if ((entry & NextDist) != 0)
                FillLength(Reversed, entry, Distances, Table);
        });
    }

    static uint32_t Reversed(uint32_t Code, int Length)
    {
        static constexpr std::array<uint8_t, 256> Bytes = [] {
            std::array<uint8_t, 256> bytes{};
            for (int b = 0; b < 256; ++b)
                for (int i = 0; i < 8; ++i)
                    bytes[size_t(b)] = uint8_t(bytes[size_t(b)] | ((b >> i) & 1) << (7 - i));
            return bytes;
        }();
        return (uint32_t(Bytes[Code & 255]) << 8 | Bytes[(Code >> 8) & 255]) >> (16 - Length);
    }

    // A length code's indexes: where its extra bits leave room in the index
    // for the distance code's entry, one entry takes in both.
    static void FillLength(uint32_t Reversed, Entry Length, const Entry* Distances, Entry* Table)
    {
        const int taken = CountOf(Length);
        const int room = TableBits - taken;
        for (uint32_t i = Reversed; i < TableSize; i += uint32_t(1) << NeedOf(Length)) {
            const Entry distance = Distances[i >> taken];
            Table[i] = NeedOf(distance) <= room ? Joined(taken, distance) : Length;
        }
    }

    // A length of Taken bits, and after it Distance.
    static Entry Joined(int Taken, Entry Distance)
    {
        return Entry((Distance & ~(CountMask | NeedMask)) | (Taken + CountOf(Distance)) |
                     ((Taken + NeedOf(Distance)) << NeedShift));
    }
};

// A Huffman block's two codes. Their tables lie side by side, the
// distances' second, so that an entry's NextDist is the offset of the
// table that the next code is looked up in.
struct BlockCodes {
    std::array<Entry, 2 * TableSize> Tables;
    Code LitLen, Dist;

    bool Build(const uint8_t* Lengths, int LitLens, int Dists)
    {
        Entry* const distances = Tables.data() + TableSize;
        return Dist.Build(Lengths + LitLens, Dists, Meanings<MostDist, DistMeaning>(), distances) &&
               LitLen.Build(Lengths, LitLens, Meanings<MostLitLen, LitLenMeaning>(), Tables.data(),
                            distances);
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

// The code-length code's codes are of 7 bits at most: a table of 7 bits
// decodes them, its entries the symbol times 8 and the code's length, 0
// where no code starts.
constexpr int MaxLengthCodeBits = 7;
using LengthTable = std::array<uint8_t, 1 << MaxLengthCodeBits>;

void FillLengthTable(const Code& LengthCode, LengthTable& Table)
{
    Table.fill(0);
    LengthCode.ForEachCode(MaxLengthCodeBits, [&](uint32_t Reversed, int Length, int Symbol) {
        for (size_t i = Reversed; i < Table.size(); i += size_t(1) << Length)
            Table[i] = uint8_t(Symbol * 8 + Length);
    });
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
    if (!lengthCode.Build(lengths, 19, Meanings<19, NoMeaning>(), nullptr))
        return false;
    LengthTable table;
    FillLengthTable(lengthCode, table);

    std::fill(lengths, lengths + 19, uint8_t(0));
    const int total = litlens + dists;
    for (int i = 0; i < total;) {
        In.Refill();
        if (In.Beyond())
            return false;
        const int entry = table[In.Bits() & (table.size() - 1)];
        if (entry == 0)
            return false;
        In.Drop(entry % 8);
        const int symbol = entry / 8;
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

// A Huffman block's codes, through its end-of-block code: table steps while
// the data lasts, and one checked step for each entry that they leave,
// which ends the block, is slow, or lies in the data's last bytes.
bool SkipCodes(BitReader& In, const BlockCodes& Codes)
{
    const Entry* const tables = Codes.Tables.data();
    const Entry* table = tables;  // the next code's
    for (;;) {
        In.Steps([&](uint64_t Bits) -> int {
            const Entry entry = table[Bits & TableMask];
            if ((entry & (Slow | Ended)) != 0)
                return -1;
            table = tables + (entry & NextDist);
            return CountOf(entry);
        });
        In.Refill();
        Entry entry = table[In.Bits() & TableMask];
        if ((entry & Slow) != 0) {
            entry = (table == tables ? Codes.LitLen : Codes.Dist).SlowEntry(In.Bits());
            if (entry == Invalid)
                return false;
        }
        table = tables + (entry & NextDist);
        In.Drop(CountOf(entry));
        if (In.Beyond())
            return false;
        if ((entry & Ended) != 0)
            return true;
    }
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

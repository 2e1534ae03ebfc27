// Walks the blocks and symbols of a deflate stream (RFC 1951) without
// making its output, checking what zlib's inflate checks: block types,
// stored lengths, the code counts, complete or permitted-incomplete Huffman
// codes, length repeats, the end-of-block code, symbols and distances that
// are valid. Anything unusual is a refusal; zlib then has the last word.
#include "DeflateCheck.h"

#include <array>
#include <cstring>
#include <vector>

#include "ByteOrder.h"

namespace tzthreaded {

namespace {

constexpr int MaxBits = 15;
constexpr int FastBits = 11;
constexpr uint64_t WindowSize = 32768;  // the farthest a distance reaches back

// The stream's bits, least significant first; reading past the end gives
// zeros, and Beyond() tells when bits past the end have been taken.
class BitReader {
public:
    BitReader(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}

    // At least 48 bits in the buffer: a literal/length code with its extra
    // bits and a distance code with its own, without another check.
    void Fill()
    {
        if (FHave < 48)
            Refill();
    }
    uint64_t Bits() const { return FBits; }

    // For a hot loop: while 8 bytes of data or more are not yet in the
    // buffer, calls Consume(Bits) with at least 32 bits in it, which returns
    // how many bits to drop (at most 24: a code with its extra bits), or -1
    // to stop before them. True when Consume stopped, false when the data left
    // is short of 8 bytes. The state lives in locals meanwhile, which the
    // compiler keeps in registers.
    template <typename Consumer>
    bool ConsumeWhilePlenty(Consumer Consume)
    {
        uint64_t bits = FBits;
        int have = FHave;
        size_t next = FNext;
        bool stopped = false;
        // Consume decodes from the bits already in the buffer while the refill
        // for the steps after it loads: the load's address depends on the
        // count of two steps before, so the one chain that each step waits
        // for is Consume's own table lookup. A refill every time, without a
        // branch that the processor would guess wrong half the time; bits
        // beyond the new count come from the next byte, which the next
        // refill puts in the same place.
        auto refill = [&] {
            uint64_t word;
            std::memcpy(&word, FData + next, 8);
            bits |= tzbytes::FromLittleEndian(word) << have;
            next += size_t((63 - have) >> 3);
            have |= 56;
        };
        if (next + 8 <= FSize) {
            refill();
            for (;;) {
                const int count = Consume(bits);
                if (count < 0) {
                    stopped = true;
                    break;
                }
                const bool plenty = next + 8 <= FSize;
                if (plenty)
                    refill();
                bits >>= count;
                have -= count;
                if (!plenty)
                    break;
            }
        }
        FBits = bits & ((uint64_t(1) << have) - 1);
        FHave = have;
        FNext = next;
        return stopped;
    }
    uint32_t Peek(int Count)
    {
        if (FHave < Count)
            Refill();
        return uint32_t(FBits & ((uint64_t(1) << Count) - 1));
    }
    void Drop(int Count)
    {
        FBits >>= Count;
        FHave -= Count;
    }
    uint32_t Take(int Count)
    {
        const uint32_t value = Peek(Count);
        Drop(Count);
        return value;
    }
    // After Fill(): no check needed.
    uint32_t TakeFilled(int Count)
    {
        const uint32_t value = uint32_t(FBits & ((uint64_t(1) << Count) - 1));
        Drop(Count);
        return value;
    }
    void AlignToByte() { Drop(FHave % 8); }
    // Drops Count whole bytes; the reader stands on a byte boundary.
    void DropBytes(size_t Count)
    {
        while (FHave >= 8 && Count > 0) {
            Drop(8);
            --Count;
        }
        FNext += Count;
    }

    bool Beyond() const { return Used() > uint64_t(FSize) * 8; }
    size_t BytesTaken() const { return size_t((Used() + 7) / 8); }
    // The next byte to be loaded, and the whole bytes used up (none of
    // their bits left in the buffer).
    size_t Next() const { return FNext; }
    size_t BytesUsed() const { return size_t(Used() / 8); }
    // Data[0, Size) now holds the data from Dropped bytes on (at most
    // BytesUsed()).
    void Rebase(const uint8_t* Data, size_t Size, size_t Dropped)
    {
        FData = Data;
        FSize = Size;
        FNext -= Dropped;
    }

private:
    uint64_t Used() const { return uint64_t(FNext) * 8 - uint64_t(FHave); }

    // Tops the buffer up to more than 56 bits.
    void Refill()
    {
        if (FNext + 8 <= FSize) {
            uint64_t word;
            std::memcpy(&word, FData + FNext, 8);
            const int bytes = (63 - FHave) / 8;  // at most 7: no bits beyond them
            FBits |= (tzbytes::FromLittleEndian(word) & ((uint64_t(1) << (bytes * 8)) - 1)) << FHave;
            FNext += size_t(bytes);
            FHave += bytes * 8;
            return;
        }
        while (FHave <= 56) {
            if (FNext < FSize)
                FBits |= uint64_t(FData[FNext]) << FHave;
            ++FNext;
            FHave += 8;
        }
    }

    const uint8_t* FData;
    size_t FSize;
    size_t FNext = 0;
    uint64_t FBits = 0;
    int FHave = 0;
};

const uint16_t LengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint32_t DistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                   33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                   6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// A canonical Huffman code: a table for codes up to FastBits long, and the
// counts and sorted symbols that decode longer ones bit by bit.
class Code {
public:
    enum Kind { CodeLengths, LiteralLengths, Distances };

    // False where zlib's inflate_table refuses the lengths for this kind of
    // code: over-subscribed, or incomplete beyond one code of one bit (and
    // any incompleteness for the code-length code). No codes at all is
    // refused for the code-length and literal/length codes.
    bool Build(const uint8_t* Lengths, int Count, Kind Which)
    {
        FCount.fill(0);
        for (int i = 0; i < Count; ++i)
            ++FCount[Lengths[i]];
        int max = MaxBits;
        while (max > 0 && FCount[size_t(max)] == 0)
            --max;
        FEmpty = max == 0;
        if (FEmpty) {
            // A Code is built again for each block: nothing of the last
            // block's code may decode here.
            FFast.fill(Entry{});
            FShortcuts.fill(Shortcut{});
            return Which == Distances;
        }
        int left = 1;
        for (int bits = 1; bits <= MaxBits; ++bits) {
            left = left * 2 - FCount[size_t(bits)];
            if (left < 0)
                return false;
        }
        if (left > 0 && (Which == CodeLengths || max != 1))
            return false;
        std::array<int, MaxBits + 2> offsets{};
        for (int bits = 1; bits <= MaxBits; ++bits)
            offsets[size_t(bits + 1)] = offsets[size_t(bits)] + FCount[size_t(bits)];
        for (int symbol = 0; symbol < Count; ++symbol)
            if (Lengths[symbol] != 0)
                FSymbols[size_t(offsets[Lengths[symbol]]++)] = uint16_t(symbol);
        FillFastTable();
        // The code-length code is only decoded symbol by symbol: shortcuts
        // for it would be work at every block header for nothing.
        if (Which != CodeLengths)
            FillShortcuts(Which);
        return true;
    }

    // What a symbol at the head of the bits asks of a walk that no longer
    // needs the lengths and distances themselves (see DropCodes).
    enum SymbolKind : uint8_t {
        Literals,  // one literal or more
        Distance,  // a valid distance
        Match,     // a length (maybe after literals); a distance code follows
        EndOfBlock,
        Invalid,  // a symbol that zlib refuses
        Slowly,   // a code longer than FastBits or one not assigned: Decode
    };
    // A table entry that lets such a walk drop a code, and what its
    // literal's code leaves room for, in one step.
    struct Shortcut {
        uint8_t What = Slowly;
        uint8_t Bits = 0;  // the code and its extra bits
    };
    // Indexed by the low FastBits bits of a reader's Bits() after Fill().
    const Shortcut* Shortcuts() const { return FShortcuts.data(); }

    // The next symbol, or -1 for a code that is not assigned.
    int Decode(BitReader& In) const
    {
        if (FEmpty)
            return -1;
        In.Peek(MaxBits);
        return DecodeFilled(In);
    }

    // The same, with at least MaxBits bits in In's buffer.
    int DecodeFilled(BitReader& In) const
    {
        const Entry entry = FFast[In.Bits() & ((1u << FastBits) - 1)];
        if (entry.Length != 0) {
            In.Drop(entry.Length);
            return entry.Symbol;
        }
        return FEmpty ? -1 : DecodeSlowly(In);
    }

private:
    struct Entry {
        uint16_t Symbol = 0;
        uint8_t Length = 0;  // 0: longer than FastBits, or not assigned
    };

    // Where a literal's code leaves room in the table's bits for what
    // follows it (more literals, a length, the end of the block), one entry
    // covers them all. The entry at index i >> length describes the codes
    // after the literal; going up the table, it is already complete.
    void FillShortcuts(Kind Which)
    {
        for (size_t i = 0; i < FFast.size(); ++i) {
            Shortcut shortcut = ShortcutOf(FFast[i], Which);
            const size_t rest = i >> shortcut.Bits;
            if (shortcut.What == Literals && rest < i) {
                const Shortcut next = FShortcuts[rest];
                if (next.What <= EndOfBlock && next.What != Distance && shortcut.Bits + next.Bits <= FastBits)
                    shortcut = Shortcut{next.What, uint8_t(shortcut.Bits + next.Bits)};
            }
            FShortcuts[i] = shortcut;
        }
    }

    static Shortcut ShortcutOf(Entry E, Kind Which)
    {
        if (E.Length == 0)
            return Shortcut{};
        const int symbol = E.Symbol;
        if (Which == Distances)
            return symbol < 30 ? Shortcut{Distance, uint8_t(E.Length + DistanceExtra[symbol])}
                               : Shortcut{Invalid, 0};
        if (symbol < 256)
            return Shortcut{Literals, E.Length};
        if (symbol == 256)
            return Shortcut{EndOfBlock, E.Length};
        if (symbol <= 285)
            return Shortcut{Match, uint8_t(E.Length + LengthExtra[symbol - 257])};
        return Shortcut{Invalid, 0};
    }

    void FillFastTable()
    {
        FFast.fill(Entry{});
        uint32_t code = 0;
        int index = 0;
        for (int bits = 1; bits <= FastBits; ++bits) {
            for (int n = 0; n < FCount[size_t(bits)]; ++n, ++code, ++index) {
                const uint32_t reversed = Reverse(code, bits);
                for (uint32_t fill = reversed; fill < (1u << FastBits); fill += 1u << bits)
                    FFast[fill] = Entry{FSymbols[size_t(index)], uint8_t(bits)};
            }
            code <<= 1;
        }
    }

    static uint32_t Reverse(uint32_t Code, int Bits)
    {
        uint32_t reversed = 0;
        for (int i = 0; i < Bits; ++i)
            reversed |= ((Code >> i) & 1u) << (Bits - 1 - i);
        return reversed;
    }

    int DecodeSlowly(BitReader& In) const
    {
        int code = 0, first = 0, index = 0;
        for (int bits = 1; bits <= MaxBits; ++bits) {
            code |= int(In.TakeFilled(1));
            const int count = FCount[size_t(bits)];
            if (code - first < count)
                return FSymbols[size_t(index + code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }

    std::array<int, MaxBits + 1> FCount{};
    std::array<uint16_t, 288> FSymbols{};
    std::array<Entry, 1 << FastBits> FFast{};
    std::array<Shortcut, 1 << FastBits> FShortcuts{};
    bool FEmpty = true;
};

// Where a symbol leaves the walk of a block.
enum class Outcome { Going, EndOfBlock, Refused };

// One symbol with its extra bits, exactly, after In.Fill() and with In not
// beyond the data. Written counts the output so far, for the distance check.
inline Outcome DecodeSymbol(BitReader& In, const Code& Literals, const Code& Distances, uint64_t& Written)
{
    const int symbol = Literals.DecodeFilled(In);
    if (symbol < 256) {
        if (symbol < 0)
            return Outcome::Refused;
        ++Written;
        return Outcome::Going;
    }
    if (symbol == 256)
        return Outcome::EndOfBlock;
    if (symbol > 285)
        return Outcome::Refused;  // zlib: invalid literal/length code
    const int slot = symbol - 257;
    const uint32_t length = LengthBase[slot] + In.TakeFilled(LengthExtra[slot]);
    const int distance = Distances.DecodeFilled(In);
    if (distance < 0 || distance > 29)
        return Outcome::Refused;  // zlib: invalid distance code
    const uint64_t back = DistanceBase[distance] + In.TakeFilled(DistanceExtra[distance]);
    if (back > Written)
        return Outcome::Refused;  // zlib: invalid distance too far back
    Written += length;
    return Outcome::Going;
}

// Exact steps while Going holds, checking for the end of the data before
// each one.
template <typename Condition>
Outcome DecodeWhile(BitReader& In, const Code& Literals, const Code& Distances, uint64_t& Written,
                    Condition Going)
{
    while (Going()) {
        In.Fill();
        if (In.Beyond())
            return Outcome::Refused;
        const Outcome outcome = DecodeSymbol(In, Literals, Distances, Written);
        if (outcome != Outcome::Going)
            return outcome;
    }
    return Outcome::Going;
}

// The rest of a block once a whole window has been written: no distance
// can reach before the start any more, so only the codes are checked, and
// each is dropped with its extra bits in one step; Written stays a lower
// bound. While 8 bytes of input remain, every bit in the reader is data;
// the last bytes and the rare long codes take exact steps. Takes about
// Budget codes at most (less what it took) and then returns Going, with
// AtDistance telling whether a distance code comes next.
Outcome DropCodes(BitReader& In, const Code& Literals, const Code& Distances, uint64_t& Written,
                  bool& AtDistance, size_t& Budget)
{
    // One table lookup per code, the table chosen by the code before: the
    // only branches taken often are the loop's own.
    const Code::Shortcut* const literals = Literals.Shortcuts();
    const Code::Shortcut* const distances = Distances.Shortcuts();
    bool atDistance = AtDistance;
    size_t budget = Budget;
    bool spent = false;
    Code::Shortcut other;
    Outcome outcome = Outcome::Going;
    while (In.ConsumeWhilePlenty([&](uint64_t Bits) {
        if (budget == 0) {
            spent = true;
            return -1;
        }
        --budget;
        const Code::Shortcut shortcut = (atDistance ? distances : literals)[Bits & ((1u << FastBits) - 1)];
        if (shortcut.What > Code::Match) {
            other = shortcut;
            return -1;
        }
        atDistance = shortcut.What == Code::Match;
        return int(shortcut.Bits);
    })) {
        if (spent)
            break;
        In.Fill();
        if (other.What == Code::EndOfBlock) {
            In.Drop(other.Bits);
            outcome = Outcome::EndOfBlock;
            break;
        }
        if (other.What == Code::Invalid) {
            outcome = Outcome::Refused;  // zlib: invalid literal/length or distance code
            break;
        }
        if (atDistance) {
            // A long distance code, or none at all.
            const int distance = Distances.DecodeFilled(In);
            if (distance < 0 || distance > 29) {
                outcome = Outcome::Refused;  // zlib: invalid distance code
                break;
            }
            In.Drop(DistanceExtra[distance]);
            atDistance = false;
            continue;
        }
        outcome = DecodeSymbol(In, Literals, Distances, Written);
        if (outcome != Outcome::Going)
            break;
    }
    AtDistance = atDistance;
    Budget = budget;
    if (spent || outcome != Outcome::Going)
        return outcome;
    // Fewer than 8 bytes left: a few symbols at most.
    if (AtDistance) {
        In.Fill();
        const int distance = Distances.DecodeFilled(In);
        if (In.Beyond() || distance < 0 || distance > 29)
            return Outcome::Refused;
        In.Drop(DistanceExtra[distance]);
        AtDistance = false;
    }
    return DecodeWhile(In, Literals, Distances, Written, [] { return true; });
}

// The two codes of a block with fixed Huffman codes.
const std::pair<Code, Code>& FixedCodes()
{
    static const auto codes = [] {
        std::array<uint8_t, 288 + 32> lengths{};
        for (int i = 0; i < 288; ++i)
            lengths[size_t(i)] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        for (int i = 0; i < 32; ++i)
            lengths[size_t(288 + i)] = 5;
        std::pair<Code, Code> built;
        built.first.Build(lengths.data(), 288, Code::LiteralLengths);
        built.second.Build(lengths.data() + 288, 32, Code::Distances);
        return built;
    }();
    return codes;
}

// A dynamic block's header: its codes into Codes; false where zlib refuses
// them.
bool ReadDynamicCodes(BitReader& In, std::pair<Code, Code>& Codes)
{
    const int literals = 257 + int(In.Take(5));
    const int distances = 1 + int(In.Take(5));
    const int lengthCodes = 4 + int(In.Take(4));
    if (literals > 286 || distances > 30)
        return false;  // zlib: too many length or distance symbols
    static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::array<uint8_t, 19> codeLengths{};
    for (int i = 0; i < lengthCodes; ++i)
        codeLengths[order[i]] = uint8_t(In.Take(3));
    Code lengthCode;
    if (In.Beyond() || !lengthCode.Build(codeLengths.data(), 19, Code::CodeLengths))
        return false;

    std::array<uint8_t, 286 + 30> lengths{};
    const int total = literals + distances;
    for (int i = 0; i < total;) {
        const int symbol = lengthCode.Decode(In);
        if (symbol < 0 || In.Beyond())
            return false;
        if (symbol < 16) {
            lengths[size_t(i++)] = uint8_t(symbol);
            continue;
        }
        uint8_t repeated = 0;
        int times;
        if (symbol == 16) {
            if (i == 0)
                return false;  // zlib: invalid bit length repeat
            repeated = lengths[size_t(i - 1)];
            times = 3 + int(In.Take(2));
        } else {
            times = symbol == 17 ? 3 + int(In.Take(3)) : 11 + int(In.Take(7));
        }
        if (i + times > total)
            return false;  // zlib: invalid bit length repeat
        while (times-- > 0)
            lengths[size_t(i++)] = repeated;
    }
    if (lengths[256] == 0)
        return false;  // zlib: invalid code -- missing end-of-block
    return Codes.first.Build(lengths.data(), literals, Code::LiteralLengths) &&
           Codes.second.Build(lengths.data() + literals, distances, Code::Distances);
}

// What a block header costs against a walk's budget of codes.
constexpr size_t HeaderCost = 300;

// The most bytes of data that one code of a walk's budget reads: a length
// with its extra bits, and the distance with its own that may follow it.
constexpr size_t MostBytesPerCode = 8;
// The data a walk of data that is not all there keeps ahead of it: more
// than the largest dynamic block header (4498 bits: 316 code lengths of 7
// bits with 7 extra, and the rest) and a refill.
constexpr size_t Margin = 1024;

}  // namespace

// The walk's state between two Advance calls.
struct DeflateCheck::Walk {
    Walk(const uint8_t* Data, size_t Count, bool IsFinal) : In(Data, Count), Size(Count), Final(IsFinal) {}

    // How far the walk may go before it needs more data: all of Codes when
    // the data is final, else as many codes as the data beyond the margin
    // surely holds (0: hungry).
    size_t Allowed(size_t Codes) const
    {
        if (Final)
            return Codes;
        if (EndAwaited)
            return 0;
        const size_t next = In.Next();
        if (next + Margin > Size)
            return 0;
        return std::min(Codes, (Size - next - Margin) / MostBytesPerCode + 1);
    }

    // Reads the next block's header; a stored block is walked whole.
    void BeginBlock()
    {
        Last = In.Take(1) != 0;
        const uint32_t type = In.Take(2);
        if (type == 0) {
            In.AlignToByte();
            const uint32_t length = In.Take(16);
            const uint32_t inverse = In.Take(16);
            if (In.Beyond() || (length ^ 0xffffu) != inverse)
                return Refuse();  // zlib: invalid stored block lengths
            In.DropBytes(length);
            Written += length;
            return EndBlock();
        }
        if (type == 1) {
            Literals = &FixedCodes().first;
            Distances = &FixedCodes().second;
        } else if (type == 2 && ReadDynamicCodes(In, Dynamic)) {
            Literals = &Dynamic.first;
            Distances = &Dynamic.second;
        } else {
            return Refuse();  // zlib: invalid block type, or a header it refuses
        }
        if (In.Beyond())
            return Refuse();
        InBlock = true;
        AtDistance = false;
    }

    // Walks on in the current block for about Budget codes.
    void WalkSome(size_t& Budget)
    {
        BitReader in = In;  // a copy that the compiler keeps in registers
        uint64_t written = Written;
        Outcome outcome = DecodeWhile(in, *Literals, *Distances, written, [&] {
            if (written >= WindowSize || Budget == 0)
                return false;
            --Budget;
            return true;
        });
        if (outcome == Outcome::Going && written >= WindowSize && Budget > 0)
            outcome = DropCodes(in, *Literals, *Distances, written, AtDistance, Budget);
        In = in;
        Written = written;
        if (outcome == Outcome::Refused)
            Refuse();
        else if (outcome == Outcome::EndOfBlock)
            EndBlock();
    }

    void EndBlock()
    {
        InBlock = false;
        if (In.Beyond() || In.BytesTaken() > Size) {
            if (Final)
                return Refuse();
            // A stored block that ends in data yet to come: the next
            // block waits for it, and a last one passes once it is there.
            EndAwaited = Last;
        }
        if (Last) {
            Taken = Base + In.BytesTaken();
            if (!EndAwaited)
                State = Passed;
        }
    }

    void Refuse() { State = Refused; }

    // Drops what the walk has read of the pieces held, then adds Data.
    void Feed(const uint8_t* Data, size_t Count, bool IsFinal)
    {
        const size_t dropped = std::min(In.BytesUsed(), Held.size());
        Held.erase(Held.begin(), Held.begin() + ptrdiff_t(dropped));
        Held.insert(Held.end(), Data, Data + Count);
        In.Rebase(Held.data(), Held.size(), dropped);
        Base += dropped;
        Size = Held.size();
        Final = IsFinal;
        if (EndAwaited && Taken <= Base + Size) {
            EndAwaited = false;
            State = Passed;
        } else if (EndAwaited && Final) {
            Refuse();
        }
    }

    enum { Walking, Passed, Refused } State = Walking;
    BitReader In;
    size_t Size;
    bool Final;
    bool EndAwaited = false;    // a last block's end, in data yet to come
    uint64_t Base = 0;          // offset of In's data in the whole
    std::vector<uint8_t> Held;  // of data fed in pieces
    uint64_t Written = 0;       // the output so far, exactly up to a window
    bool Last = false;
    bool InBlock = false;
    bool AtDistance = false;
    const Code* Literals = nullptr;
    const Code* Distances = nullptr;
    std::pair<Code, Code> Dynamic;
    size_t Taken = 0;
};

DeflateCheck::DeflateCheck(const uint8_t* Data, size_t Size) : FWalk(new Walk(Data, Size, true)) {}

DeflateCheck::DeflateCheck() : FWalk(new Walk(nullptr, 0, false)) {}

DeflateCheck::~DeflateCheck() = default;

bool DeflateCheck::Advance(size_t Codes)
{
    Walk& walk = *FWalk;
    while (walk.State == Walk::Walking && Codes > 0) {
        size_t allowed = walk.Allowed(Codes);
        if (allowed == 0)
            break;
        const size_t before = allowed;
        if (walk.InBlock) {
            walk.WalkSome(allowed);
            Codes -= before - allowed;
        } else {
            walk.BeginBlock();
            Codes -= std::min(Codes, HeaderCost);
        }
    }
    return Over();
}

bool DeflateCheck::Hungry() const
{
    return !Over() && !FWalk->Final && FWalk->Allowed(1) == 0;
}

void DeflateCheck::Feed(const uint8_t* Data, size_t Size, bool Final)
{
    FWalk->Feed(Data, Size, Final);
}

size_t DeflateCheck::Held() const
{
    const Walk& walk = *FWalk;
    return walk.Held.size() - std::min(walk.In.BytesUsed(), walk.Held.size());
}

bool DeflateCheck::Over() const
{
    return FWalk->State != Walk::Walking;
}

bool DeflateCheck::Passed(size_t& Taken) const
{
    Taken = FWalk->Taken;
    return FWalk->State == Walk::Passed;
}

}  // namespace tzthreaded

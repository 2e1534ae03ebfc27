/*
 * Writes deflate streams piece by piece, together with the output they stand for. HuffmanCode
 * turns code lengths into codes, and DeflateWriter sends blocks, literals and matches through a
 * BitWriter while FOutput collects the expected bytes. Fixed or Dynamic must come before a block's
 * symbols, since it sets the two codes they are written with. ZlibWrapped adds the zlib header and
 * the checksum of the output.
 */
#include "BitWriter.h"

#include <array>

#include "Zlib.h"

namespace tztest {

namespace {

// The first length or distance of each code and the count of its extra
// bits, made from the rule of RFC 1951, 3.2.5 rather than copied out.
struct Slots {
    std::array<int, 29> LengthBase{}, LengthExtra{};
    std::array<int, 30> DistanceBase{}, DistanceExtra{};

    Slots()
    {
        // A base is the one before it plus the span of that one's extra bits: i = 8 has base 11
        // and 1 bit, so i = 9 starts at 13.
        for (int i = 0, base = 3; i < 28; base += 1 << LengthExtra[size_t(i)], ++i) {
            LengthBase[size_t(i)] = base;
            LengthExtra[size_t(i)] = i < 8 ? 0 : (i - 4) / 4;
        }
        LengthBase[28] = 258;  // code 285: 258 alone, no extra bits
        for (int i = 0, base = 1; i < 30; base += 1 << DistanceExtra[size_t(i)], ++i) {
            DistanceBase[size_t(i)] = base;
            DistanceExtra[size_t(i)] = i < 4 ? 0 : (i - 2) / 2;
        }
    }
};

const Slots& Table()
{
    static const Slots slots;
    return slots;
}

// The last slot whose first value is at most Value.
template <size_t N>
int SlotOf(const std::array<int, N>& Base, int Value)
{
    // Searching from the top gives length 258 slot 28, although slot 27's bits reach it too. Value
    // must be at least the first base, or the search runs off the front.
    int slot = int(N) - 1;
    while (Base[size_t(slot)] > Value)
        --slot;
    return slot;
}

}  // namespace

// Fills a byte from its lowest bit; FFree counts the bits still unused in the last byte. On a
// fresh byte, Bits(1, 1) and then Bits(2, 2) give 5.
void BitWriter::Bits(uint32_t Value, int Count)
{
    for (int i = 0; i < Count; ++i) {
        if (FFree == 0) {
            FBytes += '\0';
            FFree = 8;
        }
        if ((Value >> i) & 1u)
            FBytes.back() = char(uint8_t(FBytes.back()) | (1u << (8 - FFree)));
        --FFree;
    }
}

// Huffman codes go out from their highest bit, unlike the plain numbers Bits writes: code 6 of
// length 3 is sent as 1, 1, 0.
void BitWriter::Code(uint32_t Code, int Length)
{
    for (int i = Length - 1; i >= 0; --i)
        Bits((Code >> i) & 1u, 1);
}

void BitWriter::AlignToByte()
{
    FFree = 0;
}

void BitWriter::Append(const Bytes& Data)
{
    FBytes += Data;
}

// Codes of one length are consecutive in symbol order and follow the shorter ones: lengths 2, 1,
// 3, 3 give 10, 0, 110, 111 in binary. Lengths must be below 16, the size of the tables.
HuffmanCode::HuffmanCode(std::vector<uint8_t> Lengths) : FLengths(std::move(Lengths)), FCodes(FLengths.size())
{
    std::array<uint32_t, 16> count{}, next{};
    for (uint8_t length : FLengths)
        ++count[length];
    // Unused symbols take no code; left in the count, they would shift the first codes.
    count[0] = 0;
    for (size_t bits = 1; bits < 16; ++bits)
        next[bits] = (next[bits - 1] + count[bits - 1]) << 1;
    for (size_t symbol = 0; symbol < FLengths.size(); ++symbol)
        if (FLengths[symbol] != 0)
            FCodes[symbol] = next[FLengths[symbol]]++;
}

void HuffmanCode::Write(BitWriter& Out, int Symbol) const
{
    if (size_t(Symbol) < FLengths.size())
        Out.Code(FCodes[size_t(Symbol)], FLengths[size_t(Symbol)]);
}

void DeflateWriter::Stored(const Bytes& Data, bool Last, uint16_t NLenFlip)
{
    BlockHeader(Last, 0);
    FOut.AlignToByte();
    const uint32_t length = uint32_t(Data.size());
    FOut.Bits(length, 16);
    // For 5 bytes this sends 0xfffa; a nonzero NLenFlip breaks the match with the length. Data
    // must stay within 65535 bytes to fit the 16 bits.
    FOut.Bits((~length & 0xffffu) ^ NLenFlip, 16);
    FOut.Append(Data);
    FOutput += Data;
}

void DeflateWriter::Fixed(bool Last)
{
    BlockHeader(Last, 1);
    std::vector<uint8_t> literals(288), distances(32, 5);
    for (size_t i = 0; i < literals.size(); ++i)
        literals[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    FLiterals = HuffmanCode(literals);
    FDistances = HuffmanCode(distances);
}

std::vector<uint8_t> FullCodeLengthCode()
{
    // Thirteen lengths of 4 and six of 5 fill the code exactly: 13/16 + 6/32 = 1.
    std::vector<uint8_t> lengths(19, 4);
    for (size_t symbol = 13; symbol < 19; ++symbol)
        lengths[symbol] = 5;
    return lengths;
}

std::vector<LengthSymbol> OneByOne(const std::vector<uint8_t>& Literals,
                                   const std::vector<uint8_t>& Distances)
{
    std::vector<LengthSymbol> sent;
    for (const auto* lengths : {&Literals, &Distances})
        for (uint8_t length : *lengths)
            sent.push_back({length});
    return sent;
}

void DeflateWriter::Dynamic(bool Last, const std::vector<uint8_t>& LiteralLengths,
                            const std::vector<uint8_t>& DistanceLengths)
{
    DynamicHeader(Last, int(LiteralLengths.size()), int(DistanceLengths.size()), FullCodeLengthCode(),
                  OneByOne(LiteralLengths, DistanceLengths));
}

void DeflateWriter::DynamicHeader(bool Last, int Literals, int Distances,
                                  const std::vector<uint8_t>& CodeLengthLengths,
                                  const std::vector<LengthSymbol>& Sent)
{
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    BlockHeader(Last, 2);
    FOut.Bits(uint32_t(Literals - 257), 5);
    FOut.Bits(uint32_t(Distances - 1), 5);
    int count = 19;
    while (count > 4 && CodeLengthLengths[size_t(order[count - 1])] == 0)
        --count;
    FOut.Bits(uint32_t(count - 4), 4);
    for (int i = 0; i < count; ++i)
        FOut.Bits(CodeLengthLengths[size_t(order[i])], 3);

    const HuffmanCode lengthCode(CodeLengthLengths);
    std::vector<uint8_t> lengths;
    for (const LengthSymbol& s : Sent) {
        lengthCode.Write(FOut, s.Symbol);
        if (s.Symbol < 16) {
            lengths.push_back(uint8_t(s.Symbol));
            continue;
        }
        static const int extraBits[3] = {2, 3, 7}, least[3] = {3, 3, 11};
        FOut.Bits(uint32_t(s.Extra), extraBits[s.Symbol - 16]);
        // Symbol 16 repeats the last length, or zero when there is none yet; 17 and 18 repeat
        // zero. Symbol 18 with Extra 127 adds 11 + 127 = 138 zeros.
        const uint8_t repeated = s.Symbol == 16 && !lengths.empty() ? lengths.back() : 0;
        lengths.insert(lengths.end(), size_t(least[s.Symbol - 16] + s.Extra), repeated);
    }
    // Runs may overshoot or fall short of the two counts; cutting or padding with zeros keeps the
    // split below in range.
    lengths.resize(size_t(Literals + Distances));
    FLiterals = HuffmanCode({lengths.begin(), lengths.begin() + Literals});
    FDistances = HuffmanCode({lengths.begin() + Literals, lengths.end()});
}

void DeflateWriter::BlockHeader(bool Last, int Type)
{
    FOut.Bits(Last ? 1 : 0, 1);
    FOut.Bits(uint32_t(Type), 2);
}

void DeflateWriter::Literal(uint8_t Byte)
{
    LengthCode(Byte);
    FOutput += char(Byte);
}

void DeflateWriter::Literals(const Bytes& Data)
{
    for (char c : Data)
        Literal(uint8_t(c));
}

// Length 12 at distance 6 becomes symbol 265 with extra value 1, then distance code 4 with extra
// value 1, each extra taking one bit.
void DeflateWriter::Match(int Length, int Distance)
{
    const Slots& t = Table();
    const int length = SlotOf(t.LengthBase, Length);
    LengthCode(257 + length, uint32_t(Length - t.LengthBase[size_t(length)]), t.LengthExtra[size_t(length)]);
    const int distance = SlotOf(t.DistanceBase, Distance);
    DistanceCode(distance, uint32_t(Distance - t.DistanceBase[size_t(distance)]),
                 t.DistanceExtra[size_t(distance)]);
    Copied(Length, Distance);
}

// Leaves FOutput alone, as DistanceCode does, so a pair sent through these two needs a call to
// Copied to keep the expected output in step.
void DeflateWriter::LengthCode(int Symbol, uint32_t Extra, int ExtraBits)
{
    FLiterals.Write(FOut, Symbol);
    FOut.Bits(Extra, ExtraBits);
}

void DeflateWriter::DistanceCode(int Symbol, uint32_t Extra, int ExtraBits)
{
    FDistances.Write(FOut, Symbol);
    FOut.Bits(Extra, ExtraBits);
}

void DeflateWriter::Copied(int Length, int Distance)
{
    // Going byte by byte lets a match overlap itself: after "ab", length 5 at distance 2 appends
    // "ababa". A distance reaching before the start gives zero bytes.
    for (int i = 0; i < Length; ++i)
        FOutput += size_t(Distance) <= FOutput.size() ? FOutput[FOutput.size() - size_t(Distance)] : '\0';
}

Bytes ZlibHeader(uint8_t Cmf, uint8_t Flags)
{
    const unsigned flags = Flags & 0xe0u;
    // Makes the two header bytes, read as one number, a multiple of 31: 0x78 with flags 0x80 needs
    // 0x1c, giving 0x9c. The outer remainder turns 31 into 0.
    const unsigned check = (31 - (unsigned(Cmf) * 256 + flags) % 31) % 31;
    return {char(Cmf), char(flags | check)};
}

Bytes ZlibWrapped(const Bytes& Deflate, const Bytes& Output)
{
    const uint32_t adler = Adler32(Output);
    Bytes trailer;
    for (int shift = 24; shift >= 0; shift -= 8)
        trailer += char((adler >> shift) & 0xff);
    return ZlibHeader() + Deflate + trailer;
}

}  // namespace tztest

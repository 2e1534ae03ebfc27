// Deflate streams written by hand (RFC 1951) and the zlib wrapper around
// them (RFC 1950): for tests that need a stream of an exact shape, valid or
// broken in one chosen way, that no compressor would make.
//
//   BitWriter      bits into bytes, least significant bit first, as deflate
//                  reads them; Huffman codes most significant bit first.
//   HuffmanCode    the canonical code of a set of code lengths.
//   DeflateWriter  blocks and their symbols on a BitWriter, keeping the
//                  output that the blocks stand for.
//   ZlibWrapped    a header with a right FCHECK, the data, the Adler-32.
//
// Nothing here checks that a stream is valid: a writer writes what it is
// told, which is the point. Where a symbol cannot mean anything (a distance
// before the start of the output, say), the output it stands for is zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Bytes.h"

namespace tztest {

class BitWriter {
public:
    // The low Count bits of Value (Count 0 to 32), least significant first:
    // header fields, extra bits and stored lengths.
    void Bits(uint32_t Value, int Count);
    // A Huffman code of Length bits, its most significant bit first.
    void Code(uint32_t Code, int Length);
    // Zero bits up to the next byte boundary (none on one).
    void AlignToByte();
    // Whole bytes; the writer stands on a byte boundary.
    void Append(const Bytes& Data);

    // The bytes so far, the last one padded with zero bits.
    const Bytes& Written() const { return FBytes; }

private:
    Bytes FBytes;
    int FFree = 0;  // bits of the last byte not yet written
};

// The canonical Huffman code (RFC 1951, 3.2.2) of Lengths, one per symbol,
// 0 for a symbol without a code. The set need not be complete; an
// over-subscribed one gets codes that collide, fit only for a header that a
// decoder must refuse.
class HuffmanCode {
public:
    HuffmanCode() = default;
    explicit HuffmanCode(std::vector<uint8_t> Lengths);

    // Writes Symbol's code; a symbol without one writes nothing.
    void Write(BitWriter& Out, int Symbol) const;
    const std::vector<uint8_t>& Lengths() const { return FLengths; }

private:
    std::vector<uint8_t> FLengths;
    std::vector<uint32_t> FCodes;
};

// A symbol of a dynamic block's code-length code, as its header sends it:
// 0 to 15 a length; 16 the length before, 3 + Extra times (Extra 0 to 3);
// 17 zeros, 3 + Extra times (0 to 7); 18 zeros, 11 + Extra times (0 to 127).
struct LengthSymbol {
    int Symbol;
    int Extra = 0;
};

// The code-length code that DeflateWriter::Dynamic sends lengths with: a
// code for each of the 19 symbols (13 of 4 bits, 6 of 5).
std::vector<uint8_t> FullCodeLengthCode();

// Code lengths as DeflateWriter::Dynamic sends them: one symbol each, the
// literal/length ones and then the distance ones.
std::vector<LengthSymbol> OneByOne(const std::vector<uint8_t>& Literals,
                                   const std::vector<uint8_t>& Distances);

// Writes blocks one after the other; the symbols between a Fixed or Dynamic
// header and EndOfBlock() use that block's codes. Output() is what the
// blocks decode to, for the checksum and for comparing with a decoder's.
class DeflateWriter {
public:
    // A stored block of Data (at most 65535 bytes); NLEN is the complement
    // of LEN, with the bits of NLenFlip flipped.
    void Stored(const Bytes& Data, bool Last, uint16_t NLenFlip = 0);
    // A block header of fixed Huffman codes.
    void Fixed(bool Last);
    // A dynamic block header that sends the code lengths given (257 to 288
    // literal/length ones, 1 to 32 distance ones) OneByOne, with the
    // FullCodeLengthCode().
    void Dynamic(bool Last, const std::vector<uint8_t>& LiteralLengths,
                 const std::vector<uint8_t>& DistanceLengths);
    // A dynamic block header as given: HLIT, HDIST and HCLEN from the
    // counts, the code-length code's lengths (by symbol, 19), the symbols
    // sent with it. The lengths the symbols stand for, cut or padded with
    // zeros to the counts, become the block's codes.
    void DynamicHeader(bool Last, int Literals, int Distances, const std::vector<uint8_t>& CodeLengthLengths,
                       const std::vector<LengthSymbol>& Sent);
    // A bare block header, such as one of type 3.
    void BlockHeader(bool Last, int Type);

    void Literal(uint8_t Byte);
    void Literals(const Bytes& Data);
    // A match of Length (3 to 258) at Distance (1 to 32768), with the
    // shortest codes that say it.
    void Match(int Length, int Distance);
    // A literal/length symbol (0 to 287) or a distance symbol (0 to 31) of
    // the block's codes, with ExtraBits bits of Extra after it, as given.
    void LengthCode(int Symbol, uint32_t Extra = 0, int ExtraBits = 0);
    void DistanceCode(int Symbol, uint32_t Extra = 0, int ExtraBits = 0);
    // Adds to Output() the copy that a length and a distance written with
    // LengthCode and DistanceCode stand for.
    void Copied(int Length, int Distance);
    void EndOfBlock() { LengthCode(256); }

    BitWriter& Out() { return FOut; }
    const Bytes& Written() const { return FOut.Written(); }
    const Bytes& Output() const { return FOutput; }

private:
    BitWriter FOut;
    HuffmanCode FLiterals;
    HuffmanCode FDistances;
    Bytes FOutput;
};

// The two header bytes of a zlib stream: Cmf, and Flags with its low five
// bits (FCHECK) set so that the pair is a multiple of 31.
Bytes ZlibHeader(uint8_t Cmf = 0x78, uint8_t Flags = 0x80);

// A zlib stream of the deflate data Deflate, which decodes to Output:
// ZlibHeader(), Deflate, Output's Adler-32.
Bytes ZlibWrapped(const Bytes& Deflate, const Bytes& Output);

}  // namespace tztest

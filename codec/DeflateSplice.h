// What the threaded compressor needs to join raw deflate streams that
// libdeflate made of one block of the source each into a single stream: the
// libdeflate level for a zlib level, the walk that finds where a stream's
// final block begins and where the stream ends, and the splice that makes a
// stream one that the next can follow. Internal to the codec.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tzthreaded {

// The libdeflate level (1 to 12) that compresses a block at zlib level
// ZlibLevel (1 to 9; others are clamped): the fastest whose output, summed
// over the benchmark's real files in blocks of ZThreadedBlockSize, is no
// larger than compress2's at ZlibLevel.
int BlockLevel(int ZlibLevel);

// Bit offsets in a raw deflate stream (RFC 1951), counted from bit 0 of its
// first byte, least significant bit first.
struct DeflateEnds {
    uint64_t FinalBlock = 0;  // the first bit of the final block's header
    uint64_t End = 0;         // the bit after the final block
};

// Walks the blocks of the raw deflate stream that fills Data[0, Size),
// decoding their codes without making output, and fills Ends. True when the
// walk meets a final block whose end lies in the stream's last byte. Meant
// for streams that a compressor has just made: it does not check all that an
// inflater checks (how far back a distance reaches, say), but it reads
// nothing outside Data[0, Size) and ends on any input.
bool WalkDeflate(const uint8_t* Data, size_t Size, DeflateEnds& Ends);

// The bytes that MakeJoinable may add at the end of a stream.
constexpr size_t JoinRoom = 5;

// Makes the whole raw deflate stream in Data[0, Size) one after which
// another stream's bytes may follow: clears its final block's final bit and
// appends an empty stored block that ends on a byte boundary, as zlib's
// Z_SYNC_FLUSH does. Data needs room for Size + JoinRoom bytes. Returns the
// new size, or 0 (Data unchanged) when WalkDeflate finds no final block.
size_t MakeJoinable(uint8_t* Data, size_t Size);

}  // namespace tzthreaded

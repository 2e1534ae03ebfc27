// The threaded pair on data shaped by the input: its first bytes choose the
// level (-3 to 12), the thread count and a size on or near a block boundary
// (up to three blocks and a dictionary's reach either side); the rest is
// repeated to that size. Compress must make one zlib stream, at the clamped
// level, that zlib's inflate reads back whole, the same bytes at one thread
// as at many; below a block, compress2's very bytes where zlib compresses
// the blocks, and where libdeflate does, compress2's header and checksum
// around libdeflate's stream at the table's level; level 0 must copy; and
// Decompress must restore the data. Sizes near the block boundaries put the
// walk and the splice of libdeflate's streams to work at every kind of end.
#include "FuzzSupport.h"

#include <algorithm>

#include <zlib.h>

#include "DeflateSplice.h"

namespace {

using namespace fuzz;

constexpr int64_t Block = ZThreadedBlockSize;
constexpr int64_t Reach = 65536;

struct Shape {
    int Level;
    int Threads;
    std::string Data;
};

Shape ShapeOf(const uint8_t* Data, size_t Size)
{
    Shape shape{Data[0] % 16 - 3, 1 + Data[1] % 8, {}};
    const int64_t blocks = Data[2] % 4;
    const int64_t offset = int64_t(uint16_t(Data[3] | Data[4] << 8)) % (2 * Reach + 1) - Reach;
    const int64_t size = std::max<int64_t>(0, blocks * Block + offset);
    const bool varied = Data[1] & 0x80;  // repeats that differ, or plain repeats
    const std::string pattern(reinterpret_cast<const char*>(Data) + 5, Size - 5);
    shape.Data.resize(size_t(size));
    for (int64_t i = 0; i < size && !pattern.empty(); ++i) {
        const int64_t round = i / int64_t(pattern.size());
        shape.Data[size_t(i)] = char(pattern[size_t(i) % pattern.size()] ^ (varied ? char(round) : 0));
    }
    return shape;
}

std::string Compressed(const std::string& Original, int Level, int Threads)
{
    TMemoryStream source, packed;
    Fill(source, reinterpret_cast<const uint8_t*>(Original.data()), Original.size());
    TZLibThreadedCompressionStream compressor(Threads);
    Require(compressor.Compress(&source, &packed, Level) == Z_OK, "Compress failed");
    Require(source.Position() == 0 && packed.Position() == 0, "streams not rewound");
    return Content(packed);
}

// The stream of a source shorter than a block.
std::string OneBlockStream(const std::string& Original, int Level)
{
    const std::string stream = tztest::ZlibCompress(Original, Level);
#ifdef TZLIB_COMPRESS_LIBDEFLATE
    if (!Original.empty())
        return stream.substr(0, 2) + tztest::LibdeflateCompress(Original, tzthreaded::BlockLevel(Level)) +
               stream.substr(stream.size() - 4);
#endif
    return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size < 5)
        return 0;
    const Shape shape = ShapeOf(Data, Size);
    const std::string packed = Compressed(shape.Data, shape.Level, shape.Threads);
    if (shape.Level == 0) {
        Require(packed == shape.Data, "level 0 is not a copy");
        return 0;
    }
    Require(packed == Compressed(shape.Data, shape.Level, 1), "the thread count changed the stream");
    const int clamped = shape.Level > 9 ? 9 : shape.Level < 0 ? 1 : shape.Level;
    if (int64_t(shape.Data.size()) < Block)
        Require(packed == OneBlockStream(shape.Data, clamped), "not one finished stream below a block");

    auto bytes = reinterpret_cast<const uint8_t*>(packed.data());
    const Inflated peer = ReferenceInflate(bytes, packed.size());
    Require(peer.Result == Z_OK, "zlib's inflate rejects the stream");
    Require(peer.Output == shape.Data, "zlib's inflate reads other bytes");
    Require(peer.Used == packed.size(), "bytes after the end of the stream");

    TMemoryStream source, restored;
    Fill(source, bytes, packed.size());
    TZLibThreadedDecompressionStream decompressor;
    Require(decompressor.Decompress(&source, &restored) == Z_OK, "Decompress failed");
    Require(Content(restored) == shape.Data, "round trip changed the bytes");
    return 0;
}

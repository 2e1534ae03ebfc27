// The splice of libdeflate's streams (codec/DeflateSplice.h): the walk finds
// a stream's final block and its end where zlib's inflate finds them, on
// libdeflate's streams at every level and on zlib's stored, fixed and
// many-block streams, and ends on anything cut short; a stream made
// joinable and followed by another decodes to both outputs, whatever the
// bit its end falls on; and the threaded compressor's stream is its blocks'
// streams joined, libdeflate's spliced or zlib's with dictionaries.
#include <set>
#include <tuple>
#include <vector>

#include "DeflateSplice.h"
#include "TestSupport.h"

namespace tztest {
namespace {

using ::testing::Combine;
using ::testing::Range;
using ::testing::TestWithParam;
using ::testing::Values;
using ::testing::ValuesIn;
using tzthreaded::DeflateEnds;

constexpr size_t Block = ZThreadedBlockSize;

const uint8_t* BytesOf(const Bytes& Data)
{
    return reinterpret_cast<const uint8_t*>(Data.data());
}

// zlib's raw inflate, ended on every way out.
class RawZStream {
public:
    RawZStream() { FInit = inflateInit2(&FZ, -15); }
    ~RawZStream()
    {
        if (FInit == Z_OK)
            inflateEnd(&FZ);
    }
    RawZStream(const RawZStream&) = delete;
    RawZStream& operator=(const RawZStream&) = delete;

    z_stream& Z() { return FZ; }
    bool Ready() const { return FInit == Z_OK; }

private:
    z_stream FZ{};
    int FInit;
};

// Where zlib's inflate, stopping at every block's end (Z_BLOCK), finds the
// final block's start and the stream's end; Blocks counts the blocks.
// Types holds the kinds of the blocks (the two bits after the final bit:
// 0 stored, 1 fixed, 2 dynamic).
struct ZlibWalk {
    bool Ended = false;
    DeflateEnds Ends;
    int Blocks = 0;
    std::set<int> Types;
};

int Bit(const Bytes& Raw, uint64_t At)
{
    return (uint8_t(Raw[size_t(At / 8)]) >> (At % 8)) & 1;
}

ZlibWalk WalkWithZlib(const Bytes& Raw)
{
    ZlibWalk walk;
    RawZStream inflater;
    if (!inflater.Ready())
        return walk;
    z_stream& z = inflater.Z();
    z.next_in = const_cast<Bytef*>(BytesOf(Raw));
    z.avail_in = uInt(Raw.size());
    uint64_t boundary = 0;  // where the block being decoded began
    for (;;) {
        unsigned char out[65536];
        z.next_out = out;
        z.avail_out = sizeof out;
        const int err = inflate(&z, Z_BLOCK);
        if (err != Z_OK)
            return walk;  // a stream end before the boundary after the final block: not expected
        // After a block: the bits taken, less those left unused in the last
        // byte; 64 says that the block was the final one.
        if (z.data_type & 128) {
            const uint64_t at = uint64_t(z.total_in) * 8 - uint64_t(z.data_type & 7);
            ++walk.Blocks;
            walk.Types.insert(Bit(Raw, boundary + 1) | Bit(Raw, boundary + 2) << 1);
            if (z.data_type & 64) {
                walk.Ended = true;
                walk.Ends = {boundary, at};
                return walk;
            }
            boundary = at;
        }
    }
}

// A raw deflate stream made by zlib.
Bytes ZlibRaw(const Bytes& Data, int Level, int Strategy, int MemLevel = 8)
{
    z_stream z{};
    if (deflateInit2(&z, Level, Z_DEFLATED, -15, MemLevel, Strategy) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    Bytes out(deflateBound(&z, uLong(Data.size())) + 16, '\0');
    z.next_in = const_cast<Bytef*>(BytesOf(Data));
    z.avail_in = uInt(Data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int err = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (err != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}

// Bits of a raw deflate stream, least significant first.
class BitWriter {
public:
    void Put(uint32_t Value, int Count)
    {
        for (int i = 0; i < Count; ++i, ++FUsed) {
            if (FUsed % 8 == 0)
                FOut += '\0';
            FOut.back() = char(uint8_t(FOut.back()) | ((Value >> i) & 1) << (FUsed % 8));
        }
    }
    // A Huffman code, its first bit the most significant.
    void PutCode(uint32_t Code, int Length)
    {
        for (int i = Length - 1; i >= 0; --i)
            Put(Code >> i, 1);
    }
    const Bytes& Out() const { return FOut; }

private:
    Bytes FOut;
    size_t FUsed = 0;
};

// The canonical codes (RFC 1951, 3.2.2) of the lengths in [First, Last).
std::vector<uint32_t> CanonicalCodes(std::vector<int>::const_iterator First,
                                     std::vector<int>::const_iterator Last)
{
    std::vector<uint32_t> count(16), next(16), codes;
    for (auto length = First; length != Last; ++length)
        ++count[size_t(*length)];
    count[0] = 0;
    for (size_t bits = 1; bits < 16; ++bits)
        next[bits] = (next[bits - 1] + count[bits - 1]) << 1;
    for (auto length = First; length != Last; ++length)
        codes.push_back(*length != 0 ? next[size_t(*length)]++ : 0);
    return codes;
}

// One final dynamic block whose codes are 1 to 15 bits long, literal and
// distance codes alike, so that codes longer than the walk's table index
// follow codes of a bit or two: a 15-bit literal after a 1-bit one,
// lengths whose distance code fits in the index with them (to its last
// bit) or not, a 15-bit distance code after a 2-bit length, and a 15-bit
// end of the block.
Bytes LongCodesStream(int)
{
    // Literal/length symbols: a, 257 (length 3), b, 265 (length 11 or 12),
    // c to m, 256: lengths 1 to 15, the last two 15, a complete code.
    const int litLens[] = {'a', 257, 'b', 265, 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 256};
    std::vector<int> lengths(266 + 16);
    for (int i = 0; i < 16; ++i)
        lengths[size_t(litLens[i])] = std::min(i + 1, 15);
    // Distance symbol d: d + 1 bits, 15 for 14 and 15.
    for (int d = 0; d < 16; ++d)
        lengths[size_t(266 + d)] = std::min(d + 1, 15);
    std::vector<uint32_t> codes = CanonicalCodes(lengths.begin(), lengths.begin() + 266);
    const std::vector<uint32_t> distances = CanonicalCodes(lengths.begin() + 266, lengths.end());
    codes.insert(codes.end(), distances.begin(), distances.end());

    BitWriter out;
    out.Put(1, 1);  // final
    out.Put(2, 2);  // dynamic
    out.Put(266 - 257, 5);
    out.Put(16 - 1, 5);
    out.Put(19 - 4, 4);
    // The code-length code: 0 to 15 of 4 bits each, whose codes are the
    // lengths themselves; 16, 17 and 18 unused.
    static constexpr int Order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int symbol : Order)
        out.Put(symbol < 16 ? 4 : 0, 3);
    for (int length : lengths)
        out.PutCode(uint32_t(length), 4);

    auto symbol = [&](int S) { out.PutCode(codes[size_t(S)], lengths[size_t(S)]); };
    auto match = [&](int Length, int Extra, int Distance, int DistanceExtra) {
        symbol(Length);
        out.Put(0, Extra);
        symbol(266 + Distance);
        out.Put(0, DistanceExtra);
    };
    auto literals = [&](int Count) {
        for (int i = 0; i < Count; ++i)
            symbol('a');
    };
    // In the walk's hot loop, and then in the stream's last bytes.
    auto sequence = [&] {
        symbol('m');
        match(257, 0, 0, 0);   // 2 + 1 bits: joined
        match(257, 0, 15, 6);  // a 15-bit distance code after a 2-bit length
        match(265, 1, 10, 4);  // 4 + 1 + 11 bits: not joined
        match(265, 1, 5, 1);   // 4 + 1 + 6 bits: joined, to the index's last bit
        match(257, 0, 14, 6);  // the 15-bit distance code of 14
        symbol('l');
        symbol('a');
        symbol('m');
        match(265, 1, 5, 1);
    };
    literals(300);
    sequence();
    literals(300);
    sequence();
    symbol(256);
    return out.Out();
}

enum class Blocks { One, Many, Any };
constexpr int Stored = 0, Fixed = 1, Dynamic = 2, AnyType = -1;

struct WalkCase {
    const char* Name;
    Bytes (*Make)(int Level);  // a raw deflate stream
    Blocks Expected;           // what the case is there for
    int Type = AnyType;        // the kind of block it is there for, among others
};

void PrintTo(const WalkCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

const WalkCase LibdeflateCases[] = {
    {"real_text_block", [](int L) { return LibdeflateCompress(RealText(Block), L); }, Blocks::Many, Dynamic},
    {"real_text_of_many_blocks", [](int L) { return LibdeflateCompress(RealText(3 * Block + 5), L); },
     Blocks::Many},
    {"generated_text", [](int L) { return LibdeflateCompress(CompressibleData(Block, 3), L); }, Blocks::Any},
    {"random_stored", [](int L) { return LibdeflateCompress(RandomData(Block, 4), L); }, Blocks::Many,
     Stored},
    {"one_byte", [](int L) { return LibdeflateCompress("x", L); }, Blocks::One, Stored},
    {"short_text", [](int L) { return LibdeflateCompress(RealText(300), L); }, Blocks::One},
    {"one_repeated_byte", [](int L) { return LibdeflateCompress(Bytes(Block, 'z'), L); }, Blocks::Any},
};

const WalkCase ZlibCases[] = {
    {"zlib_stored", [](int) { return ZlibRaw(RealText(3 * Block), 0, Z_DEFAULT_STRATEGY); }, Blocks::Many,
     Stored},
    {"zlib_stored_empty", [](int) { return ZlibRaw("", 0, Z_DEFAULT_STRATEGY); }, Blocks::One, Stored},
    {"zlib_fixed", [](int L) { return ZlibRaw(RealText(Block), L, Z_FIXED); }, Blocks::Any, Fixed},
    {"zlib_fixed_one_block", [](int L) { return ZlibRaw(RealText(2000), L, Z_FIXED); }, Blocks::One, Fixed},
    {"zlib_dynamic", [](int L) { return ZlibRaw(RealText(Block), L, Z_DEFAULT_STRATEGY); }, Blocks::Any},
    // A small memLevel makes a block of every few thousand symbols.
    {"zlib_many_small_blocks", [](int L) { return ZlibRaw(RealText(Block), L, Z_DEFAULT_STRATEGY, 1); },
     Blocks::Many},
    {"zlib_huffman_only", [](int L) { return ZlibRaw(RealText(Block), L, Z_HUFFMAN_ONLY); }, Blocks::Any},
    {"zlib_run_lengths", [](int L) { return ZlibRaw(RealText(Block), L, Z_RLE); }, Blocks::Any},
    {"long_codes", LongCodesStream, Blocks::One, Dynamic},
};

class Walk : public TestWithParam<std::tuple<WalkCase, int>> {};

// The walk's ends are zlib's, and every cut of the stream is refused.
TEST_P(Walk, FindsZlibsEndsAndRefusesEveryCut)
{
    const auto& [which, level] = GetParam();
    const Bytes raw = which.Make(level);
    const ZlibWalk zlib = WalkWithZlib(raw);
    ASSERT_TRUE(zlib.Ended) << "zlib's inflate does not read the stream";
    if (which.Expected == Blocks::One) {
        ASSERT_EQ(zlib.Blocks, 1) << "the case is not what it says";
    }
    if (which.Expected == Blocks::Many) {
        ASSERT_GE(zlib.Blocks, 3) << "the case is not what it says";
    }
    if (which.Type != AnyType) {
        ASSERT_EQ(zlib.Types.count(which.Type), 1u) << "the case has no block of its kind";
    }

    DeflateEnds ends;
    ASSERT_TRUE(tzthreaded::WalkDeflate(BytesOf(raw), raw.size(), ends));
    EXPECT_EQ(ends.FinalBlock, zlib.Ends.FinalBlock);
    EXPECT_EQ(ends.End, zlib.Ends.End);

    // Every cut in the last 64 bytes, and some before them, each in a
    // buffer of its own size, so that a sanitizer sees any read beyond it.
    const size_t step = raw.size() / 61 + 1;
    for (size_t size = 0; size < raw.size(); size += size + 64 >= raw.size() ? 1 : step) {
        const std::vector<uint8_t> cut(BytesOf(raw), BytesOf(raw) + size);
        DeflateEnds ends;
        EXPECT_FALSE(tzthreaded::WalkDeflate(cut.data(), cut.size(), ends)) << "cut to " << size << " bytes";
    }
    // Junk after the end is not the stream's.
    EXPECT_FALSE(tzthreaded::WalkDeflate(BytesOf(raw + "junk"), raw.size() + 4, ends));
}

std::string WalkName(const testing::TestParamInfo<std::tuple<WalkCase, int>>& Info)
{
    return std::string(std::get<0>(Info.param).Name) + "_level" + std::to_string(std::get<1>(Info.param));
}

INSTANTIATE_TEST_SUITE_P(Libdeflate, Walk, Combine(ValuesIn(LibdeflateCases), Range(1, 13)), WalkName);
INSTANTIATE_TEST_SUITE_P(Zlib, Walk, Combine(ValuesIn(ZlibCases), Values(1, 6, 9)), WalkName);

// What zlib's raw inflate makes of Raw; empty unless it ends the stream.
Bytes RawInflate(const Bytes& Raw)
{
    RawZStream inflater;
    z_stream& z = inflater.Z();
    z.next_in = const_cast<Bytef*>(BytesOf(Raw));
    z.avail_in = uInt(Raw.size());
    Bytes output;
    int err = Z_OK;
    while (inflater.Ready() && err == Z_OK) {
        unsigned char out[65536];
        z.next_out = out;
        z.avail_out = sizeof out;
        err = inflate(&z, Z_NO_FLUSH);
        output.append(reinterpret_cast<char*>(out), sizeof out - z.avail_out);
    }
    return err == Z_STREAM_END && z.avail_in == 0 ? output : Bytes();
}

Bytes Joinable(Bytes Raw)
{
    const size_t size = Raw.size();
    Raw.resize(size + tzthreaded::JoinRoom);
    Raw.resize(tzthreaded::MakeJoinable(reinterpret_cast<uint8_t*>(Raw.data()), size));
    return Raw;
}

// Streams whose ends fall on every bit of a byte, made joinable, read as
// one stream with the next, and end on a byte boundary.
TEST(Splice, JoinsAtEveryBitOfTheEnd)
{
    std::set<uint64_t> endBits;
    const Bytes next = RealText(5000).substr(1000);
    const Bytes nextRaw = LibdeflateCompress(next, 6);
    for (int level : {1, 6, 12})
        for (size_t size = 1000; size < 1040; ++size) {
            const Bytes data = RealText(size);
            const Bytes raw = LibdeflateCompress(data, level);
            DeflateEnds ends;
            ASSERT_TRUE(tzthreaded::WalkDeflate(BytesOf(raw), raw.size(), ends));
            endBits.insert(ends.End % 8);
            const Bytes joinable = Joinable(raw);
            ASSERT_FALSE(joinable.empty());
            EXPECT_LE(joinable.size(), raw.size() + tzthreaded::JoinRoom);
            EXPECT_EQ(joinable.substr(joinable.size() - 4), Bytes("\x00\x00\xff\xff", 4));
            EXPECT_TRUE(SameBytes(data + next, RawInflate(joinable + nextRaw))) << size << " bytes";
            EXPECT_TRUE(SameBytes(data + data + next, RawInflate(joinable + joinable + nextRaw)));
        }
    EXPECT_EQ(endBits.size(), 8u) << "not every bit of a byte ended a stream";

    // A stored final block ends on a byte boundary; so does zlib's empty one.
    for (const Bytes& data : {RandomData(70000, 9), Bytes()}) {
        const Bytes joinable = Joinable(LibdeflateCompress(data, 1));
        EXPECT_TRUE(SameBytes(data + next, RawInflate(joinable + nextRaw)));
    }
    EXPECT_TRUE(SameBytes(next, RawInflate(Joinable(Bytes("\x03\x00", 2)) + nextRaw)));
    // What the walk refuses is left as it was.
    Bytes cut = nextRaw.substr(0, nextRaw.size() / 2) + Bytes(tzthreaded::JoinRoom, '\0');
    const Bytes before = cut;
    EXPECT_EQ(tzthreaded::MakeJoinable(reinterpret_cast<uint8_t*>(cut.data()), nextRaw.size() / 2), 0u);
    EXPECT_EQ(cut, before);
}

// A block of the threaded compressor's stream at Level: libdeflate's stream
// at the table's level, made joinable unless it is the last; where the build
// has zlib compress the blocks, zlib's deflate primed with Dictionary (the
// 32 KiB before the block) and sync-flushed, or finished if it is the last.
Bytes BlockStream(const Bytes& Data, const Bytes& Dictionary, int Level, bool Last)
{
#ifdef TZLIB_COMPRESS_LIBDEFLATE
    (void)Dictionary;
    if (Data.empty())
        return Bytes("\x03\x00", 2);
    const Bytes raw = LibdeflateCompress(Data, tzthreaded::BlockLevel(Level));
    return Last ? raw : Joinable(raw);
#else
    z_stream z{};
    if (deflateInit2(&z, Level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(Dictionary.data()), uInt(Dictionary.size()));
    Bytes out(deflateBound(&z, uLong(Data.size())) + 16, '\0');
    z.next_in = const_cast<Bytef*>(BytesOf(Data));
    z.avail_in = uInt(Data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Last ? Z_FINISH : Z_SYNC_FLUSH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
#endif
}

// The threaded compressor's stream is the zlib header, each block's stream
// (BlockStream) in turn, and the Adler-32 of the whole, whichever kind of
// blocks the build makes: with zlib's, the stream that the compressor made
// before libdeflate compressed its blocks.
TEST(Splice, ThreadedStreamIsItsBlocksJoined)
{
    for (int level : {1, 5, 9})
        for (size_t size : {3 * Block + 777, 2 * Block, Block + 1}) {
            const Bytes data = RealText(size);
            const Bytes reference = ZlibCompress(data, level);
            Bytes expected = reference.substr(0, 2);
            for (size_t at = 0; at <= size; at += Block) {
                const Bytes dictionary = at == 0 ? Bytes() : data.substr(at - 32768, 32768);
                expected += BlockStream(data.substr(at, Block), dictionary, level, at + Block > size);
            }
            expected += reference.substr(reference.size() - 4);

            TMemoryStream source, dest;
            Assign(source, data);
            TZLibThreadedCompressionStream compressor(4);
            ASSERT_EQ(compressor.Compress(&source, &dest, level), Z_OK);
            EXPECT_TRUE(SameBytes(expected, Content(dest))) << "level " << level << ", " << size << " bytes";
        }
}

}  // namespace
}  // namespace tztest

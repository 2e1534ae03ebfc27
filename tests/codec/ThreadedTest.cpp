// The threaded runs' output: round trips over sizes around the block size,
// at every level and thread count, with the same bytes whatever the thread
// count; Decompress giving zlib's result for every kind of stream; and one
// decompressor's outputs kept apart. The contract they share with the
// stepped runs is in ContractTest and MisuseTest.
#include <tuple>

#include "DeflateSplice.h"
#include "TestSupport.h"
#ifndef _WIN32
#include "FedPipe.h"
#endif

namespace tztest {
namespace {

constexpr int64_t Block = ZThreadedBlockSize;
constexpr int64_t Window = 32768;

Bytes ThreadedCompress(const Bytes& Data, int Level, int Threads)
{
    TMemoryStream source, dest;
    Assign(source, Data);
    TZLibThreadedCompressionStream compressor(Threads);
    EXPECT_EQ(compressor.Compress(&source, &dest, Level), Z_OK);
    EXPECT_EQ(source.Position(), 0);
    EXPECT_EQ(dest.Position(), 0);
    return Content(dest);
}

// Decompress's result, with Dest's content (and its position checked).
Inflated ThreadedDecompress(TStream& Source)
{
    TMemoryStream dest;
    Assign(dest, "stale bytes");
    TZLibThreadedDecompressionStream decompressor;
    const int result = decompressor.Decompress(&Source, &dest);
    if (dynamic_cast<TPipeStream*>(&Source) == nullptr) {
        EXPECT_EQ(Source.Position(), 0);
    }
    EXPECT_EQ(dest.Position(), 0);
    if (result != Z_OK) {
        EXPECT_EQ(dest.Size(), 0) << "Dest not empty after a failure";
    }
    return {result, Content(dest)};
}

Inflated ThreadedDecompress(const Bytes& Packed)
{
    TMemoryStream source;
    Assign(source, Packed);
    return ThreadedDecompress(source);
}

// ------------------------------------------------------------ round trips

// Sizes that put the data's end on, just before and just after block
// boundaries and the dictionary's reach, from none to several blocks.
const int64_t RoundTripSizes[] = {
    0,
    1,
    Window - 1,
    Window + 1,
    Block - 1,
    Block,
    Block + 1,
    2 * Block,
    3 * Block + Window + 7,
    5 * Block - 1,
};

enum class Kind { Text, Random, Real };

void PrintTo(Kind Which, std::ostream* Out)
{
    *Out << (Which == Kind::Text ? "Text" : Which == Kind::Random ? "Random" : "Real");
}

class ThreadedRoundTrip : public TestWithParam<std::tuple<Kind, int64_t, int>> {
protected:
    Bytes Data() const
    {
        const auto [kind, size, level] = GetParam();
        switch (kind) {
        case Kind::Text: return CompressibleData(size_t(size), uint32_t(size));
        case Kind::Random: return RandomData(size_t(size));
        case Kind::Real: break;
        }
        return RealText(size_t(size));
    }
    int Level() const { return std::get<2>(GetParam()); }

    // Of compress2's size, what the output may reach besides the few bytes
    // a block's flush costs: 1 % where the blocks carry their dictionaries.
    // libdeflate's blocks, which have none, are chosen to be no larger
    // summed over the benchmark's real files; text alone, which gains most
    // from a dictionary, comes out up to 2 % larger at some levels, and on
    // the generated text libdeflate's heuristics lose up to a tenth.
    double SizeSlack() const
    {
#ifdef TZLIB_COMPRESS_LIBDEFLATE
        switch (std::get<0>(GetParam())) {
        case Kind::Text: return 1.12;
        case Kind::Real: return 1.02;
        case Kind::Random: break;
        }
#endif
        return 1.01;
    }
};

// The output is one zlib stream that zlib reads back, the same bytes at 1,
// 2 and many threads, close to compress2's size (see SizeSlack), and
// Decompress restores the data.
TEST_P(ThreadedRoundTrip, OneStreamWhateverTheThreadCount)
{
    const Bytes data = Data();
    const Bytes packed = ThreadedCompress(data, Level(), 1);
    EXPECT_TRUE(SameBytes(packed, ThreadedCompress(data, Level(), 2)));
    EXPECT_TRUE(SameBytes(packed, ThreadedCompress(data, Level(), 7)));
    if (Level() == 0) {
        EXPECT_TRUE(SameBytes(data, packed)) << "level 0 is a copy";
        return;
    }
    const Inflated zlib = ZlibInflate(packed);
    ASSERT_EQ(zlib.Result, Z_OK);
    EXPECT_TRUE(SameBytes(data, zlib.Output));
    const Bytes reference = ZlibCompress(data, Level());
    const int64_t blocks = int64_t(data.size()) / Block + 1;
    EXPECT_LE(double(packed.size()), double(reference.size()) * SizeSlack() + 8.0 * double(blocks));

    const Inflated restored = ThreadedDecompress(packed);
    ASSERT_EQ(restored.Result, Z_OK);
    EXPECT_TRUE(SameBytes(data, restored.Output));
}

INSTANTIATE_TEST_SUITE_P(TextAtEveryLevel, ThreadedRoundTrip,
                         Combine(Values(Kind::Text), ValuesIn(RoundTripSizes),
                                 Values(0, 1, 2, 3, 4, 5, 6, 7, 8, 9)));
INSTANTIATE_TEST_SUITE_P(RandomAtSomeLevels, ThreadedRoundTrip,
                         Combine(Values(Kind::Random), Values(Block - 1, 2 * Block + 1), Values(1, 6, 9)));
INSTANTIATE_TEST_SUITE_P(RealTextAtEveryLevel, ThreadedRoundTrip,
                         Combine(Values(Kind::Real), Values(Block + 1, 5 * Block - 1),
                                 Values(1, 2, 3, 4, 5, 6, 7, 8, 9)));

// The zlib stream of a source shorter than a block at Level (1 to 9):
// compress2's where zlib compresses the blocks; where libdeflate does, the
// same header and checksum around libdeflate's stream at the level that the
// table gives. Both give the empty source zlib's 8-byte stream.
Bytes OneBlockStream(const Bytes& Data, int Level)
{
    const Bytes stream = ZlibCompress(Data, Level);
#ifdef TZLIB_COMPRESS_LIBDEFLATE
    if (!Data.empty())
        return stream.substr(0, 2) + LibdeflateCompress(Data, tzthreaded::BlockLevel(Level)) +
               stream.substr(stream.size() - 4);
#endif
    return stream;
}

// A source shorter than a block is one deflate run finished at its end,
// with compress2's header and checksum. Levels out of range are clamped as
// the stepped runs clamp them.
TEST(ThreadedCompress, ShortSourceIsOneFinishedStream)
{
    const struct {
        int Level, AsLevel;
    } levels[] = {{1, 1}, {3, 3}, {6, 6}, {9, 9}, {-1, 1}, {-100, 1}, {10, 9}, {1000, 9}};
    for (const auto& [level, asLevel] : levels)
        for (size_t size : {size_t(0), size_t(1), size_t(100), size_t(Block - 1)}) {
            const Bytes data = CompressibleData(size, 5);
            EXPECT_TRUE(SameBytes(OneBlockStream(data, asLevel), ThreadedCompress(data, level, 3)))
                << "level " << level << ", " << size << " bytes";
        }
    EXPECT_EQ(ThreadedCompress({}, 3, 1).size(), 8u);
}

// The stepped runs decode what the threaded compressor makes, and the
// threaded decompressor what the stepped compressor makes.
TEST(ThreadedCompress, SteppedRunsReadItsStreamsAndItReadsTheirs)
{
    const Bytes data = CompressibleData(size_t(3 * Block + 999), 9);
    TMemoryStream source, packed, restored;
    Assign(source, ThreadedCompress(data, 5, 4));
    TZLibDecompressionStream stepped;
    ASSERT_EQ(stepped.Decompress(&source, &restored), Z_OK);
    EXPECT_TRUE(SameBytes(data, Content(restored)));

    Assign(source, data);
    TZLibCompressionStream steppedCompressor;
    ASSERT_EQ(steppedCompressor.Compress(&source, &packed, 5), Z_OK);
    const Inflated threaded = ThreadedDecompress(packed);
    ASSERT_EQ(threaded.Result, Z_OK);
    EXPECT_TRUE(SameBytes(data, threaded.Output));
}

// ----------------------------------------------- Decompress against zlib

// Data through a deflate stream set up by the caller, flushed with Flush;
// the stream is ended.
Bytes Deflated(z_stream& Z, const Bytes& Data, int Flush)
{
    Bytes out(deflateBound(&Z, uLong(Data.size())) + 16, '\0');
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
    Z.avail_in = uInt(Data.size());
    Z.next_out = reinterpret_cast<Bytef*>(out.data());
    Z.avail_out = uInt(out.size());
    deflate(&Z, Flush);
    out.resize(Z.total_out);
    deflateEnd(&Z);
    return out;
}

// A stream made by zlib with a preset dictionary.
Bytes WithDictionary(const Bytes& Data)
{
    z_stream z{};
    deflateInit(&z, 6);
    const Bytes dictionary = "a preset dictionary";
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()), uInt(dictionary.size()));
    return Deflated(z, Data, Z_FINISH);
}

Bytes Flipped(Bytes Data, size_t At)
{
    Data[At] = char(Data[At] ^ 0x55);
    return Data;
}

Bytes FromHex(const char* Hex)
{
    Bytes bytes;
    for (; Hex[0] && Hex[1]; Hex += 2)
        bytes += char(std::stoi(std::string(Hex, 2), nullptr, 16));
    return bytes;
}

// Before, deflated and flushed to a byte boundary, then the deflate data of
// Stream (a zlib stream of its own whose output is Output), under one
// header and with the checksum of both outputs: a stream whose last block
// starts far into the data.
Bytes Spliced(const Bytes& Before, const Bytes& Stream, const Bytes& Output)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    const Bytes raw = Deflated(z, Before, Z_FULL_FLUSH);
    const Bytes all = Before + Output;
    const uLong check = adler32(1, reinterpret_cast<const Bytef*>(all.data()), uInt(all.size()));
    Bytes trailer;
    for (int shift = 24; shift >= 0; shift -= 8)
        trailer += char((check >> shift) & 0xff);
    return "\x78\x9c" + raw + Stream.substr(2, Stream.size() - 6) + trailer;
}

// Dynamic blocks of "a" that declare 287 length codes, or 31 distance
// codes, all but the ones used of length 0, with a right checksum:
// libdeflate reads them, zlib refuses them.
const char* const TooManyLengthCodes = "7801f5c081080000000020d6fd25461100620062";
const char* const TooManyDistanceCodes = "780105de81080000000020d6fd25461100620062";

struct StreamCase {
    const char* Name;
    Bytes (*Make)(const Bytes& Packed, const Bytes& Data);
    int Expected;
};

void PrintTo(const StreamCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

const StreamCase StreamCases[] = {
    {"whole", [](const Bytes& P, const Bytes&) { return P; }, Z_OK},
    {"trailing_bytes", [](const Bytes& P, const Bytes&) { return P + "trailing garbage"; }, Z_OK},
    {"empty", [](const Bytes&, const Bytes&) { return Bytes(); }, Z_BUF_ERROR},
    {"header_only", [](const Bytes& P, const Bytes&) { return P.substr(0, 2); }, Z_BUF_ERROR},
    {"cut_in_the_data", [](const Bytes& P, const Bytes&) { return P.substr(0, P.size() / 2); }, Z_BUF_ERROR},
    {"cut_in_the_checksum", [](const Bytes& P, const Bytes&) { return P.substr(0, P.size() - 2); },
     Z_BUF_ERROR},
    {"bad_header", [](const Bytes& P, const Bytes&) { return Flipped(P, 1); }, Z_DATA_ERROR},
    {"bad_checksum", [](const Bytes& P, const Bytes&) { return Flipped(P, P.size() - 1); }, Z_DATA_ERROR},
    {"damaged_data", [](const Bytes& P, const Bytes&) { return Flipped(P, P.size() / 3); }, Z_DATA_ERROR},
    {"gzip", [](const Bytes& P, const Bytes&) { return "\x1f\x8b\x08" + P; }, Z_DATA_ERROR},
    {"preset_dictionary", [](const Bytes&, const Bytes& D) { return WithDictionary(D); }, Z_NEED_DICT},
    {"too_many_length_codes", [](const Bytes&, const Bytes&) { return FromHex(TooManyLengthCodes); },
     Z_DATA_ERROR},
    {"too_many_distance_codes", [](const Bytes&, const Bytes&) { return FromHex(TooManyDistanceCodes); },
     Z_DATA_ERROR},
    {"too_many_length_codes_after_the_data",
     [](const Bytes&, const Bytes& D) { return Spliced(D, FromHex(TooManyLengthCodes), "a"); }, Z_DATA_ERROR},
    {"too_many_distance_codes_after_the_data",
     [](const Bytes&, const Bytes& D) { return Spliced(D, FromHex(TooManyDistanceCodes), "a"); },
     Z_DATA_ERROR},
    {"a_last_block_after_the_data",
     [](const Bytes&, const Bytes& D) { return Spliced(D, ZlibCompress("a", 6), "a"); }, Z_OK},
};

// How the source comes: read whole, streamed (too large to read whole, as
// its size says), or through a pipe.
enum class Path { Whole, Streamed, Pipe };

const char* PathName(Path Which)
{
    return Which == Path::Whole ? "whole" : Which == Path::Streamed ? "streamed" : "pipe";
}

void PrintTo(Path Which, std::ostream* Out)
{
    *Out << PathName(Which);
}

Inflated ThreadedDecompress(Path Which, const Bytes& Stream)
{
#ifndef _WIN32
    if (Which == Path::Pipe) {
        FedPipe pipe(Stream);
        return ThreadedDecompress(pipe.Stream());
    }
#endif
    HugeClaimStream huge;
    TMemoryStream plain;
    TMemoryStream& source = Which == Path::Whole ? plain : huge;
    Assign(source, Stream);
    return ThreadedDecompress(source);
}

class DecompressLikeZlib : public TestWithParam<std::tuple<StreamCase, Path, Engine>> {};

// Result and output equal zlib's inflate's, whether the stream is decoded
// in one whole-buffer call or streamed, and whichever decoder is forced.
TEST_P(DecompressLikeZlib, SameResultAndOutput)
{
    const auto& [which, path, engine] = GetParam();
    if (!EngineBuiltIn(engine))
        GTEST_SKIP() << "the library has no ISA-L";
    EngineScope forced(engine);
    const Bytes data = CompressibleData(size_t(2 * Block + 333), 21);
    const Bytes stream = which.Make(ZlibCompress(data, 6), data);
    const Inflated zlib = ZlibInflate(stream);
    ASSERT_EQ(zlib.Result, which.Expected) << "the case is not what it says";

    const Inflated ours = ThreadedDecompress(path, stream);
    EXPECT_EQ(ours.Result, zlib.Result);
    EXPECT_TRUE(SameBytes(zlib.Output, ours.Output));
}

INSTANTIATE_TEST_SUITE_P(Cases, DecompressLikeZlib,
                         Combine(ValuesIn(StreamCases),
                                 ValuesIn(WithPipe({Path::Whole, Path::Streamed}, Path::Pipe)),
                                 Values(Engine::Default, Engine::Isal, Engine::Zlib)),
                         [](const testing::TestParamInfo<std::tuple<StreamCase, Path, Engine>>& Info) {
                             const Engine engine = std::get<2>(Info.param);
                             return std::string(std::get<0>(Info.param).Name) + "_" +
                                    PathName(std::get<1>(Info.param)) +
                                    (engine == Engine::Default ? "" : std::string("_") + EngineName(engine));
                         });

#ifndef _WIN32
// A pipe longer than what the run keeps of it streams on after those
// bytes with zlib's inflate: whole, damaged in its last part, or cut short.
TEST(ThreadedDecompress, PipeLongerThanWhatIsKeptStreamsOn)
{
    Watchdog watchdog("a pipe longer than what is kept", std::chrono::seconds(240));
    const Bytes noise = RandomData(size_t(ZThreadedWholeLimit) + (size_t(1) << 20), 9);
    const Bytes packed = ZlibCompress(noise, 1);
    ASSERT_GT(packed.size(), size_t(ZThreadedWholeLimit));
    const Bytes damaged = Flipped(packed, packed.size() - 1000);
    for (const Bytes* stream : {&packed, &damaged}) {
        const Inflated zlib = ZlibInflate(*stream);
        const Inflated ours = ThreadedDecompress(Path::Pipe, *stream);
        EXPECT_EQ(ours.Result, zlib.Result);
        EXPECT_TRUE(SameBytes(zlib.Output, ours.Output));
    }
    EXPECT_EQ(ThreadedDecompress(Path::Pipe, packed.substr(0, packed.size() - 1)).Result, Z_BUF_ERROR);
}
#endif

// A large source whose start expands a thousandfold is judged too big for
// one whole-buffer call and streamed on from where the judging stopped; a
// large one that expands little is decoded whole. Both restore the data.
TEST(ThreadedDecompress, LargeSourcesTakeEitherPathAndRestore)
{
    const Bytes noise = RandomData(size_t(5) << 20, 3);
    const Bytes zerosThenNoise = Bytes(size_t(60) << 20, '\0') + noise;
    for (const Bytes* data : {&noise, &zerosThenNoise}) {
        const Inflated restored = ThreadedDecompress(ZlibCompress(*data, 1));
        ASSERT_EQ(restored.Result, Z_OK);
        EXPECT_TRUE(SameBytes(*data, restored.Output));
    }
}

// Damage anywhere in a large stream, whose structure the calling thread
// checks while libdeflate or ISA-L decodes it, gives zlib's result and
// output.
TEST(ThreadedDecompress, DamageAnywhereGivesZlibsResult)
{
    const Bytes packed = ZlibCompress(RealText(size_t(3) << 20), 6);
    const size_t stride = packed.size() / 61;
    for (Engine engine : {Engine::NoIsal, Engine::Isal}) {
        if (!EngineBuiltIn(engine))
            continue;
        EngineScope forced(engine);
        for (size_t at = 2; at < packed.size(); at += stride) {
            Bytes damaged = packed;
            damaged[at] = char(damaged[at] ^ (1 << (at % 8)));
            const Inflated zlib = ZlibInflate(damaged);
            TMemoryStream source;
            Assign(source, damaged);
            const Inflated ours = ThreadedDecompress(source);
            EXPECT_EQ(ours.Result, zlib.Result)
                << "a bit flipped at byte " << at << ", " << EngineName(engine);
            EXPECT_TRUE(SameBytes(zlib.Output, ours.Output))
                << "a bit flipped at byte " << at << ", " << EngineName(engine);
        }
    }
}

// ------------------------------------------------- one object, many runs

// A memory stream that counts the bytes written through Write.
class CountingStream : public TMemoryStream {
public:
    int32_t Write(const void* Buffer, int32_t Count) override
    {
        Written += Count;
        return TMemoryStream::Write(Buffer, Count);
    }
    int64_t Written = 0;
};

// One decompressor, several whole outputs: a plain memory stream may take
// the output's buffer, but each Dest keeps its output when the next run
// reuses the object's memory, and a stream of a derived class gets its
// output through its own Write.
TEST(ThreadedDecompress, EveryDestKeepsItsOwnOutput)
{
    const Bytes first = CompressibleData(size_t(3) << 20, 8);
    const Bytes second = CompressibleData(size_t(2) << 20, 9);
    TMemoryStream packedFirst, packedSecond;
    Assign(packedFirst, ZlibCompress(first, 3));
    Assign(packedSecond, ZlibCompress(second, 3));
    TZLibThreadedDecompressionStream decompressor;
    TMemoryStream one, two;
    CountingStream counted;
    Assign(two, Bytes(size_t(5) << 20, 'x'));
    ASSERT_EQ(decompressor.Decompress(&packedFirst, &one), Z_OK);
    ASSERT_EQ(decompressor.Decompress(&packedSecond, &two), Z_OK);
    ASSERT_EQ(decompressor.Decompress(&packedFirst, &counted), Z_OK);
    EXPECT_TRUE(SameBytes(first, Content(one)));
    EXPECT_TRUE(SameBytes(second, Content(two)));
    EXPECT_TRUE(SameBytes(first, Content(counted)));
    EXPECT_EQ(counted.Written, int64_t(first.size()));
    EXPECT_EQ(counted.Position(), 0);
}

}  // namespace
}  // namespace tztest

// What both decompressors make of gzip files, whole and damaged: every
// header field, files of several members, bytes after the last, and a
// table of damaged and cut-short files with zlib's codes; over sources
// read whole, streamed and in one-byte reads, and every decoder of the
// threaded run.
#include <gtest/gtest.h>

#include "TestSupport.h"
#ifndef _WIN32
#include "FedPipe.h"
#endif

namespace {

using namespace tztest;

// The local static is built once, on the first call, and the reference stays good for the rest of
// the program, so each test compares against the same 3000 bytes.
const Bytes& Data()
{
    static const Bytes data = CompressibleData(3000, 4);
    return data;
}

// Sets all five optional parts of a gzip header. Text and header CRC are asked for by flag; the
// extra field, name and comment count as present because they are not empty.
GzipFields EveryField()
{
    GzipFields fields;
    fields.Flags = GzipText | GzipHeaderCrc;
    fields.Time = 1234567890;
    fields.Os = 11;
    // The explicit length is needed because the field holds a NUL. One subfield: a two-byte id,
    // the length 4 as two bytes with the low one first, then four bytes of data, 8 in all.
    fields.Extra = Bytes("AP\x04\0"
                         "abcd",
                         8);
    fields.Name = "file.txt";
    fields.Comment = "a comment";
    return fields;
}

Bytes Minimal()
{
    return GzipMember(Data());
}

Bytes WithFlags(uint8_t Flags)
{
    GzipFields fields;
    fields.Flags = Flags;
    return GzipMember(Data(), fields);
}

// B is taken by value, so the caller's bytes stay as they were. At must be below the size. The
// default mask flips the lowest bit; a mask of 0x0f on the method byte turns 8 into 7.
Bytes Flipped(Bytes B, size_t At, uint8_t Mask = 0x01)
{
    B[At] = char(B[At] ^ Mask);
    return B;
}

Bytes Cut(const Bytes& B, size_t Size)
{
    return B.substr(0, Size);
}

// Reads two digits a turn and stops at the terminator; an odd digit at the end is dropped.
Bytes FromHex(const char* Hex)
{
    Bytes bytes;
    for (; Hex[0] && Hex[1]; Hex += 2)
        bytes += char(std::stoi(std::string(Hex, 2), nullptr, 16));
    return bytes;
}

// The deflate data of a zlib stream of "a" that declares 287 length codes:
// libdeflate reads it, zlib refuses it.
Bytes TooManyLengthCodes()
{
    const Bytes zlib = FromHex("7801f5c081080000000020d6fd25461100620062");
    // A zlib stream has two bytes of header and four of Adler-32 around its deflate data. Starting
    // at 2 and taking six bytes fewer leaves 14 of the 20 here, which get gzip framing instead.
    return GzipFramed(zlib.substr(2, zlib.size() - 6), "a");
}

struct GzipCase {
    const char* Name;
    // A plain function pointer: the table's lambdas capture nothing, so they convert to it, and
    // the file is only built when a test calls it.
    Bytes (*Make)();
    // The code zlib itself must give. The test checks this before it looks at our readers.
    int Expected;
};

// GoogleTest finds this by argument lookup. Without it a failing case would be shown as the raw
// bytes of the struct, pointers included.
void PrintTo(const GzipCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

// 10 fixed bytes, 2 + 8 for the extra field, 9 for the name and 10 for the comment with their
// terminators, and 2 of CRC: 41. So the name starts at 20, the comment at 29 and the CRC at 39,
// which is where the cuts at 15, 22 and 30 and the flip at AllFieldsHeader - 2 fall.
const size_t AllFieldsHeader = GzipHeaderLength(EveryField());

// Offsets from the end rely on the 8-byte trailer: size - 8 is the first byte of the CRC-32, size
// - 4 the first of the length, size - 1 its high byte. Offset 10 is the first byte of deflate data
// after a minimal header, and mask 0x06 there changes the block type. After a member, a lone first
// magic byte is ignored, but both magic bytes start a new member, which must then be whole and
// valid.
const GzipCase GzipCases[] = {
    {"minimal", Minimal, Z_OK},
    {"every_field", [] { return GzipMember(Data(), EveryField()); }, Z_OK},
    {"two_members", [] { return Minimal() + GzipMember(Data(), EveryField()); }, Z_OK},
    {"name_longer_than_a_piece_of_source",
     [] {
         GzipFields fields = EveryField();
         // The header alone now passes 300000 bytes, so a streaming reader cannot count on having
         // all of it at once.
         fields.Name = std::string(300000, 'n');
         return GzipMember(Data(), fields);
     },
     Z_OK},
    {"an_empty_member_between", [] { return Minimal() + GzipMember("") + Minimal(); }, Z_OK},
    {"trailing_garbage", [] { return Minimal() + "trailing garbage"; }, Z_OK},
    {"trailing_zeros", [] { return Minimal() + Bytes(1000, '\0'); }, Z_OK},
    {"trailing_first_magic_byte", [] { return Minimal() + "\x1f"; }, Z_OK},
    {"trailing_magic_byte_then_other", [] { return Minimal() + "\x1f\x8c\x08"; }, Z_OK},
    {"empty", [] { return Bytes(); }, Z_BUF_ERROR},
    {"first_magic_byte_only", [] { return Bytes("\x1f"); }, Z_BUF_ERROR},
    {"magic_only", [] { return Bytes("\x1f\x8b"); }, Z_BUF_ERROR},
    {"cut_in_the_fixed_header", [] { return Cut(Minimal(), 7); }, Z_BUF_ERROR},
    {"cut_in_the_extra_field", [] { return Cut(GzipMember(Data(), EveryField()), 15); }, Z_BUF_ERROR},
    {"cut_in_the_name", [] { return Cut(GzipMember(Data(), EveryField()), 22); }, Z_BUF_ERROR},
    {"cut_in_the_comment", [] { return Cut(GzipMember(Data(), EveryField()), 30); }, Z_BUF_ERROR},
    {"cut_in_the_header_crc", [] { return Cut(GzipMember(Data(), EveryField()), AllFieldsHeader - 1); },
     Z_BUF_ERROR},
    {"cut_in_the_data", [] { return Cut(Minimal(), Minimal().size() / 2); }, Z_BUF_ERROR},
    {"cut_in_the_crc", [] { return Cut(Minimal(), Minimal().size() - 6); }, Z_BUF_ERROR},
    {"cut_in_the_length", [] { return Cut(Minimal(), Minimal().size() - 1); }, Z_BUF_ERROR},
    {"trailing_magic", [] { return Minimal() + "\x1f\x8b"; }, Z_BUF_ERROR},
    {"second_member_cut_inside", [] { return Minimal() + Cut(Minimal(), 100); }, Z_BUF_ERROR},
    {"bad_magic", [] { return Flipped(Minimal(), 1); }, Z_DATA_ERROR},
    {"method_not_deflate", [] { return Flipped(Minimal(), 2, 0x0f); }, Z_DATA_ERROR},
    {"reserved_flag_0x20", [] { return WithFlags(0x20); }, Z_DATA_ERROR},
    {"reserved_flag_0x40", [] { return WithFlags(0x40); }, Z_DATA_ERROR},
    {"reserved_flag_0x80", [] { return WithFlags(0x80); }, Z_DATA_ERROR},
    {"bad_header_crc", [] { return Flipped(GzipMember(Data(), EveryField()), AllFieldsHeader - 2); },
     Z_DATA_ERROR},
    {"bad_crc32", [] { return Flipped(Minimal(), Minimal().size() - 8); }, Z_DATA_ERROR},
    {"bad_length", [] { return Flipped(Minimal(), Minimal().size() - 4); }, Z_DATA_ERROR},
    {"length_off_in_its_high_byte", [] { return Flipped(Minimal(), Minimal().size() - 1, 0x01); },
     Z_DATA_ERROR},
    {"damaged_data", [] { return Flipped(Minimal(), 10, 0x06); }, Z_DATA_ERROR},
    {"too_many_length_codes", TooManyLengthCodes, Z_DATA_ERROR},
    {"second_member_bad_crc", [] { return Minimal() + Flipped(Minimal(), Minimal().size() - 8); },
     Z_DATA_ERROR},
    {"trailing_bad_member", [] { return Minimal() + "\x1f\x8b\x07" + Bytes(7, '\0'); }, Z_DATA_ERROR},
};

// Who reads: the stepped class, or the threaded one with a decoder forced.
struct Reader {
    Family Of;
    Engine Forced;
};

const Reader Readers[] = {{Family::Stepped, Engine::Default},
                          {Family::Threaded, Engine::Default},
                          {Family::Threaded, Engine::NoIsal},
                          {Family::Threaded, Engine::Isal},
                          {Family::Threaded, Engine::Zlib}};

// Becomes part of the test names, so it must be unique for each entry of Readers and hold only
// letters, digits and underscores.
std::string ReaderName(const Reader& R)
{
    if (R.Of == Family::Stepped)
        return "Stepped";
    return R.Forced == Engine::Default ? "Threaded" : std::string("Threaded_") + EngineName(R.Forced);
}

void PrintTo(const Reader& R, std::ostream* Out)
{
    *Out << ReaderName(R);
}

// How the source comes: read whole, taken for one too large to read whole
// (streamed), in reads of one byte, or through a pipe.
enum class Source { Whole, Streamed, ByteReads, Pipe };

// Read takes the Pipe kind itself where pipes are built in, so the last branch is for Whole.
std::unique_ptr<TMemoryStream> SourceOf(Source Kind, const Bytes& Content)
{
    std::unique_ptr<TMemoryStream> source;
    if (Kind == Source::Streamed)
        source = std::make_unique<HugeClaimStream>();
    else if (Kind == Source::ByteReads)
        source = std::make_unique<ShortReadStream>(std::string(1, '\0'));
    else
        source = std::make_unique<TMemoryStream>();
    Assign(*source, Content);
    return source;
}

const char* SourceName(Source Kind)
{
    return Kind == Source::Whole      ? "whole"
           : Kind == Source::Streamed ? "streamed"
           : Kind == Source::Pipe     ? "pipe"
                                      : "byte_reads";
}

// Result and Dest: zlib's output on success, empty (not the stale bytes it
// held) on failure.
Unpacked Read(const Reader& R, Source Kind, const Bytes& File, TZFormat Format)
{
    if (!EngineBuiltIn(R.Forced))
        return {Z_OK, File};
    // Lives until the function returns, so it covers the run on either path below.
    EngineScope forced(R.Forced);
    TMemoryStream dest;
    Assign(dest, "stale bytes");
#ifndef _WIN32
    // A pipe has no size and cannot seek, so the run must take the bytes once, in the order they
    // come.
    if (Kind == Source::Pipe) {
        FedPipe pipe(File);
        const int result = DecompressAs(R.Of, &pipe.Stream(), &dest, Format);
        return {result, Content(dest)};
    }
#endif
    const auto source = SourceOf(Kind, File);
    const int result = DecompressAs(R.Of, source.get(), &dest, Format);
    return {result, Content(dest)};
}

class GzipRead : public TestWithParam<std::tuple<GzipCase, Reader, Source>> {};

TEST_P(GzipRead, ZlibsResultAndOutput)
{
    const auto& [which, reader, kind] = GetParam();
    if (!EngineBuiltIn(reader.Forced))
        GTEST_SKIP() << "the library has no ISA-L";
    const Bytes file = which.Make();
    const Inflated zlib = GzipInflate(file);
    // Separates a wrong table entry from a wrong reader: if zlib disagrees with Expected, the test
    // stops before our classes run.
    ASSERT_EQ(zlib.Result, which.Expected) << "the case is not what it says";
    // Detect must reach the same code as Gzip even where there is no good magic to go by, as in
    // "empty" and "bad_magic".
    for (TZFormat format : {TZFormat::Gzip, TZFormat::Detect}) {
        const Unpacked ours = Read(reader, kind, file, format);
        EXPECT_EQ(ours.Result, zlib.Result) << FormatName(format);
        EXPECT_TRUE(SameBytes(zlib.Output, ours.Output)) << FormatName(format);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GzipRead,
                         Combine(ValuesIn(GzipCases), ValuesIn(Readers),
                                 ValuesIn(WithPipe({Source::Whole, Source::Streamed, Source::ByteReads},
                                                   Source::Pipe))),
                         [](const testing::TestParamInfo<std::tuple<GzipCase, Reader, Source>>& Info) {
                             // Gives names such as minimal_Stepped_whole.
                             return std::string(std::get<0>(Info.param).Name) + "_" +
                                    ReaderName(std::get<1>(Info.param)) + "_" +
                                    SourceName(std::get<2>(Info.param));
                         });

class GzipReaders : public TestWithParam<Reader> {
protected:
    // A skip in SetUp keeps the test body from running, so the tests below need no check of their
    // own.
    void SetUp() override
    {
        if (!EngineBuiltIn(GetParam().Forced))
            GTEST_SKIP() << "the library has no ISA-L";
    }
};

// Every combination of the optional fields reads the same.
TEST_P(GzipReaders, EveryCombinationOfFields)
{
    // Five optional parts make 32 masks. Mask 10, for example, is 2 + 8: header CRC and name, with
    // the extra field and comment emptied.
    for (int mask = 0; mask < 32; ++mask) {
        GzipFields fields = EveryField();
        // Only these two bits go in as flags; the other three parts are left out by clearing their
        // strings.
        fields.Flags = uint8_t(mask & (GzipText | GzipHeaderCrc));
        if (!(mask & GzipExtra))
            fields.Extra.clear();
        if (!(mask & GzipName))
            fields.Name.clear();
        if (!(mask & GzipComment))
            fields.Comment.clear();
        const Unpacked ours = Read(GetParam(), Source::Whole, GzipMember(Data(), fields), TZFormat::Gzip);
        EXPECT_EQ(ours.Result, Z_OK) << "flags " << mask;
        EXPECT_TRUE(SameBytes(Data(), ours.Output)) << "flags " << mask;
    }
}

// A file cut after any byte is cut short, but where a member has just
// ended: then the members before are the output.
TEST_P(GzipReaders, CutAfterEveryByte)
{
    const Bytes first = GzipMember(CompressibleData(200, 9), EveryField());
    const Bytes file = first + GzipMember(CompressibleData(100, 8));
    // Size 0 is the empty file, and the loop ends one byte short of the whole one. With both
    // members small, trying each length stays cheap.
    for (size_t size = 0; size < file.size(); ++size) {
        const Bytes cut = file.substr(0, size);
        const Inflated zlib = GzipInflate(cut);
        // The next member's first byte alone is no member: ignored.
        const bool whole = size == first.size() || size == first.size() + 1;
        ASSERT_EQ(zlib.Result, whole ? Z_OK : Z_BUF_ERROR) << size;
        const Unpacked ours = Read(GetParam(), Source::Whole, cut, TZFormat::Gzip);
        EXPECT_EQ(ours.Result, zlib.Result) << size;
        EXPECT_TRUE(SameBytes(zlib.Output, ours.Output)) << size;
    }
}

// Members of many origins one after another, each read as a file of its own
// would be.
TEST_P(GzipReaders, MembersOfEveryOrigin)
{
    // Two full blocks and 99 bytes, so the threaded compressor has more than one block to join
    // into its member.
    const Bytes big = CompressibleData(2 * size_t(ZThreadedBlockSize) + 99, 12);
    const Bytes file = PackedAs(Family::Stepped, Data(), 6, TZFormat::Gzip) +
                       PackedAs(Family::Threaded, big, 1, TZFormat::Gzip) + GzipMember("", EveryField()) +
                       GzipMember(Data(), EveryField(), 9);
    for (Source kind : {Source::Whole, Source::Streamed}) {
        const Unpacked ours = Read(GetParam(), kind, file, TZFormat::Detect);
        EXPECT_EQ(ours.Result, Z_OK) << SourceName(kind);
        // The empty third member adds nothing, though its header has every field and must still be
        // read past to reach the last.
        EXPECT_TRUE(SameBytes(Data() + big + Data(), ours.Output)) << SourceName(kind);
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, GzipReaders, ValuesIn(Readers),
                         [](const testing::TestParamInfo<Reader>& Info) { return ReaderName(Info.param); });

}  // namespace

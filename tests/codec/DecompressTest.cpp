// Decompress of streams that are not one whole, clean zlib stream: the run
// result, and a destination that holds either exactly the decoded bytes or
// nothing.
#include "TestSupport.h"

namespace tztest {
namespace {

using ::testing::TestWithParam;
using ::testing::Values;

// Built on first use and then shared, since many cases cut or damage the same stream and compare
// with the same text.
const Bytes& Text()
{
    static const Bytes text = CompressibleData(200000, 5);
    return text;
}

const Bytes& Packed()
{
    static const Bytes packed = ZlibCompress(Text(), 6);
    return packed;
}

// Works on a copy, so the shared stream stays whole for the other cases. The XOR changes exactly
// the bits set in Mask, so a nonzero Mask never leaves the byte as it was.
Bytes Damaged(size_t At, uint8_t Mask)
{
    Bytes packed = Packed();
    packed[At] = char(packed[At] ^ Mask);
    return packed;
}

// Makes a zlib stream whose header asks for a preset dictionary. The dictionary has to be set
// after deflateInit and before the first deflate, or the header would not announce it.
Bytes WithDictionary()
{
    const Bytes dictionary = "stream zlib buffer step the of message pump level";
    z_stream z{};
    // The extra 64 bytes leave room for the dictionary's checksum in the header, so that a single
    // deflate call with Z_FINISH can end the stream.
    Bytes out(compressBound(uLong(Text().size())) + 64, '\0');
    deflateInit(&z, 6);
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()), uInt(dictionary.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Text().data()));
    z.avail_in = uInt(Text().size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    int err = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    EXPECT_EQ(err, Z_STREAM_END);
    out.resize(z.total_out);
    return out;
}

// Input and Output are functions, so the streams are built when a case runs and not when the table
// is registered.
struct DecodeCase {
    const char* Name;
    Bytes (*Input)();
    int Result;
    Bytes (*Output)();
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.Name;
}

Bytes Nothing()
{
    return {};
}

class DecompressInput : public TestWithParam<DecodeCase> {};

TEST_P(DecompressInput, ResultAndDestination)
{
    TMemoryStream source, dest;
    Assign(source, GetParam().Input());
    // Longer than the 200000 bytes of Text, so old content left behind would show after a success
    // as well as after a failure.
    Assign(dest, RandomData(300000));
    TestDecompressor decompressor;

    EXPECT_EQ(decompressor.Decompress(&source, &dest), GetParam().Result);
    EXPECT_TRUE(SameBytes(GetParam().Output(), Content(dest)));
    EXPECT_EQ(dest.Position(), 0);
    EXPECT_EQ(source.Position(), 0);
    // zlib's state has to be released on the error paths too, not only after a whole stream.
    EXPECT_TRUE(decompressor.StateEnded());
}

// Input that stops too early gives Z_BUF_ERROR, and input that contradicts the format gives
// Z_DATA_ERROR. The bytes 88 1C pass the header check, as 0x881C is 31 * 1124, but ask for a 64
// KiB window, above deflate's 32 KiB. The byte 07 sets the final bit and block type 3, which is
// reserved. Deflate packs at most about 1032 to 1, so 3000000 bytes need over 2900 and a cut at
// 1500 is always short. Bytes after the trailer are ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecompressInput,
    Values(
        DecodeCase{"EmptySource", Nothing, Z_BUF_ERROR, Nothing},
        DecodeCase{"HeaderOnly", [] { return Packed().substr(0, 2); }, Z_BUF_ERROR, Nothing},
        DecodeCase{"CutAfterOneStep", [] { return Packed().substr(0, StagingStep); }, Z_BUF_ERROR, Nothing},
        DecodeCase{"CutInTheMiddle", [] { return Packed().substr(0, Packed().size() / 2); }, Z_BUF_ERROR,
                   Nothing},
        DecodeCase{"CutInTheTrailer", [] { return Packed().substr(0, Packed().size() - 1); }, Z_BUF_ERROR,
                   Nothing},
        DecodeCase{"CutWithMuchOutputPending",
                   [] { return ZlibCompress(Bytes(3000000, 'z'), 9).substr(0, 1500); }, Z_BUF_ERROR, Nothing},
        DecodeCase{"HeaderCheckWrong", [] { return Damaged(1, 0x01); }, Z_DATA_ERROR, Nothing},
        DecodeCase{"NotDeflate", [] { return Damaged(0, 0x01); }, Z_DATA_ERROR, Nothing},
        DecodeCase{"WindowTooLarge", [] { return Bytes("\x88\x1C") + Packed().substr(2); }, Z_DATA_ERROR,
                   Nothing},
        DecodeCase{"InvalidBlockType", [] { return Bytes("\x78\x9C\x07\x00\x00\x00", 6); }, Z_DATA_ERROR,
                   Nothing},
        DecodeCase{"DamagedData", [] { return Damaged(Packed().size() / 2, 0x10); }, Z_DATA_ERROR, Nothing},
        DecodeCase{"DamagedTrailer", [] { return Damaged(Packed().size() - 1, 0x80); }, Z_DATA_ERROR,
                   Nothing},
        DecodeCase{"PresetDictionary", WithDictionary, Z_NEED_DICT, Nothing},
        DecodeCase{"TrailingGarbage", [] { return Packed() + RandomData(5000); }, Z_OK,
                   [] { return Text(); }},
        DecodeCase{"SecondStreamIgnored", [] { return Packed() + ZlibCompress("other", 6); }, Z_OK,
                   [] { return Text(); }},
        DecodeCase{"EmptyStream", [] { return Bytes("\x78\x5E\x03\x00\x00\x00\x00\x01", 8); }, Z_OK,
                   Nothing}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace tztest

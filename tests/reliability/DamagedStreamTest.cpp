// Cut-short and damaged zlib streams: Decompress must never report success
// with other bytes than the original, and must leave the destination empty
// on every failure.
#include <gtest/gtest.h>

#include <cctype>
#include <random>

#include "TestSupport.h"

namespace {

using namespace tztest;

struct StreamCase {
    const char* File;  // corpus file
    int Level;
};

void PrintTo(const StreamCase& Case, std::ostream* Out)
{
    *Out << Case.File << " at level " << Case.Level;
}

std::string CaseName(const testing::TestParamInfo<StreamCase>& Info)
{
    std::string name = Info.param.File;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name + "_level" + std::to_string(Info.param.Level);
}

class DamagedStream : public testing::TestWithParam<StreamCase> {
protected:
    void SetUp() override
    {
        std::string path = CorpusFile(GetParam().File);
        if (path.empty())
            GTEST_SKIP() << "corpus file missing: " << GetParam().File;
        FOriginal = ReadFile(path);
        FPacked = Compressed(FOriginal, GetParam().Level);
    }

    // Decompresses Bytes into a destination that held other bytes before;
    // returns the result, after checking that a failure left it empty and
    // that a success restored the original.
    int Decode(const std::string& Bytes)
    {
        TMemoryStream source, dest;
        Assign(source, Bytes);
        Assign(dest, "stale bytes");
        int result = FDecompressor.Decompress(&source, &dest);
        if (result == Z_OK)
            EXPECT_TRUE(Content(dest) == FOriginal) << "success with other bytes";
        else
            EXPECT_EQ(dest.Size(), 0) << "result " << result;
        return result;
    }

    std::string FOriginal, FPacked;
    TZLibDecompressionStream FDecompressor;
};

TEST_P(DamagedStream, EveryPrefixIsCutShort)
{
    ASSERT_EQ(Decode(FPacked), Z_OK);
    for (size_t length = 0; length < FPacked.size(); ++length) {
        ASSERT_EQ(Decode(FPacked.substr(0, length)), Z_BUF_ERROR) << "prefix of " << length;
        if (HasFailure())
            return;
    }
}

TEST_P(DamagedStream, EverySingleBitFlipIsCaughtOrHarmless)
{
    for (size_t bit = 0; bit < FPacked.size() * 8; ++bit) {
        std::string damaged = FPacked;
        damaged[bit / 8] ^= char(1 << bit % 8);
        int result = Decode(damaged);
        // Only the padding bits after the last deflate block are unread.
        EXPECT_TRUE(result == Z_OK || result == Z_DATA_ERROR || result == Z_BUF_ERROR)
            << "bit " << bit << ": result " << result;
        if (HasFailure())
            return;
    }
}

TEST_P(DamagedStream, ScatteredByteDamageIsCaughtOrHarmless)
{
    std::mt19937 random(GetParam().Level);
    std::uniform_int_distribution<size_t> offset(0, FPacked.size() - 1);
    std::uniform_int_distribution<int> count(2, 8), byte(0, 255);
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = FPacked;
        for (int n = count(random); n > 0; --n)
            damaged[offset(random)] = char(byte(random));
        int result = Decode(damaged);
        EXPECT_TRUE(result == Z_OK || result == Z_DATA_ERROR || result == Z_BUF_ERROR ||
                    result == Z_NEED_DICT)
            << "round " << round << ": result " << result;
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(CorpusStreams, DamagedStream,
                         testing::Values(StreamCase{"canterbury/fields.c", 3}, StreamCase{"calgary/obj1", 9},
                                         StreamCase{"artificial/alphabet.txt", 1}),
                         CaseName);

}  // namespace

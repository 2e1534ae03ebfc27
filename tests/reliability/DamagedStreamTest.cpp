// Cut-short and damaged zlib streams: Decompress must never report success
// with other bytes than the original, and must leave the destination empty
// on every failure.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "TestSupport.h"

namespace {

using namespace tztest;

struct StreamCase {
    std::string Name;
    int Level;
    std::function<Bytes()> Original;
};

void PrintTo(const StreamCase& Case, std::ostream* Out)
{
    *Out << Case.Name << " at level " << Case.Level;
}

std::string CaseName(const testing::TestParamInfo<StreamCase>& Info)
{
    return AsTestName(Info.param.Name + "_level" + std::to_string(Info.param.Level));
}

// 26 letters over and over: long matches at one distance.
Bytes Alphabet(size_t Size)
{
    Bytes text(Size, ' ');
    for (size_t i = 0; i < Size; ++i)
        text[i] = char('a' + i % 26);
    return text;
}

// Small inputs of three kinds, so that every bit of their streams can be
// flipped: C source, binary code (the start of a shared library) and a
// repetition; where the corpora are there, three of their files as well.
std::vector<StreamCase> Cases()
{
    std::vector<StreamCase> cases = {
        {"system/zconf.h", 3, [] { return ReadRealFile(SystemFile("system/zconf.h")); }},
        {"system/libz.so, first 21 KiB", 9,
         [] { return ReadRealFile(SystemFile("system/libz.so")).substr(0, 21504); }},
        {"generated/alphabet", 1, [] { return Alphabet(100000); }},
    };
    for (auto [name, level] :
         {std::pair{"canterbury/fields.c", 3}, {"calgary/obj1", 9}, {"artificial/alphabet.txt", 1}})
        if (std::string path = CorpusFile(name); !path.empty())
            cases.push_back({std::string("corpus/") + name, level, [path] { return ReadFile(path); }});
    return cases;
}

class DamagedStream : public testing::TestWithParam<StreamCase> {
protected:
    void SetUp() override
    {
        FOriginal = GetParam().Original();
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

INSTANTIATE_TEST_SUITE_P(RealStreams, DamagedStream, testing::ValuesIn(Cases()), CaseName);

}  // namespace

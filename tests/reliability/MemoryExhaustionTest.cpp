// A destination that cannot grow: the stream's EOutOfMemory must leave the
// run unchanged, with zlib's state ended, and the codec objects and the
// process must go on working.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

using namespace tztest;

const char* const OutOfMemoryText = "Out of memory while expanding memory stream";

// Empty when a fresh round trip of a small text works on these objects.
std::string RoundTripFailure(TZLibCompressionStream& Compressor, TZLibDecompressionStream& Decompressor)
{
    const std::string text = "after the fault, the codec still restores what it packs";
    TMemoryStream source, packed, restored;
    Assign(source, text);
    if (Compressor.Compress(&source, &packed, 6) != Z_OK)
        return "Compress failed after the fault";
    if (Decompressor.Decompress(&packed, &restored) != Z_OK || Content(restored) != text)
        return "Decompress failed after the fault";
    return {};
}

TEST(MemoryExhaustion, BombUnderAnAddressSpaceLimitRaisesOutOfMemoryAndTheProcessGoesOn)
{
#ifdef TZLIB_UNDER_ASAN
    GTEST_SKIP() << "an address-space limit does not mix with ASan's shadow memory";
#endif
    const std::string bomb = ZeroBomb(int64_t(512) << 20);
    std::string verdict = RunInChild([&]() -> std::string {
        TMemoryStream source;
        Assign(source, bomb);
        if (!LimitAddressSpace(int64_t(256) << 20))
            return "cannot limit the address space";
        ProbedCompressor compressor;
        ProbedDecompressor decompressor;
        try {
            TMemoryStream dest;
            decompressor.Decompress(&source, &dest);
            return "the bomb expanded within the limit";
        } catch (const EOutOfMemory& e) {
            if (e.Message() != OutOfMemoryText)
                return "message: " + e.Message();
        }
        if (!decompressor.StateEnded())
            return "zlib's state not ended";
        return RoundTripFailure(compressor, decompressor);
    });
    EXPECT_EQ(verdict, "");
}

// A few bytes compressed with the most threads there may be, on a process
// let onto two CPUs, take memory for the blocks they fill, not for the
// threads asked for: the run fits where hundreds of MiB could not be had.
TEST(MemoryExhaustion, TinyThreadedCompressWithTheMostThreadsFitsASmallAddressSpace)
{
#ifdef TZLIB_UNDER_ASAN
    GTEST_SKIP() << "an address-space limit does not mix with ASan's shadow memory";
#endif
    std::string verdict = RunInChild(
        []() -> std::string {
            const std::string text = "tiny input";
            CpuPinning pinning(2);
            TMemoryStream source, dest;
            Assign(source, text);
            if (!pinning.Allowed() || !LimitAddressSpace(int64_t(64) << 20))
                return "cannot pin the CPUs or limit the address space";
            TZLibThreadedCompressionStream compressor(ZThreadedMostThreads);
            const int result = compressor.Compress(&source, &dest, 6);
            if (result != Z_OK)
                return "Compress gave " + std::to_string(result);
            if (ZlibInflate(Content(dest)).Output != text)
                return "the stream does not restore the input";
            return {};
        },
        60);
    EXPECT_EQ(verdict, "");
}

TEST(MemoryExhaustion, DecompressIntoAStreamThatCannotGrowEndsZlib)
{
    TMemoryStream source;
    Assign(source, ZeroBomb(int64_t(64) << 20));
    CappedStream dest(int64_t(8) << 20);
    ProbedCompressor compressor;
    ProbedDecompressor decompressor;
    EXPECT_THROW(decompressor.Decompress(&source, &dest), EOutOfMemory);
    EXPECT_TRUE(decompressor.StateEnded());
    EXPECT_EQ(RoundTripFailure(compressor, decompressor), "");
}

TEST(MemoryExhaustion, CompressIntoAStreamThatCannotGrowEndsZlib)
{
    TMemoryStream source;
    Assign(source, RandomData(4 << 20, 7));
    CappedStream dest(1 << 20);
    ProbedCompressor compressor;
    ProbedDecompressor decompressor;
    EXPECT_THROW(compressor.Compress(&source, &dest, 3), EOutOfMemory);
    EXPECT_TRUE(compressor.StateEnded());
    EXPECT_EQ(RoundTripFailure(compressor, decompressor), "");
}

}  // namespace

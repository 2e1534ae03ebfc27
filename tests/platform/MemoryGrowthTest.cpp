// Memory streams of 256 KiB and more live in a block of their own that grows
// without copying (and moves when it must); smaller ones live in the heap.
// These cases cross that line in every way a stream grows, shrinks and
// gives its memory back, and check the content, the zeros of the bytes
// that growth adds, that a large block leaves the address space when the
// stream lets go of it, and that a TMemoryBlock handed to a stream and the
// memory it gets back are each released the way they were taken.
#include "TestSupport.h"

#include <cstring>

#include "HostSystem.h"

namespace tztest {
namespace {

using ::testing::TestWithParam;
using ::testing::Values;

constexpr size_t KiB = 1024;
constexpr size_t MiB = 1024 * KiB;

// Beyond the size where a block stops living in the heap, and odd so that
// neither the size nor a chunk boundary falls on a page.
const Bytes& Data()
{
    static const Bytes data = RandomData(3 * MiB + 4097, 12);
    return data;
}

// Reads the whole stream through Read in chunks, from position 0.
Bytes ReadThrough(TMemoryStream& Stream)
{
    Stream.SetPosition(0);
    Bytes all(size_t(Stream.Size()), '\0');
    for (size_t at = 0; at < all.size();) {
        int32_t n = Stream.Read(&all[at], int32_t(std::min<size_t>(all.size() - at, 100000)));
        if (n <= 0)
            break;
        at += size_t(n);
    }
    return all;
}

// ---------------------------------------------- growth keeps the content

struct GrowthCase {
    const char* Name;
    // Fills the stream with Data() in one way of growing it.
    std::function<void(TMemoryStream&, const TempDir&)> Fill;
};

void PrintTo(const GrowthCase& c, std::ostream* os)
{
    *os << c.Name;
}

void WriteInChunks(TMemoryStream& Stream, size_t From, size_t Chunk)
{
    for (size_t at = From; at < Data().size(); at += Chunk)
        Stream.WriteBuffer(&Data()[at], int32_t(std::min(Chunk, Data().size() - at)));
}

void LoadThenAppend(TMemoryStream& Stream, const TempDir& Dir, size_t Loaded)
{
    WriteFile(Dir.File("part"), Data().substr(0, Loaded));
    Stream.LoadFromFile(Dir.File("part"));
    Stream.Seek(0, soEnd);
    WriteInChunks(Stream, Loaded, 64 * KiB);
}

class MemoryGrowth : public TestWithParam<GrowthCase> {};

TEST_P(MemoryGrowth, KeepsEveryByteAcrossTheLargeBlockSize)
{
    TempDir dir;
    TMemoryStream stream;
    GetParam().Fill(stream, dir);
    EXPECT_EQ(stream.Size(), int64_t(Data().size()));
    EXPECT_TRUE(SameBytes(Data(), ReadThrough(stream)));
    EXPECT_TRUE(SameBytes(Data(), Content(stream)));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MemoryGrowth,
    Values(GrowthCase{"AppendsOf1000Bytes",
                      [](TMemoryStream& s, const TempDir&) { WriteInChunks(s, 0, 1000); }},
           // As the codec fills its destination: sized ahead, then cut.
           GrowthCase{"SizedAheadIn128KiBSteps",
                      [](TMemoryStream& s, const TempDir&) {
                          for (size_t at = 0; at < Data().size(); at += 1000) {
                              if (int64_t(at + 1000) > s.Size())
                                  s.SetSize(s.Size() + int64_t(128 * KiB));
                              s.WriteBuffer(&Data()[at], int32_t(std::min<size_t>(1000, Data().size() - at)));
                          }
                          s.SetSize(int64_t(Data().size()));
                      }},
           GrowthCase{"OneWriteFromTheHeapPastTheLine",
                      [](TMemoryStream& s, const TempDir&) {
                          s.WriteBuffer(Data().data(), int32_t(100 * KiB));
                          s.WriteBuffer(&Data()[100 * KiB], int32_t(Data().size() - 100 * KiB));
                      }},
           GrowthCase{"CopyFromAfterAShortPrefix",
                      [](TMemoryStream& s, const TempDir&) {
                          TMemoryStream source;
                          Assign(source, Data().substr(10));
                          s.WriteBuffer(Data().data(), 10);
                          source.SetPosition(0);
                          s.CopyFrom(&source, source.Size());
                      }},
           GrowthCase{"LoadLargeFileThenAppend",
                      [](TMemoryStream& s, const TempDir& d) { LoadThenAppend(s, d, 2 * MiB + 5); }},
           GrowthCase{"LoadSmallFileThenAppend",
                      [](TMemoryStream& s, const TempDir& d) { LoadThenAppend(s, d, 60 * KiB); }},
           GrowthCase{"ClearedLargeStreamFilledAgain",
                      [](TMemoryStream& s, const TempDir&) {
                          Assign(s, RandomData(5 * MiB, 3));
                          s.Clear();
                          WriteInChunks(s, 0, 256 * KiB);
                      }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ----------------------------------------- bytes that growth adds are 0

struct GapCase {
    const char* Name;
    std::function<void(TMemoryStream&)> Act;
    Bytes Expected;
};

void PrintTo(const GapCase& c, std::ostream* os)
{
    *os << c.Name;
}

Bytes Zeros(size_t Count)
{
    return Bytes(Count, '\0');
}

class MemoryGrowthGaps : public TestWithParam<GapCase> {};

// Through Read first, which must not need the zeros stored, then through
// Memory(), which stores them.
TEST_P(MemoryGrowthGaps, ReadAsZeroThroughReadAndMemory)
{
    TMemoryStream stream;
    GetParam().Act(stream);
    EXPECT_TRUE(SameBytes(GetParam().Expected, ReadThrough(stream)));
    EXPECT_TRUE(SameBytes(GetParam().Expected, Content(stream)));
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryGrowthGaps,
                         Values(GapCase{"SetSizeFromTheHeapPastTheLine",
                                        [](TMemoryStream& s) {
                                            Assign(s, "abc");
                                            s.SetSize(int64_t(5 * MiB));
                                        },
                                        "abc" + Zeros(5 * MiB - 3)},
                                // The shrink leaves the old bytes in the block; the regrow must
                                // not bring them back.
                                GapCase{"LargeBlockShrunkAndRegrown",
                                        [](TMemoryStream& s) {
                                            Assign(s, Data());
                                            s.SetSize(1000);
                                            s.SetSize(int64_t(4 * MiB));
                                        },
                                        Data().substr(0, 1000) + Zeros(4 * MiB - 1000)},
                                GapCase{"ShrunkBelowTheLineAndRegrownPastTheOldEnd",
                                        [](TMemoryStream& s) {
                                            Assign(s, Data());
                                            s.SetSize(10);
                                            s.SetSize(int64_t(Data().size() + 3 * MiB));
                                        },
                                        Data().substr(0, 10) + Zeros(Data().size() + 3 * MiB - 10)},
                                GapCase{"WriteFarPastTheEndOfALargeBlock",
                                        [](TMemoryStream& s) {
                                            Assign(s, Data());
                                            s.SetSize(int64_t(2 * MiB));
                                            s.Seek(int64_t(7 * MiB), soBeginning);
                                            s.WriteBuffer("xyz", 3);
                                        },
                                        Data().substr(0, 2 * MiB) + Zeros(5 * MiB) + "xyz"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ------------------------------------- a large block leaves when let go

struct ReleaseCase {
    const char* Name;
    // Lets go of the large block of *Stream, deleting it where it must.
    std::function<void(std::unique_ptr<TMemoryStream>&, const TempDir&)> LetGo;
};

void PrintTo(const ReleaseCase& c, std::ostream* os)
{
    *os << c.Name;
}

class MemoryGrowthRelease : public TestWithParam<ReleaseCase> {};

// Neither ASan nor memcheck reports a mapping that is never unmapped.
TEST_P(MemoryGrowthRelease, UnmapsTheLargeBlock)
{
    TempDir dir;
    auto stream = std::make_unique<TMemoryStream>();
    Assign(*stream, Data());
    const void* block = stream->Memory();
    ASSERT_TRUE(host::Mapped(block));
    GetParam().LetGo(stream, dir);
    EXPECT_FALSE(host::Mapped(block));
    if (stream) {
        Assign(*stream, "still usable");
        EXPECT_EQ(Content(*stream), "still usable");
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, MemoryGrowthRelease,
                         Values(ReleaseCase{"Clear",
                                            [](std::unique_ptr<TMemoryStream>& s, const TempDir&) {
                                                s->Clear();
                                                EXPECT_EQ(s->Memory(), nullptr);
                                            }},
                                ReleaseCase{"Destructor", [](std::unique_ptr<TMemoryStream>& s,
                                                             const TempDir&) { s.reset(); }},
                                ReleaseCase{"LoadFromFileReplacingIt",
                                            [](std::unique_ptr<TMemoryStream>& s, const TempDir& d) {
                                                // Nothing may allocate after the load: a new block could
                                                // take the old one's addresses.
                                                WriteFile(d.File("other"), Bytes(2 * MiB, 'x'));
                                                s->LoadFromFile(d.File("other"));
                                                EXPECT_EQ(s->Size(), int64_t(2 * MiB));
                                            }}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ------------------------------------- a block handed over without a copy

struct SwapCase {
    const char* Name;
    size_t BlockBytes;   // given to the stream
    size_t StreamBytes;  // the stream's content before
};

void PrintTo(const SwapCase& c, std::ostream* os)
{
    *os << c.Name;
}

class MemorySwap : public TestWithParam<SwapCase> {};

// Each side then grows and is released as its own: memory taken from the
// heap and given back by unmapping it (or the other way round) aborts the
// test, or ASan reports it.
TEST_P(MemorySwap, StreamTakesTheBlockAndTheBlockTheStreamsMemory)
{
    const Bytes given = Data().substr(0, GetParam().BlockBytes);
    auto block = std::make_unique<TMemoryBlock>();
    ASSERT_TRUE(block->Reserve(given.size()));
    if (!given.empty())  // a block that holds nothing has no memory
        std::memcpy(block->Data(), given.data(), given.size());
    const void* blockMemory = block->Data();

    auto stream = std::make_unique<TMemoryStream>();
    Assign(*stream, RandomData(GetParam().StreamBytes, 5));
    const void* streamMemory = stream->Memory();
    stream->SwapMemory(*block, int64_t(given.size()));

    EXPECT_EQ(stream->Position(), 0);
    EXPECT_EQ(stream->Size(), int64_t(given.size()));
    EXPECT_EQ(stream->Memory(), blockMemory);
    EXPECT_TRUE(SameBytes(given, ReadThrough(*stream)));
    EXPECT_EQ(block->Data(), streamMemory);
    EXPECT_GE(block->Capacity(), GetParam().StreamBytes);

    stream->Seek(0, soEnd);
    WriteInChunks(*stream, 0, 512 * KiB);
    ASSERT_TRUE(block->Reserve(4 * MiB));
    std::memset(block->Data(), 'b', 4 * MiB);
    EXPECT_TRUE(SameBytes(given + Data(), Content(*stream)));
    block.reset();
    stream.reset();
}

INSTANTIATE_TEST_SUITE_P(Sides, MemorySwap,
                         Values(SwapCase{"HeapBlockIntoEmptyStream", 1000, 0},
                                SwapCase{"MappedBlockIntoEmptyStream", 2 * MiB + 5, 0},
                                SwapCase{"MappedBlockForHeapContent", 2 * MiB + 5, 1000},
                                SwapCase{"HeapBlockForMappedContent", 1000, 3 * MiB},
                                SwapCase{"MappedBlockForMappedContent", 2 * MiB + 5, 3 * MiB},
                                SwapCase{"NothingGivenForMappedContent", 0, 3 * MiB}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A size the block cannot hold changes neither side.
TEST(MemorySwapRefused, SizeOutsideTheBlock)
{
    TMemoryBlock block;
    ASSERT_TRUE(block.Reserve(300 * KiB));
    const void* blockMemory = block.Data();
    TMemoryStream stream;
    Assign(stream, "kept");
    stream.SetPosition(2);
    for (int64_t size : {int64_t(-1), int64_t(block.Capacity()) + 1}) {
        EXPECT_THROW(stream.SwapMemory(block, size), EStreamError) << size;
        EXPECT_EQ(block.Data(), blockMemory);
        EXPECT_EQ(Content(stream), "kept");
        EXPECT_EQ(stream.Position(), 2);
    }
}

// Growing a block keeps what it holds, across the large-block line and
// within mapped memory, and after its pages were offered back.
TEST(MemoryBlockGrowth, KeepsTheContent)
{
    TMemoryBlock block;
    size_t filled = 0;
    for (size_t size : {size_t(1000), 2 * MiB + 5, 3 * MiB + 4097}) {
        ASSERT_TRUE(block.Reserve(size));
        ASSERT_GE(block.Capacity(), size);
        EXPECT_EQ(std::memcmp(block.Data(), Data().data(), filled), 0) << "growing to " << size;
        std::memcpy(block.Data(), Data().data(), size);
        filled = size;
    }
    block.Discard();
    std::memcpy(block.Data(), Data().data(), filled);
    ASSERT_TRUE(block.Reserve(8 * MiB));
    EXPECT_EQ(std::memcmp(block.Data(), Data().data(), filled), 0);
}

}  // namespace
}  // namespace tztest

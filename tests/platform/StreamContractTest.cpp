// The contract of TStream, as Classes.h states it, held against every stream
// of the tree that keeps it: the memory and file streams and each test
// stream of the support library (the hostile streams of single tests break
// it on purpose and are not here). A read-only or write-only stream runs
// the suites that fit it.
#include "TestSupport.h"

#include <climits>
#include <memory>
#include <typeinfo>

namespace tztest {
namespace {

// How to make a stream of one kind that holds Size bytes at position 0, and
// what those bytes are. Reads, of a kind that takes writes: its content can
// be read back.
struct MemoryKind {
    static constexpr const char* Name = "Memory";
    static constexpr bool Reads = true;
    // The seed is fixed, so calls with the same Size agree. WritesAdvanceAndLengthenOnlyPastTheEnd
    // also needs a shorter content to be the start of a longer one.
    static Bytes Content(size_t Size) { return RandomData(Size, 5); }
    std::unique_ptr<TStream> Make(size_t Size) { return Filled(std::make_unique<TMemoryStream>(), Size); }

protected:
    // Rewinds after writing, because the cases expect a new stream at position 0. Content here is
    // MemoryKind's, whatever kind derives from it.
    static std::unique_ptr<TStream> Filled(std::unique_ptr<TStream> Stream, size_t Size)
    {
        const Bytes content = Content(Size);
        Stream->WriteBuffer(content.data(), int32_t(content.size()));
        Stream->SetPosition(0);
        return Stream;
    }
};

struct FileKind : MemoryKind {
    static constexpr const char* Name = "File";
    // Hides MemoryKind::Make rather than overriding it; the fixture calls Make on the concrete
    // kind, so no virtual call is needed. The counter gives each stream of one kind object its own
    // file.
    std::unique_ptr<TStream> Make(size_t Size)
    {
        return Filled(std::make_unique<TFileStream>(FDir.File("stream" + std::to_string(FCount++)), fmCreate),
                      Size);
    }

private:
    // Lives in the fixture's FKind, so it outlasts the streams that a case holds as locals.
    TempDir FDir;
    int FCount = 0;
};

// A kind of memory-backed stream that Derived::New() makes, filled as a
// memory stream is.
template <typename Derived>
struct FilledKind : MemoryKind {
    // Derived is still incomplete when this base is instantiated, but New() is looked up only when
    // Make is, and by then Derived is whole.
    std::unique_ptr<TStream> Make(size_t Size) { return Filled(Derived::New(), Size); }
};

// The test streams, set so that they do not fail within the cases' sizes.
struct FailingWriteKind : FilledKind<FailingWriteKind> {
    static constexpr const char* Name = "FailingWrite";
    // The cases write at most 340 bytes, 300 at the start and 40 past the end, far below 1 << 20.
    static std::unique_ptr<TStream> New() { return std::make_unique<FailingWriteStream>(1 << 20); }
};

struct FailingSizeKind : FilledKind<FailingSizeKind> {
    static constexpr const char* Name = "FailingSize";
    static std::unique_ptr<TStream> New()
    {
        return std::make_unique<FailingSizeStream>([](int64_t) { return false; });
    }
};

struct CappedKind : FilledKind<CappedKind> {
    static constexpr const char* Name = "Capped";
    static std::unique_ptr<TStream> New() { return std::make_unique<CappedStream>(1 << 20); }
};

struct ObservedReadKind : FilledKind<ObservedReadKind> {
    static constexpr const char* Name = "ObservedRead";
    static std::unique_ptr<TStream> New()
    {
        return std::make_unique<ObservedReadStream>([](int) {});
    }
};

struct ShortReadKind : FilledKind<ShortReadKind> {
    static constexpr const char* Name = "ShortRead";
    static std::unique_ptr<TStream> New()
    {
        // The length is passed because the second byte is zero and would end a plain C string
        // after one byte.
        return std::make_unique<ShortReadStream>(Bytes("\x02\x00\x06", 3));
    }
};

// Has no Reads member, since only the WritableStream suite asks for it and this kind is not in
// that list. Its content follows from the size alone, so Make writes nothing.
struct GeneratedKind {
    static constexpr const char* Name = "Generated";
    static Bytes Content(size_t Size)
    {
        const auto bytes = GeneratedText::Instance().Bytes(Size);
        return Bytes(bytes.begin(), bytes.end());
    }
    std::unique_ptr<TStream> Make(size_t Size) { return std::make_unique<TGeneratedStream>(int64_t(Size)); }
};

struct CheckingKind {
    static constexpr const char* Name = "Checking";
    static constexpr bool Reads = false;
    static Bytes Content(size_t Size) { return GeneratedKind::Content(Size); }
    // Repeats the steps of MemoryKind::Filled, which would write random bytes instead of this
    // kind's Content.
    std::unique_ptr<TStream> Make(size_t Size)
    {
        auto stream = std::make_unique<TCheckingStream>();
        const Bytes content = Content(Size);
        stream->WriteBuffer(content.data(), int32_t(content.size()));
        stream->SetPosition(0);
        return stream;
    }
};

// GoogleTest builds a new fixture for each case, so every case starts with its own FKind and no
// stream carries over.
template <class Kind>
class StreamContract : public ::testing::Test {
protected:
    // The cases use fixed offsets up to 200 and expect them to lie inside the content, so a
    // smaller Size would break them.
    static constexpr size_t Size = 300;

    std::unique_ptr<TStream> Make() { return FKind.Make(Size); }
    static Bytes Content() { return Kind::Content(Size); }

    // Reads from the position to the end, in reads of at most Chunk bytes;
    // checks that no read returns more than asked or nothing before the end.
    static Bytes ReadToEnd(TStream& Stream, int32_t Chunk)
    {
        Bytes all;
        const int64_t end = Stream.Size();
        while (Stream.Position() < end) {
            Bytes buffer(size_t(Chunk), '\0');
            const int32_t n = Stream.Read(buffer.data(), Chunk);
            EXPECT_GT(n, 0) << "a read returned nothing before the end";
            EXPECT_LE(n, Chunk);
            // EXPECT only records the failure and goes on. Without this break, a read that returns
            // 0 would leave the position where it is and the loop would never end.
            if (n <= 0 || n > Chunk)
                break;
            all.append(buffer, 0, size_t(n));
        }
        return all;
    }

    Kind FKind;
};

// The suites by what their cases need of a stream.
template <class Kind>
class ReadableStream : public StreamContract<Kind> {};
// A typed suite ties one type list to one fixture name, so each list needs a class of its own even
// though it adds nothing.
template <class Kind>
class WritableStream : public StreamContract<Kind> {};
template <class Kind>
class ReadOnlyStream : public StreamContract<Kind> {};

// A macro, because a Types list cannot be spliced into another one. It ends without a comma, so
// the user adds one before further kinds.
#define TZTEST_READ_WRITE_KINDS                                                                              \
    MemoryKind, FileKind, FailingWriteKind, FailingSizeKind, CappedKind, ObservedReadKind, ShortReadKind
using AllKinds = ::testing::Types<TZTEST_READ_WRITE_KINDS, GeneratedKind, CheckingKind>;
using ReadableKinds = ::testing::Types<TZTEST_READ_WRITE_KINDS, GeneratedKind>;
using WritableKinds = ::testing::Types<TZTEST_READ_WRITE_KINDS, CheckingKind>;
using ReadOnlyKinds = ::testing::Types<GeneratedKind>;

struct KindNames {
    // Ignoring the index makes suites read StreamContract/Memory instead of StreamContract/0. A
    // kind derived from MemoryKind must declare its own Name, or it would show up as a second
    // Memory.
    template <class Kind>
    static std::string GetName(int)
    {
        return Kind::Name;
    }
};

TYPED_TEST_SUITE(StreamContract, AllKinds, KindNames);
TYPED_TEST_SUITE(ReadableStream, ReadableKinds, KindNames);
TYPED_TEST_SUITE(WritableStream, WritableKinds, KindNames);
TYPED_TEST_SUITE(ReadOnlyStream, ReadOnlyKinds, KindNames);

TYPED_TEST(StreamContract, SeekMovesThePositionFromEachOrigin)
{
    // The fixture is a dependent base inside a typed test, so its members are found only through
    // this->.
    auto stream = this->Make();
    const int64_t size = int64_t(this->Size);
    EXPECT_EQ(stream->Size(), size);
    EXPECT_EQ(stream->Position(), 0);
    EXPECT_EQ(stream->Seek(10, soBeginning), 10);
    EXPECT_EQ(stream->Seek(5, soCurrent), 15);
    EXPECT_EQ(stream->Seek(-4, soCurrent), 11);
    EXPECT_EQ(stream->Seek(-1, soEnd), size - 1);
    EXPECT_EQ(stream->Seek(0, soEnd), size);
    EXPECT_EQ(stream->Position(), size);
    stream->SetPosition(7);
    EXPECT_EQ(stream->Position(), 7);
    EXPECT_EQ(stream->Size(), size) << "seeking changed the size";
}

TYPED_TEST(StreamContract, APositionPastTheEndIsAllowedAndKeepsTheSize)
{
    auto stream = this->Make();
    const int64_t size = int64_t(this->Size);
    EXPECT_EQ(stream->Seek(size + 50, soBeginning), size + 50);
    // Counts from the end and not from the position just set: 300 + 10 is 310, not 360.
    EXPECT_EQ(stream->Seek(10, soEnd), size + 10);
    EXPECT_EQ(stream->Size(), size);
}

TYPED_TEST(StreamContract, APositionBeforeTheStartThrowsAndMovesNothing)
{
    auto stream = this->Make();
    stream->SetPosition(20);
    EXPECT_THROW(stream->Seek(-1, soBeginning), EStreamError);
    // Each of these lands just one byte before the start: 20 - 21 and, on the next line, 300 - 301
    // are both -1.
    EXPECT_THROW(stream->Seek(-21, soCurrent), EStreamError);
    EXPECT_THROW(stream->Seek(-int64_t(this->Size) - 1, soEnd), EStreamError);
    EXPECT_THROW(stream->Seek(INT64_MAX, soCurrent), EStreamError) << "a position that overflows";
    EXPECT_EQ(stream->Position(), 20);
}

TYPED_TEST(ReadableStream, ReadsGiveTheContentAndNothingAtTheEnd)
{
    auto stream = this->Make();
    stream->SetPosition(100);
    // 200 bytes remain, so a stream that fills its reads gives 64, 64, 64 and 8; one that returns
    // less only takes more rounds.
    EXPECT_TRUE(SameBytes(this->Content().substr(100), this->ReadToEnd(*stream, 64)));
    EXPECT_EQ(stream->Position(), int64_t(this->Size));
    char byte;
    EXPECT_EQ(stream->Read(&byte, 1), 0) << "at the end";
    stream->SetPosition(int64_t(this->Size) + 10);
    EXPECT_EQ(stream->Read(&byte, 1), 0) << "past the end";
}

TYPED_TEST(ReadableStream, ReadBufferReadsExactlyOrThrows)
{
    auto stream = this->Make();
    Bytes all(this->Size, '\0');
    stream->ReadBuffer(all.data(), int32_t(all.size()));
    EXPECT_TRUE(SameBytes(this->Content(), all));
    // Three bytes are left at 297, so asking for four must throw instead of returning a short
    // count.
    stream->SetPosition(int64_t(this->Size) - 3);
    char four[4];
    EXPECT_THROW(stream->ReadBuffer(four, 4), EReadError);
}

TYPED_TEST(ReadableStream, CopyFromWithCountZeroCopiesTheWholeSource)
{
    auto source = this->Make();
    // The copy must rewind the source first; starting from 123 it would give only 177 of the 300
    // bytes.
    source->SetPosition(123);
    TMemoryStream dest;
    EXPECT_EQ(dest.CopyFrom(source.get(), 0), int64_t(this->Size));
    EXPECT_EQ(source->Position(), int64_t(this->Size));
    // this->Content() is what the kind should hold, while the bare Content(dest) is the support
    // function that returns a stream's bytes.
    EXPECT_TRUE(SameBytes(this->Content(), Content(dest)));
}

TYPED_TEST(WritableStream, WritesAdvanceAndLengthenOnlyPastTheEnd)
{
    auto stream = this->Make();
    const int64_t size = int64_t(this->Size);
    // Bytes 290 to 339 of the longer content, 50 in all: the first 10 overwrite the old end and
    // the other 40 lengthen the stream to 340.
    const Bytes more = TypeParam::Content(size + 40).substr(size_t(size - 10));  // what follows
    stream->SetPosition(size - 10);
    stream->WriteBuffer(more.data(), int32_t(more.size()));
    EXPECT_EQ(stream->Position(), size + 40);
    EXPECT_EQ(stream->Size(), size + 40);
    // Decided at compile time from the kind's Reads, so CheckingKind is tested only for its
    // position and size.
    if constexpr (TypeParam::Reads) {
        stream->SetPosition(0);
        EXPECT_TRUE(SameBytes(TypeParam::Content(size_t(size) - 10) + more, this->ReadToEnd(*stream, 100)));
    }
}

TYPED_TEST(WritableStream, SetSizeKeepsThePositionUnlessItLiesBeyondTheNewEnd)
{
    auto stream = this->Make();
    stream->SetPosition(50);
    // The new end, 200, still lies beyond position 50, so the position stays; the cut to 20 below
    // is the one that must move it.
    stream->SetSize(200);
    EXPECT_EQ(stream->Size(), 200);
    EXPECT_EQ(stream->Position(), 50);
    stream->SetSize(20);
    EXPECT_EQ(stream->Size(), 20);
    EXPECT_EQ(stream->Position(), 20) << "a position past the new end moves to it";
    stream->SetSize(0);
    EXPECT_EQ(stream->Position(), 0);
}

TYPED_TEST(ReadOnlyStream, RefusesWritesAndSetSizeAndChangesNothing)
{
    auto stream = this->Make();
    // A position other than 0 shows that the refused calls neither advance nor rewind the stream.
    stream->SetPosition(5);
    EXPECT_THROW(stream->WriteBuffer("x", 1), EWriteError);
    EXPECT_THROW(stream->SetSize(10), EWriteError);
    EXPECT_EQ(stream->Position(), 5);
    EXPECT_EQ(stream->Size(), int64_t(this->Size));
}

}  // namespace
}  // namespace tztest

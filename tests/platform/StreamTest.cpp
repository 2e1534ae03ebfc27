// The stream layer's contract, as the codec and its users rely on it:
// sizes and positions, CopyFrom, files, and the platform's error messages.
#include "TestSupport.h"

#include <climits>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "HostSystem.h"

// Lets an allocation too large to have report failure under ASan instead of
// ending the process; the streams turn that into EOutOfMemory.
extern "C" const char* __asan_default_options()
{
    // The ASan runtime finds this function by its exact name, so it needs C linkage and must stay
    // outside the namespaces below. A build without ASan has no caller for it.
    return "allocator_may_return_null=1";
}

namespace tztest {
namespace {

using ::testing::Combine;
using ::testing::TestWithParam;
using ::testing::Values;

// Compared character by character in the error rows below, so a change to the wording in the
// stream layer has to be repeated here.
const std::string OutOfMemory = "Out of memory while expanding memory stream";

// ------------------------------------------------ memory stream: positions

struct MemoryCase {
    // Also becomes the last part of the test's name, so it must be unique in its table and hold
    // only letters, digits or underscores.
    const char* Name;
    // Runs on a newly built, empty stream. Position and size are not reset afterwards, so what Act
    // leaves behind is what the test compares.
    std::function<Bytes(TMemoryStream&)> Act;  // returns what it read, if anything
    Bytes Content;
    int64_t Position;
    Bytes Read;
};

void PrintTo(const MemoryCase& c, std::ostream* os)
{
    *os << c.Name;
}

Bytes ReadUpTo(TStream& Stream, int32_t Count)
{
    // Count must not be negative: the conversion to size_t would turn -1 into an enormous length.
    Bytes buffer(size_t(Count), '\0');
    // Cuts the buffer to the number of bytes really read, so a short read shows up as a shorter
    // string and not as trailing zeros that could pass for data.
    buffer.resize(size_t(Stream.Read(buffer.data(), Count)));
    return buffer;
}

class MemoryStreamTable : public TestWithParam<MemoryCase> {};

TEST_P(MemoryStreamTable, SizePositionContent)
{
    TMemoryStream stream;
    EXPECT_EQ(GetParam().Act(stream), GetParam().Read);
    // Content has to leave the position where it was, because Position is compared only
    // afterwards: ShrinkKeepsEarlierPosition still expects 2 at that point.
    EXPECT_EQ(Content(stream), GetParam().Content);
    EXPECT_EQ(stream.Size(), int64_t(GetParam().Content.size()));
    EXPECT_EQ(stream.Position(), GetParam().Position);
}

// Expected values with zero bytes pass their length, as in Bytes("ab\0\0\0", 5), because the
// constructor without a length stops at the first zero and would give just "ab". Shrinking pulls a
// position past the new end back to it: RegrowAfterShrinkReadsZero goes from 6 to 2, and growing
// to 5 leaves it at 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryStreamTable,
    Values(
        MemoryCase{"NewIsEmpty", [](TMemoryStream&) { return Bytes(); }, "", 0, ""},
        MemoryCase{"WriteAdvances", [](TMemoryStream& s) { return Assign(s, "abcdef"), Bytes(); }, "abcdef",
                   6, ""},
        MemoryCase{
            "ShrinkKeepsEarlierPosition",
            [](TMemoryStream& s) { return Assign(s, "abcdefghij"), s.SetPosition(2), s.SetSize(4), Bytes(); },
            "abcd", 2, ""},
        MemoryCase{"GrowKeepsPositionAndZeroFills",
                   [](TMemoryStream& s) { return Assign(s, "abc"), s.SetPosition(1), s.SetSize(6), Bytes(); },
                   Bytes("abc\0\0\0", 6), 1, ""},
        MemoryCase{"RegrowAfterShrinkReadsZero",
                   [](TMemoryStream& s) { return Assign(s, "abcdef"), s.SetSize(2), s.SetSize(5), Bytes(); },
                   Bytes("ab\0\0\0", 5), 2, ""},
        MemoryCase{"ReadAfterShrinkAndRegrowGivesZeros",
                   [](TMemoryStream& s) {
                       // The shrink to 2 drops "cdef", and growing back to 6 must not bring it to
                       // light again. Reading 5 bytes from position 1 gives "b" and four zeros and
                       // ends at 6.
                       return Assign(s, "abcdef"), s.SetSize(2), s.SetSize(6), s.SetPosition(1),
                              ReadUpTo(s, 5);
                   },
                   Bytes("ab\0\0\0\0", 6), 6, Bytes("b\0\0\0\0", 5)},
        MemoryCase{"WriteAfterShrinkAndRegrowKeepsZerosBefore",
                   [](TMemoryStream& s) {
                       // Bytes 2 and 3 are never written after the shrink, so they must read as
                       // zero and not as the old "cd". The position has to be set to 4 explicitly,
                       // since the shrink moved it to 2.
                       return Assign(s, "abcdef"), s.SetSize(2), s.SetSize(6), s.SetPosition(4),
                              s.WriteBuffer("XY", 2), Bytes();
                   },
                   Bytes("ab\0\0XY", 6), 6, ""},
        MemoryCase{"SetSizeZeroRewinds",
                   [](TMemoryStream& s) { return Assign(s, "abc"), s.SetSize(0), Bytes(); }, "", 0, ""},
        MemoryCase{"WritePastEndZeroFillsGap",
                   [](TMemoryStream& s) { return s.Seek(3, soBeginning), s.WriteBuffer("xy", 2), Bytes(); },
                   Bytes("\0\0\0xy", 5), 5, ""},
        MemoryCase{"WriteInsideOverwrites",
                   [](TMemoryStream& s) {
                       // Two bytes written at 2 end at 4, inside the content, so the size stays 6
                       // and "ef" survives.
                       return Assign(s, "abcdef"), s.SetPosition(2), s.WriteBuffer("XY", 2), Bytes();
                   },
                   "abXYef", 4, ""},
        MemoryCase{"ClearEmpties",
                   [](TMemoryStream& s) {
                       // The memory pointer is turned into text so that the shared comparison with
                       // Read can check it: the row expects "", and a pointer that is still set
                       // makes it "memory kept".
                       Assign(s, "abc");
                       s.Clear();
                       return Bytes(s.Memory() ? "memory kept" : "");
                   },
                   "", 0, ""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ------------------------------------------------- memory stream: errors

struct ErrorCase {
    const char* Name;
    std::function<void(TMemoryStream&)> Act;  // on a stream holding "abc" at position 1
    // A pointer, since a type_info cannot be copied. The objects behind typeid live as long as the
    // program, so the address stays valid.
    const std::type_info* Type;
    std::string Message;  // empty: not checked
    // Stays 1 only where Act fails without moving first. Rows that set a position before failing
    // expect that position here.
    int64_t Position;     // after the failure
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.Name;
}

class MemoryStreamErrors : public TestWithParam<ErrorCase> {};

TEST_P(MemoryStreamErrors, ThrowAndChangeNothing)
{
    TMemoryStream stream;
    Assign(stream, "abc");
    stream.SetPosition(1);
    try {
        GetParam().Act(stream);
        // Records the failure without leaving the test, so the content and position checks below
        // still run.
        ADD_FAILURE() << "nothing was thrown";
    } catch (const Exception& e) {
        // For a reference to a polymorphic class typeid gives the type of the object thrown, so
        // this asks for exactly that class. A class derived from the expected one would fail,
        // though a catch clause would accept it.
        EXPECT_EQ(typeid(e), *GetParam().Type) << e.Message();
        if (!GetParam().Message.empty()) {
            EXPECT_EQ(e.Message(), GetParam().Message);
        }
    }
    // The position may be as far out as INT64_MAX - 1 here, so this also relies on Content going
    // by the size and not by the position.
    EXPECT_EQ(Content(stream), "abc");
    EXPECT_EQ(stream.Position(), GetParam().Position);
}

// SetSize(-1) is expected to give the same class and message as a size too large to have, not an
// error of its own.
INSTANTIATE_TEST_SUITE_P(Cases, MemoryStreamErrors,
                         Values(ErrorCase{"NegativeSize", [](TMemoryStream& s) { s.SetSize(-1); },
                                          &typeid(EOutOfMemory), OutOfMemory, 1},
                                ErrorCase{"SizeBeyondMemory",
                                          [](TMemoryStream& s) { s.SetSize(int64_t(1) << 62); },
                                          &typeid(EOutOfMemory), OutOfMemory, 1},
                                ErrorCase{"WriteFarPastTheEnd",
                                          [](TMemoryStream& s) {
                                              // Moving past the end succeeds and reserves nothing.
                                              // Only the write needs the room, 2^62 + 1 bytes, and
                                              // so the position stays at 2^62 after the failure.
                                              s.SetPosition(int64_t(1) << 62);
                                              s.Write("x", 1);
                                          },
                                          &typeid(EOutOfMemory), OutOfMemory, int64_t(1) << 62},
                                ErrorCase{"WriteAtTheLastPosition",
                                          [](TMemoryStream& s) {
                                              // Three bytes from here would end at INT64_MAX + 2,
                                              // which int64_t cannot hold. The end must be checked
                                              // before it is added up, or it could wrap to a
                                              // negative size.
                                              s.SetPosition(INT64_MAX - 1);
                                              s.Write("xyz", 3);
                                          },
                                          &typeid(EOutOfMemory), OutOfMemory, INT64_MAX - 1},
                                ErrorCase{"CopyMoreThanTheSourcePastTheEnd",
                                          [](TMemoryStream& s) {
                                              // The source holds 10 bytes and 20 are asked for, so
                                              // the copy must fail with a read error. The target
                                              // must still be "abc" at position 5: neither
                                              // zero-filled up to 5 nor grown to 25.
                                              TMemoryStream source;
                                              Assign(source, "0123456789");
                                              s.SetPosition(5);
                                              s.CopyFrom(&source, 20);
                                          },
                                          &typeid(EReadError), "", 5}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Sizes at the end of what a size can say: the largest, half the address
// space and one more, and the sizes whose rounding up to a whole page would
// or would just not pass INT64_MAX. No memory has them: a memory stream
// raises EOutOfMemory and a memory block refuses, each left as it was.
struct HugeSize {
    const char* Name;
    // A function of the page size, which is known only at run time. Unsigned, because two of the
    // rows lie beyond INT64_MAX. Lambdas without captures convert to this plain pointer.
    uint64_t (*Bytes)(uint64_t Page);
};

void PrintTo(const HugeSize& Size, std::ostream* Out)
{
    *Out << Size.Name;
}

class HugeSizes : public TestWithParam<HugeSize> {
protected:
    uint64_t Size() const { return GetParam().Bytes(uint64_t(host::PageSize())); }
};

TEST_P(HugeSizes, NoMemoryHasThem)
{
    const uint64_t bytes = Size();
    const Bytes content = RandomData(300 * 1024, 3);  // in mapped memory
    TMemoryBlock block;
    ASSERT_TRUE(block.Reserve(content.size()));
    std::memcpy(block.Data(), content.data(), content.size());
    // Address and capacity are noted before the refused request, so that a block which moved or
    // changed its size is noticed even if its bytes are equal.
    const uint8_t* data = block.Data();
    const size_t capacity = block.Capacity();
    EXPECT_FALSE(block.Reserve(size_t(bytes)));
    EXPECT_EQ(block.Data(), data);
    EXPECT_EQ(block.Capacity(), capacity);
    EXPECT_EQ(std::memcmp(block.Data(), content.data(), content.size()), 0);

    // With a 64-bit size_t this ends the rows SizeMax and HalfTheAddressSpaceAndOne: the latter is
    // 2^63, one more than INT64_MAX, and would turn negative as an int64_t.
    if (bytes > uint64_t(INT64_MAX))
        return;  // beyond what a stream's size can say
    TMemoryStream stream;
    Assign(stream, content);
    stream.SetPosition(7);
    // Looks at the stream when called, not when defined, so it can be asked after each failure. It
    // demands position 7 as well as equal content.
    const auto kept = [&] { return SameBytes(content, Content(stream)) && stream.Position() == 7; };
    EXPECT_THROW(stream.SetSize(int64_t(bytes)), EOutOfMemory);
    EXPECT_TRUE(kept()) << "after SetSize";
    // One byte written at bytes - 1 ends exactly at bytes, so the write asks for the same size
    // that SetSize was refused.
    stream.SetPosition(int64_t(bytes) - 1);
    EXPECT_THROW(stream.Write("x", 1), EOutOfMemory) << "a write that ends there";
    // The far position was set on purpose and is not part of what must be kept, so it is undone
    // before kept() asks for 7.
    stream.SetPosition(7);
    EXPECT_TRUE(kept()) << "after Write";
}

// With a page of 4096, rounding up as size + 4095 shows the two edges. INT64_MAX - 4096 + 2 comes
// to INT64_MAX + 1, one too many, while INT64_MAX - 4096 + 1 comes to INT64_MAX exactly. For a
// page size that is a power of two, LastWholePage is that second size again, 2^63 - 4096, reached
// by division.
INSTANTIATE_TEST_SUITE_P(
    Edges, HugeSizes,
    Values(
        HugeSize{"Int64Max", [](uint64_t) { return uint64_t(INT64_MAX); }},
        HugeSize{"HalfTheAddressSpace", [](uint64_t) { return uint64_t(SIZE_MAX / 2); }},
        HugeSize{"HalfTheAddressSpaceAndOne", [](uint64_t) { return uint64_t(SIZE_MAX / 2) + 1; }},
        HugeSize{"SizeMax", [](uint64_t) { return uint64_t(SIZE_MAX); }},
        HugeSize{"PageRoundingOverflowsByOne", [](uint64_t Page) { return uint64_t(INT64_MAX) - Page + 2; }},
        HugeSize{"PageRoundingEndsAtInt64Max", [](uint64_t Page) { return uint64_t(INT64_MAX) - Page + 1; }},
        HugeSize{"LastWholePage", [](uint64_t Page) { return uint64_t(INT64_MAX) / Page * Page; }},
        HugeSize{"QuarterTheAddressSpace", [](uint64_t) { return uint64_t(1) << 62; }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// -------------------------------------------------------------- CopyFrom

enum class Kind { Memory, File };

void PrintTo(Kind Which, std::ostream* Out)
{
    *Out << (Which == Kind::Memory ? "Memory" : "File");
}

// A stream of either kind in a temporary directory.
class StreamMaker {
public:
    // The stream comes back positioned after Data, not at its start, so tests that need another
    // position set it themselves.
    std::unique_ptr<TStream> Make(Kind Which, const Bytes& Data)
    {
        std::unique_ptr<TStream> stream;
        if (Which == Kind::Memory)
            stream = std::make_unique<TMemoryStream>();
        else
            stream = std::make_unique<TFileStream>(FDir.File("s" + std::to_string(FCount++)), fmCreate);
        // The count is an int32_t, so Data must stay below 2 GiB.
        stream->WriteBuffer(Data.data(), int32_t(Data.size()));
        return stream;
    }

    static Bytes ContentOf(TStream& Stream)
    {
        // Moves the position and leaves it at the end, so a test has to check positions before it
        // calls this.
        Stream.SetPosition(0);
        Bytes data(size_t(Stream.Size()), '\0');
        Stream.ReadBuffer(data.data(), int32_t(data.size()));
        return data;
    }

private:
    // A member of the fixture, so it outlives the streams: those are locals of the test body and
    // are closed before the directory object is destroyed.
    TempDir FDir;
    int FCount = 0;
};

using CopyParam = std::tuple<Kind, Kind>;  // source, destination

class CopyFromKinds : public TestWithParam<CopyParam> {
protected:
    StreamMaker Streams;
};

TEST_P(CopyFromKinds, CountZeroCopiesWholeSourceFromItsStart)
{
    // 3145745 bytes, 17 more than a whole number of MiB, so a copy that works in round pieces also
    // has to handle a short last one.
    const Bytes data = RandomData(3 * 1048576 + 17);
    auto source = Streams.Make(std::get<0>(GetParam()), data);
    auto dest = Streams.Make(std::get<1>(GetParam()), "XYZ");
    // Count 0 must ignore this position and start from 0. The destination's position does count:
    // "X" stays, "YZ" is overwritten, and the end is 1 + 3145745.
    source->SetPosition(1000);
    dest->SetPosition(1);

    EXPECT_EQ(dest->CopyFrom(source.get(), 0), int64_t(data.size()));
    EXPECT_EQ(source->Position(), int64_t(data.size()));
    EXPECT_EQ(dest->Position(), int64_t(data.size()) + 1);
    EXPECT_TRUE(SameBytes("X" + data, StreamMaker::ContentOf(*dest)));
}

TEST_P(CopyFromKinds, CountCopiesFromCurrentPosition)
{
    auto source = Streams.Make(std::get<0>(GetParam()), "0123456789");
    auto dest = Streams.Make(std::get<1>(GetParam()), "XYZ");
    // Five bytes from 2 are "23456" and leave the source at 7. The destination still stands at 3,
    // after "XYZ", and so ends at 8.
    source->SetPosition(2);
    EXPECT_EQ(dest->CopyFrom(source.get(), 5), 5);
    EXPECT_EQ(source->Position(), 7);
    EXPECT_EQ(dest->Position(), 8);
    EXPECT_EQ(StreamMaker::ContentOf(*dest), "XYZ23456");
}

TEST_P(CopyFromKinds, EmptySourceChangesNothing)
{
    auto source = Streams.Make(std::get<0>(GetParam()), "");
    auto dest = Streams.Make(std::get<1>(GetParam()), "XYZ");
    // Beyond the 3 bytes present. Copying nothing must not fill the gap up to 10 or pull the
    // position back.
    dest->SetPosition(10);
    EXPECT_EQ(dest->CopyFrom(source.get(), 0), 0);
    EXPECT_EQ(dest->Size(), 3);
    EXPECT_EQ(dest->Position(), 10);
}

// Gives the four pairs of source and destination, named in the manner of MemoryToFile.
INSTANTIATE_TEST_SUITE_P(Kinds, CopyFromKinds,
                         Combine(Values(Kind::Memory, Kind::File), Values(Kind::Memory, Kind::File)),
                         [](const auto& Info) {
                             auto name = [](Kind Which) { return Which == Kind::Memory ? "Memory" : "File"; };
                             return std::string(name(std::get<0>(Info.param))) + "To" +
                                    name(std::get<1>(Info.param));
                         });

// ------------------------------------------------- LoadFromFile, SaveToFile

class MemoryStreamFiles : public ::testing::Test {
protected:
    TempDir Dir;
};

TEST_F(MemoryStreamFiles, LoadKeepsPositionWithinNewSize)
{
    const Bytes data = RandomData(200001);
    WriteFile(Dir.File("raw.dat"), data);
    TMemoryStream stream;
    Assign(stream, "old content");
    stream.SetPosition(3);
    stream.LoadFromFile(Dir.File("raw.dat"));
    EXPECT_TRUE(SameBytes(data, Content(stream)));
    EXPECT_EQ(stream.Position(), 3);

    WriteFile(Dir.File("small.dat"), "12345");
    // Valid in the 200001 bytes now loaded but past the 5 that come next, so loading must pull it
    // back to 5. Position 3 above fitted the new size and stayed.
    stream.SetPosition(100);
    stream.LoadFromFile(Dir.File("small.dat"));
    EXPECT_EQ(Content(stream), "12345");
    EXPECT_EQ(stream.Position(), 5);
}

TEST_F(MemoryStreamFiles, LoadOfEmptyFileGivesEmptyStream)
{
    WriteFile(Dir.File("empty.dat"), "");
    TMemoryStream stream;
    // Leaves the position at 11, so the 0 expected below shows that loading an empty file rewinds
    // the stream too.
    Assign(stream, "old content");
    stream.LoadFromFile(Dir.File("empty.dat"));
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Position(), 0);
}

TEST_F(MemoryStreamFiles, SaveWritesWholeContentWhateverThePosition)
{
    const Bytes data = RandomData(150000);
    // Longer than what is saved over it. If saving did not truncate, 250000 old bytes would remain
    // at the end and the comparison would fail.
    WriteFile(Dir.File("out.dat"), RandomData(400000, 9));
    TMemoryStream stream;
    Assign(stream, data);
    stream.SetPosition(1234);
    stream.SaveToFile(Dir.File("out.dat"));
    EXPECT_TRUE(SameBytes(data, ReadFile(Dir.File("out.dat"))));
    EXPECT_EQ(stream.Position(), 1234);

    // Saving nothing must still empty the existing file, not skip the write and leave the 150000
    // bytes.
    TMemoryStream empty;
    empty.SaveToFile(Dir.File("out.dat"));
    EXPECT_EQ(ReadFile(Dir.File("out.dat")), "");
}

// The platform's messages, exactly, naming the file as it was passed.
struct FileErrorCase {
    const char* Name;
    void (*Act)(const std::string& Path);
    const char* Path;  // below the test directory; "." is the directory
    const std::type_info* Type;
    const char* Prefix;
};

void PrintTo(const FileErrorCase& c, std::ostream* os)
{
    *os << c.Name;
}

class FileErrors : public TestWithParam<FileErrorCase> {
protected:
    TempDir Dir;
};

TEST_P(FileErrors, ExactMessageAndNothingLost)
{
    const std::string path = Dir.File(GetParam().Path);
    try {
        GetParam().Act(path);
        ADD_FAILURE() << "nothing was thrown";
    } catch (const Exception& e) {
        EXPECT_EQ(typeid(e), *GetParam().Type) << e.Message();
        // The whole message is the prefix followed by the path just as Act received it, so a
        // normalised or shortened path would fail.
        EXPECT_EQ(e.Message(), GetParam().Prefix + path);
    }
}

void Load(const std::string& Path)
{
    TMemoryStream stream;
    Assign(stream, "kept");
    try {
        // A failed load must leave the old content alone, so the file has to be opened before the
        // stream is cleared or resized.
        stream.LoadFromFile(Path);
    } catch (...) {
        EXPECT_EQ(Content(stream), "kept");
        // Rethrows the same object, not a copy, so the caller can still compare its exact type.
        throw;
    }
}

void Save(const std::string& Path)
{
    TMemoryStream stream;
    Assign(stream, "content");
    stream.SaveToFile(Path);
}

// The mode is a template argument so that Open<fmCreate> has the same signature as Load and Save
// and fits the table's function pointer.
template <TFileMode Mode>
void Open(const std::string& Path)
{
    TFileStream stream(Path, Mode);
}

// On POSIX systems a directory can be opened read-only without an error, so LoadDirectory and
// OpenDirectory need more than the result of the open call to be refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileErrors,
    Values(FileErrorCase{"LoadMissingFile", Load, "missing.dat", &typeid(EFOpenError), "Cannot open file "},
           FileErrorCase{"LoadDirectory", Load, ".", &typeid(EFOpenError), "Cannot open file "},
           FileErrorCase{"SaveInMissingDirectory", Save, "missing/raw.dat", &typeid(EFCreateError),
                         "Cannot create file "},
           FileErrorCase{"SaveOverDirectory", Save, ".", &typeid(EFCreateError), "Cannot create file "},
           FileErrorCase{"OpenMissingForReading", Open<fmOpenRead>, "missing.dat", &typeid(EFOpenError),
                         "Cannot open file "},
           FileErrorCase{"OpenMissingForWriting", Open<fmOpenWrite>, "missing.dat", &typeid(EFOpenError),
                         "Cannot open file "},
           FileErrorCase{"OpenDirectory", Open<fmOpenRead>, ".", &typeid(EFOpenError), "Cannot open file "},
           FileErrorCase{"CreateInMissingDirectory", Open<fmCreate>, "missing/raw.dat",
                         &typeid(EFCreateError), "Cannot create file "},
           FileErrorCase{"CreateOverDirectory", Open<fmCreate>, ".", &typeid(EFCreateError),
                         "Cannot create file "}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(FileErrorNames, RelativeNameAppearsAsPassed)
{
    TMemoryStream stream;
    try {
        // Depends on no such directory existing where the tests run. The name must not be expanded
        // to an absolute path in the message.
        stream.LoadFromFile("no-such-dir-tzlib/raw.dat");
        ADD_FAILURE() << "nothing was thrown";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file no-such-dir-tzlib/raw.dat");
    }
}

// ------------------------------------------------------------ TFileStream

class FileStreamTest : public ::testing::Test {
protected:
    TempDir Dir;
    // Built from Dir, which must therefore be declared before it: members are initialised in order
    // of declaration.
    std::string Path = Dir.File("f.dat");
};

TEST_F(FileStreamTest, WritePastEndZeroFillsGap)
{
    TFileStream stream(Path, fmCreate);
    stream.SetPosition(3);
    stream.WriteBuffer("xy", 2);
    // Reads through the stream that wrote, so fmCreate has to allow reading as well.
    EXPECT_EQ(StreamMaker::ContentOf(stream), Bytes("\0\0\0xy", 5));
}

TEST_F(FileStreamTest, SetSizeTruncatesAndExtends)
{
    TFileStream stream(Path, fmCreate);
    stream.WriteBuffer("abcdefghij", 10);
    stream.SetSize(4);
    EXPECT_EQ(stream.Size(), 4);
    EXPECT_EQ(stream.Position(), 4) << "a position past the new end moves to it";
    stream.SetPosition(1);
    stream.SetSize(7);
    EXPECT_EQ(stream.Position(), 1);
    EXPECT_EQ(StreamMaker::ContentOf(stream), Bytes("abcd\0\0\0", 7));
    // The stream is still open here, so its writes must already be visible to a second reader and
    // not wait in a buffer until it is closed.
    EXPECT_EQ(ReadFile(Path), Bytes("abcd\0\0\0", 7));
}

TEST_F(FileStreamTest, OpenModes)
{
    WriteFile(Path, "0123456789");
    {
        // Each mode gets its own block, so the stream is closed before the file is read back or
        // opened in the next mode.
        TFileStream stream(Path, fmOpenRead);
        EXPECT_EQ(stream.Size(), 10);
        EXPECT_EQ(ReadUpTo(stream, 4), "0123");
        EXPECT_THROW(stream.WriteBuffer("x", 1), EWriteError);
    }
    {
        TFileStream stream(Path, fmOpenWrite);
        // Replaces only the first two bytes; the "23456789" found afterwards shows that
        // fmOpenWrite does not truncate.
        stream.WriteBuffer("ab", 2);
        char byte;
        EXPECT_THROW(stream.Read(&byte, 1), EReadError);
    }
    EXPECT_EQ(ReadFile(Path), "ab23456789");
    {
        TFileStream stream(Path, fmOpenReadWrite);
        // The end is at 10, so the "!" becomes the eleventh byte and nothing is overwritten.
        stream.Seek(0, soEnd);
        stream.WriteBuffer("!", 1);
    }
    EXPECT_EQ(ReadFile(Path), "ab23456789!");
    {
        TFileStream stream(Path, fmCreate);
        EXPECT_EQ(stream.Size(), 0) << "fmCreate truncates";
    }
}

}  // namespace
}  // namespace tztest

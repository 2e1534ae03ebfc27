/*
 * Moves byte strings between memory streams, files and zlib, and builds the inputs that codec
 * tests run on. Generated data depends on size and seed alone, so a failure can be repeated. File,
 * zlib and directory helpers turn failures into std::runtime_error, while the stream overrides
 * check or notify first and then pass the call to TMemoryStream.
 */
#include "TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace tztest {

Bytes Content(TMemoryStream& Stream)
{
    if (Stream.Size() == 0)
        return {};
    return Bytes(static_cast<const char*>(Stream.Memory()), size_t(Stream.Size()));
}

void Assign(TMemoryStream& Stream, const Bytes& Data)
{
    // Clearing first keeps the tail of longer earlier content from surviving. The int32_t cast
    // below limits Data to less than 2 GiB.
    Stream.Clear();
    Stream.WriteBuffer(Data.data(), int32_t(Data.size()));
}

Bytes ReadAll(const std::string& FileName)
{
    std::ifstream in(FileName, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + FileName);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& FileName, const Bytes& Data)
{
    std::ofstream out(FileName, std::ios::binary | std::ios::trunc);
    out.write(Data.data(), std::streamsize(Data.size()));
    // Flushing here brings out buffered write errors, which the destructor would swallow.
    if (!out.flush())
        throw std::runtime_error("cannot write " + FileName);
}

::testing::AssertionResult SameBytes(const Bytes& Expected, const Bytes& Actual)
{
    if (Expected == Actual)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    // If one string is a prefix of the other, the offset is the shorter length: "abc" against
    // "abcd" gives 3.
    while (at < Expected.size() && at < Actual.size() && Expected[at] == Actual[at])
        ++at;
    return ::testing::AssertionFailure() << "expected " << Expected.size() << " bytes, got " << Actual.size()
                                         << "; first difference at offset " << at;
}

Bytes CompressibleData(size_t Size, uint32_t Seed)
{
    static const char* const words[] = {"stream ",  "zlib ", "buffer ",  "step ",     "the ",    "of ",
                                        "message ", "pump ", "level ",   "Adler-32 ", "window ", "1024 ",
                                        "131072 ",  "\n",    "deflate ", "inflate "};
    std::mt19937 random(Seed);
    Bytes data;
    // The longest word has 9 characters, so the loop overshoots Size by at most 8 and never
    // reallocates.
    data.reserve(Size + 16);
    while (data.size() < Size)
        data += words[random() % std::size(words)];
    data.resize(Size);
    return data;
}

Bytes RandomData(size_t Size, uint32_t Seed)
{
    std::mt19937 random(Seed);
    Bytes data(Size, '\0');
    for (char& byte : data)
        byte = char(random());
    return data;
}

Bytes ZlibCompress(const Bytes& Data, int Level)
{
    uLongf length = compressBound(uLong(Data.size()));
    Bytes packed(length, '\0');
    int err = compress2(reinterpret_cast<Bytef*>(packed.data()), &length,
                        reinterpret_cast<const Bytef*>(Data.data()), uLong(Data.size()), Level);
    if (err != Z_OK)
        throw std::runtime_error("compress2 failed");
    // compress2 has replaced the worst-case bound in length with the real packed size.
    packed.resize(length);
    return packed;
}

uint32_t Adler32(const Bytes& Data)
{
    return uint32_t(
        adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(Data.data()), uInt(Data.size())));
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tzlib-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so pattern then holds the real name.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary directory");
    FPath = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
}

int32_t FailingWriteStream::Write(const void* Buffer, int32_t Count)
{
    // A write that would cross the limit is refused whole: with limit 10 and 8 written, 2 more
    // bytes pass but 3 throw and leave the count at 8.
    if (FWritten + Count > FLimit)
        throw SinkFailure("Sink refuses byte " + std::to_string(FLimit));
    FWritten += Count;
    return TMemoryStream::Write(Buffer, Count);
}

void FailingSizeStream::SetSize(int64_t NewSize)
{
    if (FRefuse(NewSize))
        throw EOutOfMemory();
    TMemoryStream::SetSize(NewSize);
}

int32_t ObservedReadStream::Read(void* Buffer, int32_t Count)
{
    FOnRead(++FReads);
    return TMemoryStream::Read(Buffer, Count);
}

}  // namespace tztest

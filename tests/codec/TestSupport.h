// Helpers shared by the codec and stream tests: byte strings in and out of
// memory streams, test data, zlib references, instrumented codec objects,
// throwing streams and scoped temporary state.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "TZLIB.h"

namespace tztest {

// Byte strings are held in std::string: easy to build, slice and compare.
using Bytes = std::string;

Bytes Content(TMemoryStream& Stream);
void Assign(TMemoryStream& Stream, const Bytes& Data);  // leaves the position at the end
Bytes ReadAll(const std::string& FileName);
void WriteFile(const std::string& FileName, const Bytes& Data);

// Equality of two byte strings that reports sizes and the first difference
// instead of printing megabytes.
::testing::AssertionResult SameBytes(const Bytes& Expected, const Bytes& Actual);

// Text-like data that compresses about 3:1, and incompressible data.
Bytes CompressibleData(size_t Size, uint32_t Seed = 1);
Bytes RandomData(size_t Size, uint32_t Seed = 1);

// zlib's own one-shot results, for comparison.
Bytes ZlibCompress(const Bytes& Data, int Level);
uint32_t Adler32(const Bytes& Data);

// Counts what zlib allocates through a record's zalloc/zfree, and can
// refuse one allocation.
struct ZHeap {
    int Live = 0;
    int Total = 0;   // allocations asked for
    int FailAt = 0;  // the one refused, counting from 1; 0: none
};

// A codec object whose zlib record allocates through a ZHeap and whose
// protected state tests can see and set.
template <class Codec>
class Instrumented : public Codec {
public:
    Instrumented()
    {
        this->FZStream->zalloc = &Alloc;
        this->FZStream->zfree = &Free;
        this->FZStream->opaque = &Heap;
    }

    // True once zlib's internal state has been ended (or never begun).
    bool StateEnded() const { return this->FZStream->state == nullptr && Heap.Live == 0; }
    void SetProgressState(int64_t SourceSize, uLong TotalIn)
    {
        this->FSourceSize = SourceSize;
        this->FZStream->total_in = TotalIn;
    }
    int64_t SourceSize() const { return this->FSourceSize; }
    uint8_t* InBuffer() { return this->FInBuffer; }
    uint8_t* OutBuffer() { return this->FOutBuffer; }

    ZHeap Heap;

private:
    static voidpf Alloc(voidpf Opaque, uInt Items, uInt Size);
    static void Free(voidpf Opaque, voidpf Address);
};

using TestCompressor = Instrumented<TZLibCompressionStream>;
using TestDecompressor = Instrumented<TZLibDecompressionStream>;

// Installs a message pump on the calling thread for the scope's lifetime.
class PumpScope {
public:
    explicit PumpScope(std::function<void()> Pump) { SetMessagePump(std::move(Pump)); }
    ~PumpScope() { SetMessagePump({}); }
    PumpScope(const PumpScope&) = delete;
    PumpScope& operator=(const PumpScope&) = delete;
};

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string File(const std::string& Name) const { return (FPath / Name).string(); }
    std::string Path() const { return FPath.string(); }

private:
    std::filesystem::path FPath;
};

// The exception a failing test stream throws: a type the codec cannot know.
class SinkFailure : public EWriteError {
public:
    using EWriteError::EWriteError;
};

// A memory stream whose Write throws SinkFailure once more than Limit bytes
// would have been written in all.
class FailingWriteStream : public TMemoryStream {
public:
    explicit FailingWriteStream(int64_t Limit) : FLimit(Limit) {}
    int32_t Write(const void* Buffer, int32_t Count) override;

private:
    int64_t FLimit;
    int64_t FWritten = 0;
};

// A memory stream whose SetSize throws EOutOfMemory for sizes that Refuse
// picks.
class FailingSizeStream : public TMemoryStream {
public:
    explicit FailingSizeStream(std::function<bool(int64_t)> Refuse) : FRefuse(std::move(Refuse)) {}
    void SetSize(int64_t NewSize) override;

private:
    std::function<bool(int64_t)> FRefuse;
};

// A memory stream that calls OnRead before every Read, with the number of
// the call (1 for the first).
class ObservedReadStream : public TMemoryStream {
public:
    explicit ObservedReadStream(std::function<void(int)> OnRead) : FOnRead(std::move(OnRead)) {}
    int32_t Read(void* Buffer, int32_t Count) override;

private:
    std::function<void(int)> FOnRead;
    int FReads = 0;
};

// --------------------------------------------------------------- details

template <class Codec>
voidpf Instrumented<Codec>::Alloc(voidpf Opaque, uInt Items, uInt Size)
{
    auto* heap = static_cast<ZHeap*>(Opaque);
    if (++heap->Total == heap->FailAt)
        return Z_NULL;
    ++heap->Live;
    return ::operator new(size_t(Items) * Size);
}

template <class Codec>
void Instrumented<Codec>::Free(voidpf Opaque, voidpf Address)
{
    --static_cast<ZHeap*>(Opaque)->Live;
    ::operator delete(Address);
}

}  // namespace tztest

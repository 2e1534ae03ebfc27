// Deterministic test data of any size, and streams that produce or check it
// without holding it in memory.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Classes.h"

namespace tztest {

// Endless deterministic data: the same bytes at the same offsets every time.
class GeneratedData {
public:
    virtual ~GeneratedData() = default;

    // Copies Count bytes starting at Offset into Buffer.
    virtual void Copy(uint64_t Offset, uint8_t* Buffer, size_t Count) const = 0;
    // True when the Count bytes of Buffer equal those starting at Offset.
    virtual bool Matches(uint64_t Offset, const uint8_t* Buffer, size_t Count) const;

    // The first Count bytes.
    std::vector<uint8_t> Bytes(size_t Count) const;
};

// Pseudo-text (words of a Zipf-like vocabulary, punctuation, line breaks)
// that compresses about like English prose. It repeats with a period of
// several MiB, far beyond deflate's 32 KiB window, so zlib sees the same
// kind of input at every size.
class GeneratedText : public GeneratedData {
public:
    static const GeneratedText& Instance();

    void Copy(uint64_t Offset, uint8_t* Buffer, size_t Count) const override;
    bool Matches(uint64_t Offset, const uint8_t* Buffer, size_t Count) const override;

private:
    GeneratedText();
    std::vector<uint8_t> FBlock;
};

// 1 KiB pages, each a copy of one of eight random tables with the page
// number in its first 8 bytes. Every run of eight pages holds each table
// once, in an order picked pseudo-randomly, so every table recurs well
// inside zlib's window: the data compresses to a small fraction even at
// level 1 (for runs of many GiB), and a page out of place does not go
// unnoticed.
class RecurringPages : public GeneratedData {
public:
    static const RecurringPages& Instance();

    void Copy(uint64_t Offset, uint8_t* Buffer, size_t Count) const override;

private:
    static constexpr int64_t PageSize = 1024;
    static constexpr int Tables = 8;

    RecurringPages();
    static int TableOf(int64_t Page);

    std::array<std::array<uint8_t, PageSize>, Tables> FTables;
};

// Writes Size bytes of generated text to FileName.
void WriteGeneratedFile(const std::string& FileName, uint64_t Size);

// A read-only stream of the first Size bytes of Data.
class TGeneratedStream : public TStream {
public:
    explicit TGeneratedStream(int64_t Size, const GeneratedData& Data = GeneratedText::Instance())
        : FData(Data), FSize(Size)
    {}

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    int64_t Size() override { return FSize; }

private:
    const GeneratedData& FData;
    int64_t FSize;
    int64_t FPosition = 0;
};

// A write-only stream that compares everything written with Data at the
// same offset and keeps nothing. Mismatched() tells whether any
// byte differed or came out of order (each offset must be written once, in
// order); the size follows SetSize and writes like a real stream's.
class TCheckingStream : public TStream {
public:
    explicit TCheckingStream(const GeneratedData& Data = GeneratedText::Instance()) : FData(Data) {}

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    int64_t Size() override { return FSize; }

    bool Mismatched() const { return FFirstMismatch >= 0; }
    // The offset of the first write that differed or came out of order; -1
    // while none has.
    int64_t FirstMismatch() const { return FFirstMismatch; }
    // Bytes written and checked, counting each offset once at most.
    int64_t Checked() const { return FChecked; }

private:
    const GeneratedData& FData;
    int64_t FSize = 0;
    int64_t FPosition = 0;
    int64_t FChecked = 0;
    int64_t FFirstMismatch = -1;
};

}  // namespace tztest

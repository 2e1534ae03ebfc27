// Deterministic test data of any size, and streams that produce or check it
// without holding it in memory.
//
// The data is pseudo-text (words of a Zipf-like vocabulary, punctuation,
// line breaks) that compresses about like English prose. It repeats with a
// period of several MiB, far beyond deflate's 32 KiB window, so zlib sees
// the same kind of input at every size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Classes.h"

// Byte At(i) of the endless generated text.
class GeneratedText {
public:
    static const GeneratedText& Instance();

    uint8_t At(uint64_t Offset) const { return FBlock[Offset % FBlock.size()]; }
    // Copies Count bytes starting at Offset into Buffer.
    void Copy(uint64_t Offset, uint8_t* Buffer, size_t Count) const;
    // True when the Count bytes of Buffer equal those starting at Offset.
    bool Matches(uint64_t Offset, const uint8_t* Buffer, size_t Count) const;

    std::vector<uint8_t> Bytes(size_t Count) const;

private:
    GeneratedText();
    std::vector<uint8_t> FBlock;
};

// Pseudo-random bytes that do not compress.
std::vector<uint8_t> RandomBytes(size_t Count, uint64_t Seed);

// Writes Size bytes of generated text to FileName.
void WriteGeneratedFile(const std::string& FileName, uint64_t Size);

// A read-only stream of Size bytes of generated text.
class TGeneratedStream : public TStream {
public:
    explicit TGeneratedStream(int64_t Size) : FSize(Size) {}

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    int64_t Size() override { return FSize; }

private:
    int64_t FSize;
    int64_t FPosition = 0;
};

// A write-only stream that compares everything written with the generated
// text at the same offset and keeps nothing. Mismatched() tells whether any
// byte differed; the size follows SetSize and writes like a real stream's.
class TCheckingStream : public TStream {
public:
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    int64_t Size() override { return FSize; }

    bool Mismatched() const { return FMismatched; }
    // Bytes written and checked, counting each offset once at most.
    int64_t Checked() const { return FChecked; }

private:
    int64_t FSize = 0;
    int64_t FPosition = 0;
    int64_t FChecked = 0;
    bool FMismatched = false;
};

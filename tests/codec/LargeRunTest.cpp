// A run past 4 GiB: the source is generated on the fly and the restored
// bytes are checked as they are written, so nothing that size is held.
#include "TestSupport.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

namespace tztest {
namespace {

constexpr int64_t DataSize = (int64_t(4) << 30) + 12345;

// The data: 1 KiB pages, each a copy of one of eight random tables, with
// the page number in its first 8 bytes. Every run of eight pages holds each
// table once, in an order picked pseudo-randomly, so every table recurs
// well inside zlib's window: the data compresses well, and a page out of
// place does not go unnoticed.
class Pattern {
public:
    static constexpr int64_t PageSize = 1024;
    static constexpr int Tables = 8;

    Pattern()
    {
        std::mt19937 random(2026);
        for (auto& table : FTables)
            for (char& byte : table)
                byte = char(random());
    }

    void Fill(int64_t Offset, char* Out, int64_t Count) const
    {
        while (Count > 0) {
            const int64_t page = Offset / PageSize;
            const int64_t within = Offset % PageSize;
            const int64_t n = std::min(Count, PageSize - within);
            std::array<char, PageSize> head;
            const char* source = FTables[TableOf(page)].data();
            if (within < 8) {
                std::memcpy(head.data(), source, PageSize);
                std::memcpy(head.data(), &page, 8);
                source = head.data();
            }
            std::memcpy(Out, source + within, size_t(n));
            Offset += n;
            Out += n;
            Count -= n;
        }
    }

private:
    static uint64_t Mix(uint64_t X)
    {
        X = (X ^ (X >> 30)) * 0xBF58476D1CE4E5B9u;
        X = (X ^ (X >> 27)) * 0x94D049BB133111EBu;
        return X ^ (X >> 31);
    }

    // Position of the page within a shuffle of its group of eight.
    static int TableOf(int64_t Page)
    {
        std::array<int, Tables> order{0, 1, 2, 3, 4, 5, 6, 7};
        uint64_t bits = Mix(uint64_t(Page / Tables));
        for (int i = Tables - 1; i > 0; --i, bits >>= 4)
            std::swap(order[size_t(i)], order[bits % uint64_t(i + 1)]);
        return order[size_t(Page % Tables)];
    }

    std::array<std::array<char, PageSize>, Tables> FTables;
};

const Pattern& TheData()
{
    static const Pattern pattern;
    return pattern;
}

// Position bookkeeping shared by the two test streams.
class SeekableStream : public TStream {
public:
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override
    {
        const int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPosition : Size();
        if (base + Offset < 0)
            throw EStreamError("Invalid stream position");
        FPosition = base + Offset;
        return FPosition;
    }

protected:
    int64_t FPosition = 0;
};

// DataSize bytes of the pattern; read only.
class GeneratedSource : public SeekableStream {
public:
    int32_t Read(void* Buffer, int32_t Count) override
    {
        const int64_t n = std::clamp<int64_t>(DataSize - FPosition, 0, Count);
        TheData().Fill(FPosition, static_cast<char*>(Buffer), n);
        FPosition += n;
        return int32_t(n);
    }
    int32_t Write(const void*, int32_t) override { throw EWriteError("generated source is read only"); }
    void SetSize(int64_t) override { throw EWriteError("generated source is read only"); }
    int64_t Size() override { return DataSize; }
};

// Compares every byte written with the pattern and keeps only counts. The
// bytes must arrive in order, each once.
class CheckingSink : public SeekableStream {
public:
    int32_t Read(void*, int32_t) override { throw EReadError("checking sink keeps no data"); }

    int32_t Write(const void* Buffer, int32_t Count) override
    {
        if (FPosition != FChecked)
            FInOrder = false;
        FExpected.resize(size_t(Count));
        TheData().Fill(FPosition, FExpected.data(), Count);
        if (FFirstMismatch < 0 && std::memcmp(Buffer, FExpected.data(), size_t(Count)) != 0)
            FFirstMismatch = FPosition;
        FPosition += Count;
        FChecked = FPosition;
        FSize = std::max(FSize, FPosition);
        return Count;
    }

    void SetSize(int64_t NewSize) override
    {
        FSize = NewSize;
        FPosition = std::min(FPosition, NewSize);
    }
    int64_t Size() override { return FSize; }

    int64_t Checked() const { return FChecked; }
    int64_t FirstMismatch() const { return FFirstMismatch; }
    bool InOrder() const { return FInOrder; }

private:
    int64_t FSize = 0;
    int64_t FChecked = 0;
    int64_t FFirstMismatch = -1;
    bool FInOrder = true;
    Bytes FExpected;
};

// Samples GetProgress from the pump every so many steps.
template <class Codec>
class ProgressProbe {
public:
    explicit ProgressProbe(Codec& Run)
        : FPump([this, &Run] {
              if (FSteps++ % 4096 == 0)
                  Seen.push_back(Run.GetProgress());
          })
    {}

    void ExpectRoseToHundred(int Final) const
    {
        ASSERT_GT(Seen.size(), 100u);
        EXPECT_EQ(Seen.front(), 0);
        EXPECT_TRUE(std::is_sorted(Seen.begin(), Seen.end()));
        EXPECT_GE(Seen.back(), 95);
        EXPECT_EQ(Final, 100);
    }

    std::vector<int> Seen;

private:
    int64_t FSteps = 0;
    PumpScope FPump;
};

TEST(PastFourGiB, CompressAndDecompressThroughGeneratedStreams)
{
    GeneratedSource source;
    TMemoryStream packed;
    TZLibCompressionStream compressor;
    {
        ProgressProbe<TZLibCompressionStream> probe(compressor);
        ASSERT_EQ(compressor.Compress(&source, &packed, 1), 0);
        probe.ExpectRoseToHundred(compressor.GetProgress());
    }
    EXPECT_EQ(source.Position(), 0);
    EXPECT_EQ(packed.Position(), 0);
    RecordProperty("PackedBytes", std::to_string(packed.Size()));

    CheckingSink restored;
    TZLibDecompressionStream decompressor;
    {
        ProgressProbe<TZLibDecompressionStream> probe(decompressor);
        ASSERT_EQ(decompressor.Decompress(&packed, &restored), 0);
        probe.ExpectRoseToHundred(decompressor.GetProgress());
    }
    EXPECT_EQ(restored.Size(), DataSize);
    EXPECT_EQ(restored.Checked(), DataSize);
    EXPECT_EQ(restored.FirstMismatch(), -1);
    EXPECT_TRUE(restored.InOrder());
    EXPECT_EQ(restored.Position(), 0);
    EXPECT_EQ(packed.Position(), 0);
}

}  // namespace
}  // namespace tztest

// A large memory stream near the end of the address space: when doubling
// its block cannot be had, it grows by exactly what is asked; when even that
// cannot be had, it raises EOutOfMemory and keeps its content.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

using namespace tztest;

constexpr int64_t MiB = int64_t(1) << 20;

// Marks at the first and last byte of the first Size bytes.
void Mark(TMemoryStream& Stream, int64_t Size)
{
    Stream.SetPosition(0);
    Stream.WriteBuffer("<", 1);
    Stream.SetPosition(Size - 1);
    Stream.WriteBuffer(">", 1);
}

std::string ByteAt(TMemoryStream& Stream, int64_t Offset)
{
    char byte = '?';
    Stream.SetPosition(Offset);
    Stream.ReadBuffer(&byte, 1);
    return std::string(1, byte);
}

TEST(GrowthLimit, LargeStreamGrowsByWhatIsAskedWhenItsDoubleCannotBeHad)
{
#ifdef TZLIB_UNDER_ASAN
    GTEST_SKIP() << "an address-space limit does not mix with ASan's shadow memory";
#endif
    std::string verdict = RunInChild([]() -> std::string {
        const int64_t size = 128 * MiB;
        TMemoryStream stream;
        stream.SetSize(size);  // untouched pages: no memory behind them yet
        Mark(stream, size);
        if (!LimitAddressSpace(64 * MiB))
            return "cannot limit the address space";
        stream.SetSize(size + 10);
        if (stream.Size() != size + 10)
            return "did not grow";
        if (ByteAt(stream, 0) != "<" || ByteAt(stream, size - 1) != ">" ||
            ByteAt(stream, size + 9) != std::string(1, '\0'))
            return "content lost in the exact growth";
        try {
            stream.SetSize(size + 256 * MiB);
            return "grew beyond the limit";
        } catch (const EOutOfMemory&) {
        }
        if (stream.Size() != size + 10 || ByteAt(stream, 0) != "<" || ByteAt(stream, size - 1) != ">")
            return "content lost in the refused growth";
        return {};
    });
    EXPECT_EQ(verdict, "");
}

}  // namespace

/*
 * Copies whole byte strings into and out of a memory stream and compares two of them, reporting
 * the sizes and where they part.
 */
#include "Bytes.h"

namespace tztest {

Bytes Content(TMemoryStream& Stream)
{
    if (Stream.Size() == 0)
        return {};
    return Bytes(static_cast<const char*>(Stream.Memory()), size_t(Stream.Size()));
}

void Assign(TMemoryStream& Stream, const Bytes& Data)
{
    Stream.Clear();
    Stream.WriteBuffer(Data.data(), int32_t(Data.size()));
}

::testing::AssertionResult SameBytes(const Bytes& Expected, const Bytes& Actual)
{
    if (Expected == Actual)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    // When one string is a prefix of the other, the offset is the shorter length: "abc" against
    // "abcd" reports 3.
    while (at < Expected.size() && at < Actual.size() && Expected[at] == Actual[at])
        ++at;
    return ::testing::AssertionFailure() << "expected " << Expected.size() << " bytes, got " << Actual.size()
                                         << "; first difference at offset " << at;
}

}  // namespace tztest

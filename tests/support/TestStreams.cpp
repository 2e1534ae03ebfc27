/*
 * Overrides single TMemoryStream calls to refuse, report or shorten a request before it goes on to
 * the base class, which holds the bytes.
 */
#include "TestStreams.h"

namespace tztest {

int32_t FailingWriteStream::Write(const void* Buffer, int32_t Count)
{
    // Checked before anything is stored, so a refused write changes neither the count nor the
    // stream.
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

int32_t CappedStream::Write(const void* Buffer, int32_t Count)
{
    if (Position() + Count > FCap)
        throw EOutOfMemory();
    return TMemoryStream::Write(Buffer, Count);
}

void CappedStream::SetSize(int64_t NewSize)
{
    if (NewSize > FCap)
        throw EOutOfMemory();
    TMemoryStream::SetSize(NewSize);
}

int32_t ObservedReadStream::Read(void* Buffer, int32_t Count)
{
    FOnRead(++FReads);
    return TMemoryStream::Read(Buffer, Count);
}

int32_t ShortReadStream::Read(void* Buffer, int32_t Count)
{
    if (!FSizes.empty()) {
        // The cast keeps a char of 0x80 or more from turning negative, so the cap runs from 1 to
        // 256.
        int32_t cap = 1 + uint8_t(FSizes[FReads++ % FSizes.size()]);
        Count = Count < cap ? Count : cap;
    }
    return TMemoryStream::Read(Buffer, Count);
}

}  // namespace tztest

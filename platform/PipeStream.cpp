/*
 * Passes bytes in sequence through an owned descriptor that need not support seeking. FPassed
 * counts the bytes read and written together and serves as both position and size, so Seek and
 * SetSize accept only requests that leave it unchanged.
 */
#include "StreamSupport.h"
#include "System.h"

TPipeStream::TPipeStream(int Handle, const std::string& Name) : FName(Name), FHandle(Handle)
{
    if (FHandle >= 0 && tzsys::IsStreamable(FHandle)) {
        tzsys::WidenPipe(FHandle);
        return;
    }
    if (FHandle >= 0)
        tzsys::CloseFile(FHandle);
    throw EFOpenError(Name);
}

TPipeStream::~TPipeStream()
{
    tzsys::CloseFile(FHandle);
}

int32_t TPipeStream::Read(void* Buffer, int32_t Count)
{
    if (Count <= 0)
        return 0;
    // May give fewer bytes than Count; only 0 marks the end.
    int64_t n = tzsys::ReadAvailable(FHandle, Buffer, Count);
    if (n < 0)
        throw EReadError(tzstream::FileFailure("read", FName));
    FPassed += n;
    return static_cast<int32_t>(n);
}

int32_t TPipeStream::Write(const void* Buffer, int32_t Count)
{
    if (Count <= 0)
        return 0;
    if (!tzsys::WriteInterruptibly(FHandle, Buffer, Count))
        throw EWriteError(tzstream::FileFailure("write", FName));
    FPassed += Count;
    return Count;
}

int64_t TPipeStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    // After 10 bytes, Seek(0, soCurrent) and Seek(10, soBeginning) both return 10, while Seek(0,
    // soBeginning) throws.
    if (SeekTarget(Offset, Origin, FPassed, FPassed) != FPassed)
        throw EStreamError("Cannot seek in " + FName + ": it is read or written in sequence only");
    return FPassed;
}

void TPipeStream::SetSize(int64_t NewSize)
{
    if (NewSize != FPassed)
        throw EStreamError("Cannot resize " + FName + ": it is read or written in sequence only");
}

/*
 * Carries stream reads, writes and seeks to a regular file through one descriptor, which the
 * object owns until its destructor closes it. The system keeps the position, so no offset is
 * cached here. Both constructors end with an open descriptor or throw, and failures of later
 * operations become stream errors whose reason comes from LastError().
 */
#include "StreamSupport.h"
#include "System.h"

std::string tzstream::FileFailure(const char* Action, const std::string& FileName)
{
    return std::string("Cannot ") + Action + " file " + FileName + ": " + tzsys::LastError();
}

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode) : FFileName(FileName)
{
    using tzsys::FileAccess;
    // Indexed by the numeric value of Mode, so the entries must stay in the order of TFileMode.
    static const FileAccess access[] = {FileAccess::Read, FileAccess::Write, FileAccess::ReadWrite,
                                        FileAccess::ReadWrite};
    FHandle = tzsys::OpenRegularFile(FileName, access[Mode], Mode == fmCreate);
    if (FHandle < 0) {
        if (Mode == fmCreate)
            throw EFCreateError(FileName);
        throw EFOpenError(FileName);
    }
}

TFileStream::TFileStream(int Handle, const std::string& FileName) : FFileName(FileName), FHandle(Handle)
{
    if (FHandle >= 0 && tzsys::IsRegularFile(FHandle))
        return;
    // The destructor does not run after a throwing constructor, so a refused descriptor is closed
    // here.
    if (FHandle >= 0)
        tzsys::CloseFile(FHandle);
    throw EFOpenError(FileName);
}

TFileStream::~TFileStream()
{
    tzsys::CloseFile(FHandle);
}

int32_t TFileStream::Read(void* Buffer, int32_t Count)
{
    if (Count <= 0)
        return 0;
    int64_t n = tzsys::ReadFully(FHandle, Buffer, Count);
    if (n < 0)
        throw EReadError(tzstream::FileFailure("read", FFileName));
    return static_cast<int32_t>(n);
}

int32_t TFileStream::Write(const void* Buffer, int32_t Count)
{
    if (Count <= 0)
        return 0;
    if (!tzsys::WriteFully(FHandle, Buffer, Count))
        throw EWriteError(tzstream::FileFailure("write", FFileName));
    return Count;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    int64_t current = Origin == soCurrent ? tzsys::FileOffset(FHandle) : 0;
    int64_t size = Origin == soEnd ? Size() : 0;
    int64_t target = SeekTarget(Offset, Origin, current, size);
    if (!tzsys::SetFileOffset(FHandle, target))
        throw EStreamError(tzstream::FileFailure("seek in", FFileName));
    return target;
}

void TFileStream::SetSize(int64_t NewSize)
{
    if (!tzsys::SetFileSize(FHandle, NewSize))
        throw EWriteError(tzstream::FileFailure("resize", FFileName));
    // Resizing leaves the offset alone: after a cut to 40 bytes, an offset of 70 moves back to 40.
    if (tzsys::FileOffset(FHandle) > NewSize)
        tzsys::SetFileOffset(FHandle, NewSize);
}

// Asks the system directly: the inherited Size() seeks to soEnd, for which Seek calls Size()
// again, without end.
int64_t TFileStream::Size()
{
    int64_t size = tzsys::FileSize(FHandle);
    if (size < 0)
        throw EReadError(tzstream::FileFailure("read", FFileName));
    return size;
}

// The system calls under the streams and the codec's threaded runs: files,
// memory pages, and the threads' waits, priority and CPUs. Internal to the
// library and not installed; each system has its implementation in a
// folder of its own (posix/System.cpp, windows/System.cpp), and the streams
// and the codec call nothing else of the system.
//
// A file is named by an int descriptor, the kind TFileStream holds. A call
// that fails says so by its result; LastError() then gives the reason, and
// must be asked before any other call of this header.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace tzsys {

// The text of the reason the last failed call of this header gave, such as
// "No such file or directory".
std::string LastError();

// --------------------------------------------------------------- files

enum class FileAccess { Read, Write, ReadWrite };

// Opens FileName (symlinks followed) for Access, only if it is a regular
// file; -1 otherwise. The open never waits: a FIFO without a writer, a
// device or a terminal is refused at once, untouched. With Create the file
// is made where it is missing and emptied where it exists, the latter only
// once it is known to be regular.
int OpenRegularFile(const std::string& FileName, FileAccess Access, bool Create);

// Whether File is an open descriptor of a regular file.
bool IsRegularFile(int File);

// Reads from the file's offset until Count bytes are in or the file ends;
// the count read, or -1.
int64_t ReadFully(int File, void* Buffer, int64_t Count);

// Writes all Count bytes at the file's offset; false when they cannot all
// be written (a disk that takes nothing more counts as full).
bool WriteFully(int File, const void* Buffer, int64_t Count);

// The file's offset, or -1.
int64_t FileOffset(int File);

// Moves the file's offset to Offset bytes from the start; false on failure.
bool SetFileOffset(int File, int64_t Offset);

// Lengthens (with zeros) or shortens the file to Size bytes; the offset
// stays. False on failure, a negative Size included.
bool SetFileSize(int File, int64_t Size);

// The file's size in bytes, or -1.
int64_t FileSize(int File);

// Closes File; false when closing reports a failure, File being closed all
// the same.
bool CloseFile(int File);

// Whether File is an open descriptor that can be read or written in
// sequence: anything but a directory.
bool IsStreamable(int File);

// Gives a pipe a larger buffer where the system allows it; anything else
// is left as it is.
void WidenPipe(int File);

// One read(2) of up to Count bytes, which waits until some are there: the
// count read, 0 at the end, or -1. A signal whose handler was installed
// without SA_RESTART ends the wait as a failure (EINTR), so that a program
// can stop a read that would wait for ever.
int64_t ReadAvailable(int File, void* Buffer, int64_t Count);

// Writes all Count bytes, waiting while the reader is slow; false when they
// cannot all be written, also when a signal handled without SA_RESTART
// ends a wait, or the reader has gone (EPIPE, where SIGPIPE is ignored).
bool WriteInterruptibly(int File, const void* Buffer, int64_t Count);

// Owns a descriptor (-1: none) and closes it when it goes. Close() is for
// the owner that must know whether closing worked, after writing.
class OwnedFile {
public:
    explicit OwnedFile(int File) : FFile(File) {}
    ~OwnedFile()
    {
        if (FFile >= 0)
            CloseFile(FFile);
    }
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;

    int Get() const { return FFile; }
    bool Valid() const { return FFile >= 0; }
    bool Close() { return CloseFile(std::exchange(FFile, -1)); }

private:
    int FFile;
};

// ------------------------------------------------------ memory pages

// The size of a page, which MapPages and GrowPages count in.
size_t PageSize();

// Bytes of memory, a whole number of pages, apart from the heap; null when
// they cannot be had.
void* MapPages(size_t Bytes);

// Gives Pages, OldBytes long from MapPages or GrowPages, NewBytes >
// OldBytes, the content kept, at the same or another address, which is
// returned; null when the memory cannot be had, Pages then unchanged. The
// content is not copied on Linux (mremap); on Windows only where the block
// has to move out of address space that something else holds.
void* GrowPages(void* Pages, size_t OldBytes, size_t NewBytes);

// Gives back Pages, Bytes long.
void UnmapPages(void* Pages, size_t Bytes);

// The content of Pages, Bytes long, is no longer needed: the system may take
// the pages back until they are written again, and what they hold is
// unspecified until then. They stay usable.
void DiscardPages(void* Pages, size_t Bytes);

// ----------------------------------------------------------- threads

// Sleeps while Word holds Seen, until WakeWaiters(Word) is called, or, with
// Limit, at most about Limit (under a millisecond is kept to). It may also
// return for no reason, so the caller checks its condition again; a change
// of Word between the caller's reading of Seen and the sleep is never
// missed.
void WaitForChange(const std::atomic<uint32_t>& Word, uint32_t Seen);
void WaitForChange(const std::atomic<uint32_t>& Word, uint32_t Seen, std::chrono::microseconds Limit);

// Wakes Count (or, with AllWaiters, every one) of the threads in
// WaitForChange on Word, whose value the caller has just changed.
constexpr int AllWaiters = 0x7fffffff;
void WakeWaiters(std::atomic<uint32_t>& Word, int Count);

// A thread started by StartThread, to be joined once by JoinThread.
using ThreadId = uintptr_t;

// Starts Entry(Argument) on a new thread of the default stack size; false,
// with Thread untouched, when the system has no thread to give. Entry must
// not let an exception out.
bool StartThread(void (*Entry)(void*) noexcept, void* Argument, ThreadId& Thread);

// Waits for Thread to end and releases what the system held for it.
void JoinThread(ThreadId Thread);

// Lowers the calling thread's scheduling priority a step below that of the
// threads that run at the normal one; silently does nothing where that is
// not allowed.
void LowerThreadPriority();

// The number of CPUs the process may run on, at least 1.
int AvailableCpus();

}  // namespace tzsys

// System.h on Linux: POSIX files, anonymous mappings that mremap grows,
// futexes, and the thread's niceness.
#include "System.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <pthread.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace tzsys {

namespace {

// Largest single transfer handed to read(2) or write(2).
constexpr int64_t MaxTransfer = int64_t(1) << 30;

// Calls Transfer (read(2) or write(2)) until Count bytes are moved or it
// moves none (the end of a file read); returns the count moved, or -1 with
// errno set. An interrupted call is retried.
template <class Byte, class System>
int64_t TransferFully(int File, Byte* Buffer, int64_t Count, System Transfer, bool Retry = true)
{
    int64_t done = 0;
    while (done < Count) {
        ssize_t n = Transfer(File, Buffer + done, size_t(std::min(Count - done, MaxTransfer)));
        if (n < 0 && errno == EINTR && Retry)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// Niceness added to the workers. A third of the weight of the pump thread
// is enough for the scheduler to give it a CPU the moment it wakes (its
// deadline comes well before a worker's), while the workers keep a fair
// part of a machine that other programs load too; more costs them there
// without helping the pump thread.
constexpr int LoweredNiceness = 5;

long Futex(const std::atomic<uint32_t>& Word, int Operation, uint32_t Value, const timespec* Limit)
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free);
    auto* word = const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(&Word));
    return syscall(SYS_futex, word, Operation, Value, Limit, nullptr, 0);
}

}  // namespace

std::string LastError()
{
    return std::strerror(errno);
}

int OpenRegularFile(const std::string& FileName, FileAccess Access, bool Create)
{
    static const int access[] = {O_RDONLY, O_WRONLY, O_RDWR};
    // O_NONBLOCK keeps a FIFO without a writer from blocking for ever, and
    // O_NOCTTY keeps a terminal from becoming the controlling one. Create's
    // O_TRUNC would empty whatever the name is, so the file is emptied only
    // once it is known to be regular.
    int flags = access[int(Access)] | (Create ? O_CREAT : 0) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(FileName.c_str(), flags, 0666);
    if (fd < 0)
        return -1;
    if (!IsRegularFile(fd) || (Create && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return -1;
    }
    // Regular files ignore O_NONBLOCK, but a descriptor passed on should not
    // carry it.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool IsRegularFile(int File)
{
    struct stat st;
    return ::fstat(File, &st) == 0 && S_ISREG(st.st_mode);
}

int64_t ReadFully(int File, void* Buffer, int64_t Count)
{
    return TransferFully(File, static_cast<char*>(Buffer), Count, ::read);
}

bool WriteFully(int File, const void* Buffer, int64_t Count)
{
    int64_t done = TransferFully(File, static_cast<const char*>(Buffer), Count, ::write);
    if (done >= 0 && done < Count)
        errno = ENOSPC;
    return done == Count;
}

bool IsStreamable(int File)
{
    struct stat st;
    return ::fstat(File, &st) == 0 && !S_ISDIR(st.st_mode);
}

void WidenPipe(int File)
{
    // Best effort: a pipe that holds more lets each read and write move
    // more at once, with fewer switches between the two processes.
    struct stat st;
    if (::fstat(File, &st) == 0 && S_ISFIFO(st.st_mode))
        (void)::fcntl(File, F_SETPIPE_SZ, 1 << 20);
}

int64_t ReadAvailable(int File, void* Buffer, int64_t Count)
{
    return ::read(File, Buffer, size_t(std::min(Count, MaxTransfer)));
}

bool WriteInterruptibly(int File, const void* Buffer, int64_t Count)
{
    return TransferFully(File, static_cast<const char*>(Buffer), Count, ::write, false) == Count;
}

int64_t FileOffset(int File)
{
    return ::lseek(File, 0, SEEK_CUR);
}

bool SetFileOffset(int File, int64_t Offset)
{
    return ::lseek(File, Offset, SEEK_SET) >= 0;
}

bool SetFileSize(int File, int64_t Size)
{
    if (Size < 0) {
        errno = EINVAL;
        return false;
    }
    return ::ftruncate(File, Size) == 0;
}

int64_t FileSize(int File)
{
    struct stat st;
    return ::fstat(File, &st) == 0 ? int64_t(st.st_size) : -1;
}

bool CloseFile(int File)
{
    return ::close(File) == 0;
}

size_t PageSize()
{
    static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    return page;
}

void* MapPages(size_t Bytes)
{
    void* pages = ::mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return pages == MAP_FAILED ? nullptr : pages;
}

void* GrowPages(void* Pages, size_t OldBytes, size_t NewBytes)
{
    // The kernel moves page table entries instead of bytes.
    void* moved = ::mremap(Pages, OldBytes, NewBytes, MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : moved;
}

void UnmapPages(void* Pages, size_t Bytes)
{
    ::munmap(Pages, Bytes);
}

void DiscardPages(void* Pages, size_t Bytes)
{
    // MADV_FREE leaves the pages mapped and takes them only when the system
    // runs short, so a block used again soon does not pay for its first
    // touch again.
    (void)::madvise(Pages, Bytes, MADV_FREE);
}

void WaitForChange(const std::atomic<uint32_t>& Word, uint32_t Seen)
{
    Futex(Word, FUTEX_WAIT_PRIVATE, Seen, nullptr);
}

void WaitForChange(const std::atomic<uint32_t>& Word, uint32_t Seen, std::chrono::microseconds Limit)
{
    const timespec limit{time_t(Limit.count() / 1000000), long(Limit.count() % 1000000) * 1000};
    Futex(Word, FUTEX_WAIT_PRIVATE, Seen, &limit);
}

void WakeWaiters(std::atomic<uint32_t>& Word, int Count)
{
    Futex(Word, FUTEX_WAKE_PRIVATE, uint32_t(Count), nullptr);
}

namespace {

struct ThreadStart {
    void (*Entry)(void*) noexcept;
    void* Argument;
};

void* RunThread(void* Start) noexcept
{
    const ThreadStart start = *static_cast<ThreadStart*>(Start);
    delete static_cast<ThreadStart*>(Start);
    start.Entry(start.Argument);
    return nullptr;
}

}  // namespace

bool StartThread(void (*Entry)(void*) noexcept, void* Argument, ThreadId& Thread)
{
    auto* start = new (std::nothrow) ThreadStart{Entry, Argument};
    pthread_t thread;
    if (!start)
        return false;
    const int failure = pthread_create(&thread, nullptr, RunThread, start);
    if (failure != 0) {
        delete start;
        errno = failure;
        return false;
    }
    static_assert(sizeof(pthread_t) <= sizeof(ThreadId));
    Thread = ThreadId(thread);
    return true;
}

void JoinThread(ThreadId Thread)
{
    (void)pthread_join(pthread_t(Thread), nullptr);
}

void LowerThreadPriority()
{
    // Linux keeps a niceness per thread; PRIO_PROCESS with a thread id sets
    // that thread's alone. Raising it needs no privilege.
    const id_t self = id_t(syscall(SYS_gettid));
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, self);
    if (errno == 0)
        (void)setpriority(PRIO_PROCESS, self, std::min(now + LoweredNiceness, 19));
}

int AvailableCpus()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return std::max(1, int(std::thread::hardware_concurrency()));
}

}  // namespace tzsys

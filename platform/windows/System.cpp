// System.h on Windows: files through CreateFileW under C run-time
// descriptors, address space reserved once and committed as a block grows,
// WaitOnAddress and high-resolution waitable timers, and thread priorities.
#include "System.h"

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <new>
#include <thread>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tzsys {

namespace {

// The reason of the last failure of this header's calls on this thread:
// the run-time library's own calls between the failure and LastError()
// may change GetLastError().
thread_local DWORD Failure = ERROR_SUCCESS;

template <class Result>
Result Failed(Result Value, DWORD Reason = GetLastError())
{
    Failure = Reason;
    return Value;
}

// Largest single transfer handed to ReadFile or WriteFile.
constexpr DWORD MaxTransfer = DWORD(1) << 30;

// The reasons that Linux has words for too, given in Linux's words, so
// that a message reads the same on both systems.
int AsErrno(DWORD Reason)
{
    switch (Reason) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    default: return 0;
    }
}

std::string SystemMessage(DWORD Reason)
{
    char* text = nullptr;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, Reason, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : "Windows error " + std::to_string(Reason);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

// FileName from UTF-8 to UTF-16; false when it is not valid UTF-8.
bool Utf16(const std::string& FileName, std::wstring& Wide)
{
    if (FileName.empty()) {
        Wide.clear();
        return true;
    }
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, FileName.data(), int(FileName.size()), nullptr, 0);
    if (length <= 0)
        return false;
    Wide.resize(size_t(length));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, FileName.data(), int(FileName.size()),
                               Wide.data(), length) == length;
}

HANDLE HandleOf(int File)
{
    return File < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(File));
}

// A file on a disk, neither a directory nor a device: NUL, CON and COM1
// are character devices, and a named pipe is a pipe, all refused before
// anything reads from them.
bool IsRegular(HANDLE Handle)
{
    BY_HANDLE_FILE_INFORMATION info;
    return Handle != INVALID_HANDLE_VALUE && GetFileType(Handle) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(Handle, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool SetOffset(HANDLE Handle, int64_t Offset)
{
    LARGE_INTEGER to;
    to.QuadPart = Offset;
    return SetFilePointerEx(Handle, to, nullptr, FILE_BEGIN) || Failed(false);
}

}  // namespace

std::string LastError()
{
    if (const int code = AsErrno(Failure))
        return std::strerror(code);
    return SystemMessage(Failure);
}

int OpenRegularFile(const std::string& FileName, FileAccess Access, bool Create)
{
    static const DWORD access[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
    static const int modes[] = {_O_RDONLY, _O_WRONLY, _O_RDWR};
    std::wstring name;
    if (!Utf16(FileName, name))
        return Failed(-1, ERROR_NO_UNICODE_TRANSLATION);
    // Shared as a POSIX file is: others may read, write, rename and delete
    // it while it is open. Create truncates only once the file is known to
    // be regular, so a device is left untouched.
    HANDLE handle =
        CreateFileW(name.c_str(), access[int(Access)], FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, Create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Failed(-1);
    if (!IsRegular(handle) || (Create && (!SetOffset(handle, 0) || !SetEndOfFile(handle)))) {
        Failed(0, GetLastError() == ERROR_SUCCESS ? DWORD(ERROR_BAD_FILE_TYPE) : GetLastError());
        CloseHandle(handle);
        return -1;
    }
    const int file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), modes[int(Access)] | _O_BINARY);
    if (file < 0) {
        CloseHandle(handle);
        return Failed(-1, ERROR_TOO_MANY_OPEN_FILES);
    }
    return file;
}

bool IsRegularFile(int File)
{
    return IsRegular(HandleOf(File));
}

int64_t ReadFully(int File, void* Buffer, int64_t Count)
{
    HANDLE handle = HandleOf(File);
    auto* bytes = static_cast<char*>(Buffer);
    int64_t done = 0;
    while (done < Count) {
        DWORD n = 0;
        if (!ReadFile(handle, bytes + done, DWORD(std::min<int64_t>(Count - done, MaxTransfer)), &n,
                      nullptr)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return Failed(-1);
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

bool WriteFully(int File, const void* Buffer, int64_t Count)
{
    HANDLE handle = HandleOf(File);
    const auto* bytes = static_cast<const char*>(Buffer);
    int64_t done = 0;
    while (done < Count) {
        DWORD n = 0;
        if (!WriteFile(handle, bytes + done, DWORD(std::min<int64_t>(Count - done, MaxTransfer)), &n,
                       nullptr))
            return Failed(false);
        if (n == 0)
            return Failed(false, ERROR_DISK_FULL);
        done += n;
    }
    return true;
}

bool IsStreamable(int File)
{
    HANDLE handle = HandleOf(File);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // A pipe, a console or another device has no folder to be.
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return GetFileType(handle) != FILE_TYPE_UNKNOWN;
    // A handle opened for writing only, as a shell's "> file" gives, may
    // not read its attributes; a folder is never opened so.
    BY_HANDLE_FILE_INFORMATION info;
    return !GetFileInformationByHandle(handle, &info) ||
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void WidenPipe(int)
{
    // A pipe's buffer is chosen when it is made (CreatePipe).
}

int64_t ReadAvailable(int File, void* Buffer, int64_t Count)
{
    DWORD n = 0;
    if (ReadFile(HandleOf(File), Buffer, DWORD(std::min<int64_t>(Count, MaxTransfer)), &n, nullptr))
        return n;
    const DWORD reason = GetLastError();
    // A pipe whose writer has gone has ended, as a file does.
    return reason == ERROR_HANDLE_EOF || reason == ERROR_BROKEN_PIPE ? 0 : Failed(int64_t(-1), reason);
}

bool WriteInterruptibly(int File, const void* Buffer, int64_t Count)
{
    // Windows has no signal that ends a wait: a write waits as any other.
    return WriteFully(File, Buffer, Count);
}

int64_t FileOffset(int File)
{
    LARGE_INTEGER none{}, at;
    return SetFilePointerEx(HandleOf(File), none, &at, FILE_CURRENT) ? at.QuadPart : Failed(int64_t(-1));
}

bool SetFileOffset(int File, int64_t Offset)
{
    return SetOffset(HandleOf(File), Offset);
}

bool SetFileSize(int File, int64_t Size)
{
    if (Size < 0)
        return Failed(false, ERROR_INVALID_PARAMETER);
    // The end of a Windows file is set at the offset, which then goes back.
    HANDLE handle = HandleOf(File);
    const int64_t offset = FileOffset(File);
    if (offset < 0 || !SetOffset(handle, Size))
        return false;
    const bool sized = SetEndOfFile(handle) || Failed(false);
    return SetOffset(handle, offset) && sized;
}

int64_t FileSize(int File)
{
    LARGE_INTEGER size;
    return GetFileSizeEx(HandleOf(File), &size) ? size.QuadPart : Failed(int64_t(-1));
}

bool CloseFile(int File)
{
    return _close(File) == 0 || Failed(false, ERROR_INVALID_HANDLE);
}

// ------------------------------------------------------ memory pages
//
// A block reserves address space for several times its first size, and
// commits its pages as it grows: it grows in place, without a copy, until
// its reservation is full. It then reserves the address space right after
// it, where that is free, and goes on growing there; only where it is
// taken does the block move into a new reservation, with one copy. Each
// reservation is kept to the block's scale, not to all the memory there
// is: Wine keeps a byte for every reserved page, so that reserving the
// system's whole commit limit (tens of GiB) costs it milliseconds of the
// calling thread, where a first reservation of 64 MiB costs microseconds.
//
// The block starts with a granule of its own whose first page holds the
// sizes of its reservations, in order: asked of the system instead
// (VirtualQuery), they cost a walk over every reserved page under Wine, in
// each growth.

namespace {

constexpr size_t Granule = 64 << 10;

// A first reservation holds this many times the block's first size, and
// at least FirstReservation; each one after it takes the block's whole
// reservation to this many times its size, so that a block that grows
// from small moves or reserves again only a few times.
constexpr size_t ReservationScale = 8;
constexpr size_t FirstReservation = size_t(64) << 20;

// The sizes of a block's reservations, on the first page of its granule.
struct Reservations {
    static constexpr size_t Most = 256;
    size_t Count;
    size_t Size[Most];  // the first one's includes the granule

    size_t Usable() const
    {
        size_t usable = 0;
        for (size_t i = 0; i < Count; ++i)
            usable += Size[i];
        return usable - Granule;
    }
};

size_t RoundToGranule(size_t Bytes)
{
    return (Bytes + Granule - 1) / Granule * Granule;
}

// The most the system can ever commit: its memory and paging files.
size_t CommitLimit()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? size_t(status.ullTotalPageFile) : SIZE_MAX / 2;
}

// The address space to reserve for a block of Bytes: ReservationScale
// times as much, at least FirstReservation, at most the commit limit.
size_t ReservationFor(size_t Bytes)
{
    const size_t scaled = Bytes > SIZE_MAX / 2 / ReservationScale ? Bytes : Bytes * ReservationScale;
    return RoundToGranule(std::max(Bytes, std::min(std::max(scaled, FirstReservation), CommitLimit())));
}

char* ReservationOf(void* Pages)
{
    return static_cast<char*>(Pages) - Granule;
}

Reservations& ReservationsOf(void* Pages)
{
    return *reinterpret_cast<Reservations*>(ReservationOf(Pages));
}

// Commits [From, To) of the block at Pages, reservation by reservation: a
// commit may not span two of them.
bool Commit(void* Pages, size_t From, size_t To)
{
    const Reservations& reserved = ReservationsOf(Pages);
    size_t begin = 0;  // of reservation i, counted from Pages
    for (size_t i = 0; i < reserved.Count && From < To; ++i) {
        const size_t end = begin + reserved.Size[i] - (i == 0 ? Granule : 0);
        if (From < end) {
            const size_t upTo = std::min(To, end);
            if (!VirtualAlloc(static_cast<char*>(Pages) + From, upTo - From, MEM_COMMIT, PAGE_READWRITE))
                return false;
            From = upTo;
        }
        begin = end;
    }
    return From >= To;
}

// Reserves address space for NewBytes right after the block's last
// reservation; false where that space is taken.
bool ReserveAfter(void* Pages, size_t NewBytes)
{
    Reservations& reserved = ReservationsOf(Pages);
    if (reserved.Count == Reservations::Most)
        return false;
    const size_t usable = reserved.Usable();
    const size_t more = std::max(RoundToGranule(NewBytes - usable), ReservationFor(usable) - usable);
    char* after = static_cast<char*>(Pages) + usable;
    if (VirtualAlloc(after, more, MEM_RESERVE, PAGE_NOACCESS) != after)
        return false;
    reserved.Size[reserved.Count++] = more;
    return true;
}

}  // namespace

size_t PageSize()
{
    static const size_t page = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return size_t(info.dwPageSize);
    }();
    return page;
}

void* MapPages(size_t Bytes)
{
    static_assert(sizeof(Reservations) <= 4096, "the sizes fit in the granule's first page");
    if (Bytes > SIZE_MAX / 2)
        return Failed(nullptr, ERROR_NOT_ENOUGH_MEMORY);
    const size_t reserved = Granule + ReservationFor(Bytes);
    auto* base = static_cast<char*>(VirtualAlloc(nullptr, reserved, MEM_RESERVE, PAGE_NOACCESS));
    if (!base)
        return Failed(nullptr);
    if (!VirtualAlloc(base, PageSize(), MEM_COMMIT, PAGE_READWRITE) ||
        !VirtualAlloc(base + Granule, Bytes, MEM_COMMIT, PAGE_READWRITE)) {
        const DWORD reason = GetLastError();
        VirtualFree(base, 0, MEM_RELEASE);
        return Failed(nullptr, reason);
    }
    auto& sizes = *reinterpret_cast<Reservations*>(base);
    sizes.Count = 1;
    sizes.Size[0] = reserved;
    return base + Granule;
}

void* GrowPages(void* Pages, size_t OldBytes, size_t NewBytes)
{
    if (NewBytes > SIZE_MAX / 2)
        return Failed(nullptr, ERROR_NOT_ENOUGH_MEMORY);
    if (NewBytes > ReservationsOf(Pages).Usable() && !ReserveAfter(Pages, NewBytes)) {
        // The space after the block is taken: it moves, with one copy.
        void* moved = MapPages(NewBytes);
        if (!moved)
            return nullptr;
        std::memcpy(moved, Pages, OldBytes);
        UnmapPages(Pages, OldBytes);
        return moved;
    }
    return Commit(Pages, OldBytes, NewBytes) ? Pages : Failed(nullptr);
}

void UnmapPages(void* Pages, size_t)
{
    const Reservations reserved = ReservationsOf(Pages);
    char* at = ReservationOf(Pages);
    for (size_t i = 0; i < reserved.Count; ++i) {
        VirtualFree(at, 0, MEM_RELEASE);
        at += reserved.Size[i];
    }
}

void DiscardPages(void* Pages, size_t Bytes)
{
    // MEM_RESET keeps the pages committed and takes them only when the
    // system runs short, as MADV_FREE does.
    (void)VirtualAlloc(Pages, Bytes, MEM_RESET, PAGE_READWRITE);
}

// ----------------------------------------------------------- threads
//
// WaitOnAddress counts in milliseconds, and its waits end on the system's
// timer tick, 15.6 ms unless a program raises its rate. A timed wait
// therefore sleeps on a high-resolution waitable timer (Windows 10 1803 and
// later; a plain one before) together with an event of its own, which
// WakeWaiters sets for each timed wait on its word: it wakes on the change
// and at the end of its limit, well under a millisecond.

namespace {

// One timed wait's objects, taken for the wait's length. The objects are
// made on the slot's first use and kept for the process's life, so that a
// late WakeWaiters never sets a closed handle: at worst it ends another
// wait early, which that wait's caller takes for no reason.
struct WaitSlot {
    std::atomic<bool> Taken{false};
    std::atomic<const void*> Word{nullptr};
    HANDLE Woken = nullptr;  // an auto-reset event
    HANDLE Timer = nullptr;  // a synchronization timer
};

constexpr int SlotCount = 64;
WaitSlot Slots[SlotCount];

HANDLE NewTimer()
{
    HANDLE timer =
        CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    return timer ? timer : CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

// A free slot with its objects, or null when none is left.
WaitSlot* TakeSlot()
{
    for (WaitSlot& slot : Slots) {
        bool taken = false;
        if (!slot.Taken.compare_exchange_strong(taken, true, std::memory_order_acquire))
            continue;
        if (!slot.Woken)
            slot.Woken = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!slot.Timer)
            slot.Timer = NewTimer();
        if (slot.Woken && slot.Timer)
            return &slot;
        slot.Taken.store(false, std::memory_order_release);
        return nullptr;
    }
    return nullptr;
}

void* Address(const std::atomic<uint32_t>& Word)
{
    return const_cast<std::atomic<uint32_t>*>(&Word);
}

void WaitOnWord(const std::atomic<uint32_t>& Word, uint32_t Seen, DWORD Milliseconds)
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free);
    WaitOnAddress(Address(Word), &Seen, sizeof Seen, Milliseconds);
}

}  // namespace

void WaitForChange(const std::atomic<uint32_t>& Word, uint32_t Seen)
{
    WaitOnWord(Word, Seen, INFINITE);
}

void WaitForChange(const std::atomic<uint32_t>& Word, uint32_t Seen, std::chrono::microseconds Limit)
{
    WaitSlot* slot = TakeSlot();
    if (!slot) {
        WaitOnWord(Word, Seen, DWORD(std::max<int64_t>(1, (Limit.count() + 999) / 1000)));
        return;
    }
    LARGE_INTEGER due;
    due.QuadPart = -std::max<int64_t>(1, Limit.count() * 10);  // relative, in 100 ns
    ResetEvent(slot->Woken);
    if (SetWaitableTimer(slot->Timer, &due, 0, nullptr, nullptr, FALSE)) {
        // Published before Word is read again, and WakeWaiters reads the
        // slots after Word has changed: one of the two sees the other.
        slot->Word.store(&Word, std::memory_order_seq_cst);
        if (Word.load(std::memory_order_seq_cst) == Seen) {
            const HANDLE ends[] = {slot->Woken, slot->Timer};
            WaitForMultipleObjects(2, ends, FALSE, INFINITE);
        }
        slot->Word.store(nullptr, std::memory_order_relaxed);
        CancelWaitableTimer(slot->Timer);
        WaitForSingleObject(slot->Timer, 0);  // a signal the wait did not take
    }
    slot->Taken.store(false, std::memory_order_release);
}

void WakeWaiters(std::atomic<uint32_t>& Word, int Count)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (Count == 1)
        WakeByAddressSingle(Address(Word));
    else
        WakeByAddressAll(Address(Word));
    for (WaitSlot& slot : Slots)
        if (slot.Word.load(std::memory_order_acquire) == &Word)
            SetEvent(slot.Woken);
}

namespace {

struct ThreadStart {
    void (*Entry)(void*) noexcept;
    void* Argument;
};

DWORD WINAPI RunThread(void* Start) noexcept
{
    const ThreadStart start = *static_cast<ThreadStart*>(Start);
    delete static_cast<ThreadStart*>(Start);
    start.Entry(start.Argument);
    return 0;
}

}  // namespace

// CreateThread itself: the run-time library's pthread_create, under
// std::thread, costs the starting thread several times as much, and the
// workers need none of what it adds (its cancellation, its own thread
// data); the C library's per-thread data is made when first used.
bool StartThread(void (*Entry)(void*) noexcept, void* Argument, ThreadId& Thread)
{
    auto* start = new (std::nothrow) ThreadStart{Entry, Argument};
    if (!start)
        return Failed(false, ERROR_NOT_ENOUGH_MEMORY);
    HANDLE thread = CreateThread(nullptr, 0, RunThread, start, 0, nullptr);
    if (!thread) {
        const DWORD reason = GetLastError();
        delete start;
        return Failed(false, reason);
    }
    Thread = ThreadId(thread);
    return true;
}

void JoinThread(ThreadId Thread)
{
    (void)WaitForSingleObject(HANDLE(Thread), INFINITE);
    CloseHandle(HANDLE(Thread));
}

void LowerThreadPriority()
{
    // Windows runs a thread of a lower priority only while no thread of a
    // higher one is ready: the thread that runs the pump gets a CPU the
    // moment it wakes, one step above is enough.
    (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

int AvailableCpus()
{
    // The mask covers one processor group; a process whose threads span
    // groups gets none, and the run-time library's count then.
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return int(std::bitset<sizeof process * 8>(process).count());
    return std::max(1, int(std::thread::hardware_concurrency()));
}

}  // namespace tzsys

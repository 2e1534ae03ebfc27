// Output.h on Windows: names in UTF-16, a temporary file made with
// CREATE_NEW and moved over the output by MoveFileExW, and the facts of a
// file from its handle.
#include "Output.h"

#include <cstdio>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "SysUtils.h"

namespace tzcompress {

namespace {

// Between 1601, where a FILETIME counts from, and 1970, in its 100 ns ticks.
constexpr int64_t EpochTicks = 116444736000000000;
constexpr int64_t TicksPerSecond = 10000000;

// The longest name a folder takes on NTFS and FAT, in UTF-16 units; a
// UTF-8 name has at least as many bytes.
constexpr size_t LongestName = 255;

std::wstring Wide(const std::string& Name)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, Name.data(), int(Name.size()), nullptr, 0);
    std::wstring wide(size_t(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, Name.data(), int(Name.size()), wide.data(), length);
    return wide;
}

FileTime FromFiletime(const FILETIME& Time)
{
    const int64_t ticks = int64_t(uint64_t(Time.dwHighDateTime) << 32 | Time.dwLowDateTime) - EpochTicks;
    int64_t seconds = ticks / TicksPerSecond, rest = ticks % TicksPerSecond;
    if (rest < 0) {
        --seconds;
        rest += TicksPerSecond;
    }
    return {seconds, int32_t(rest * 100)};
}

FILETIME ToFiletime(const FileTime& Time)
{
    const uint64_t ticks = uint64_t(Time.Seconds * TicksPerSecond + Time.Nanoseconds / 100 + EpochTicks);
    return {DWORD(ticks), DWORD(ticks >> 32)};
}

HANDLE HandleOf(int File)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(File));
}

// The facts of an open handle; false when they cannot be had.
bool FactsOf(HANDLE Handle, FileFacts& Facts)
{
    // A device (NUL, CON, COM1) or a pipe is no file on a disk, and has no
    // more facts to give.
    Facts = FileFacts();
    if (GetFileType(Handle) != FILE_TYPE_DISK)
        return true;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(Handle, &info))
        return false;
    const DWORD attributes = info.dwFileAttributes;
    Facts.Link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    Facts.Regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0 && !Facts.Link;
    Facts.Device = info.dwVolumeSerialNumber;
    Facts.Identity = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    Facts.Links = info.nNumberOfLinks;
    Facts.WriteProtected = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    Facts.Mode = Facts.WriteProtected ? 0444 : 0666;
    Facts.Modified = FromFiletime(info.ftLastWriteTime);
    return true;
}

// A handle of Name itself, for its attributes (and to delete it, with
// Delete): a link is not followed, a folder opens too.
HANDLE OpenItself(const std::string& Name, bool Delete)
{
    return CreateFileW(Wide(Name).c_str(), FILE_READ_ATTRIBUTES | (Delete ? DELETE : 0),
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Removes Name only while it is still the file that Created describes.
void RemoveIfSame(const std::string& Name, const FileFacts& Created)
{
    const HANDLE handle = OpenItself(Name, true);
    if (handle == INVALID_HANDLE_VALUE)
        return;
    FileFacts now;
    FILE_DISPOSITION_INFO gone{TRUE};
    if (FactsOf(handle, now) && now.SameFile(Created))
        SetFileInformationByHandle(handle, FileDispositionInfo, &gone, sizeof gone);
    CloseHandle(handle);
}

bool SetReadOnly(const std::wstring& Name, bool ReadOnly)
{
    const DWORD attributes = GetFileAttributesW(Name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    const DWORD wanted =
        ReadOnly ? attributes | FILE_ATTRIBUTE_READONLY : attributes & ~DWORD(FILE_ATTRIBUTE_READONLY);
    return wanted == attributes ||
           SetFileAttributesW(Name.c_str(), wanted != 0 ? wanted : FILE_ATTRIBUTE_NORMAL);
}

}  // namespace

std::string SystemError(const std::string& What)
{
    const DWORD reason = GetLastError();
    char* text = nullptr;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, reason, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : "Windows error " + std::to_string(reason);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return What + ": " + message;
}

Lookup Describe(const std::string& Name, FileFacts& Facts)
{
    const HANDLE handle = OpenItself(Name, false);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD reason = GetLastError();
        return reason == ERROR_FILE_NOT_FOUND || reason == ERROR_PATH_NOT_FOUND ? Lookup::Missing
                                                                                : Lookup::Failed;
    }
    const bool known = FactsOf(handle, Facts);
    const DWORD reason = GetLastError();
    CloseHandle(handle);
    SetLastError(reason);
    return known ? Lookup::Found : Lookup::Failed;
}

int OpenInput(const std::string& Name, FileFacts& Facts)
{
    // Opened as a file and no folder; a device (NUL, CON, COM1) or a pipe
    // is refused by its type before anything reads from it.
    const HANDLE handle =
        CreateFileW(Wide(Name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw EFOpenError(Name);
    const int file = FactsOf(handle, Facts) && Facts.Regular
                         ? _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY)
                         : -1;
    if (file < 0) {
        CloseHandle(handle);
        throw EFOpenError(Name);
    }
    return file;
}

size_t NameStart(const std::string& Path)
{
    const size_t separator = Path.find_last_of("/\\:");
    return separator == std::string::npos ? 0 : separator + 1;
}

bool RemoveFile(const std::string& Name)
{
    // As on Linux, where a write-protected file in a writable folder goes.
    const std::wstring name = Wide(Name);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    const bool protectedFile =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    if (protectedFile)
        SetReadOnly(name, false);
    if (DeleteFileW(name.c_str()))
        return true;
    const DWORD reason = GetLastError();
    if (protectedFile)
        SetReadOnly(name, true);
    SetLastError(reason);
    return false;
}

void SyncFolder(const std::string&)
{
    // Commit's MoveFileExW writes the rename through to the disk already.
}

TemporaryOutput::TemporaryOutput(const std::string& Final) : FFinal(Final)
{
    std::random_device seed;
    std::mt19937 random(seed());
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        FPath = Candidate(Final, LongestName, random);
        // CREATE_NEW: never an existing file. Others may read it, and
        // nobody writes it or deletes it while it is open.
        handle = CreateFileW(Wide(FPath).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    if (handle == INVALID_HANDLE_VALUE)
        throw Exception(SystemError("cannot create a temporary file next to " + Final));
    if (!FactsOf(handle, FCreated) ||
        (FHandle = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY)) < 0) {
        const std::string reason = SystemError("cannot create a temporary file next to " + Final);
        CloseHandle(handle);
        DeleteFileW(Wide(FPath).c_str());
        throw Exception(reason);
    }
}

TemporaryOutput::~TemporaryOutput()
{
    if (FHandle >= 0)
        _close(FHandle);
    if (!FKept)
        RemoveIfSame(FPath, FCreated);
}

int TemporaryOutput::SharedHandle()
{
    const int handle = _dup(FHandle);
    if (handle < 0)
        throw Exception(SystemError("cannot write " + FPath));
    return handle;
}

void TemporaryOutput::Settle(uint32_t Mode, const FileTime& Modified)
{
    const HANDLE handle = HandleOf(FHandle);
    // Read-only only once it is under its name: a read-only file cannot be
    // deleted, as the temporary one is after a failure.
    FReadOnly = (Mode & 0222) == 0;
    if (Modified.Given()) {
        const FILETIME written = ToFiletime(Modified);
        if (!SetFileTime(handle, nullptr, nullptr, &written))
            std::fprintf(stderr, "tzcompress: %s\n", SystemError("cannot set the time of " + FFinal).c_str());
    }
    if (!FlushFileBuffers(handle))
        throw Exception(SystemError("cannot flush " + FFinal + " to the disk"));
}

void TemporaryOutput::Close()
{
    const int handle = FHandle;
    FHandle = -1;
    if (_close(handle) != 0)
        throw Exception(SystemError("cannot close " + FFinal));
}

bool TemporaryOutput::Commit()
{
    const std::wstring from = Wide(FPath), to = Wide(FFinal);
    const DWORD how = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    FKept = MoveFileExW(from.c_str(), to.c_str(), how) != 0;
    // A read-only output is replaced only when forced (OutputRefusal), and
    // Windows replaces none: its attribute goes first.
    if (!FKept && GetLastError() == ERROR_ACCESS_DENIED && SetReadOnly(to, false)) {
        FKept = MoveFileExW(from.c_str(), to.c_str(), how) != 0;
        if (!FKept) {
            const DWORD reason = GetLastError();
            SetReadOnly(to, true);
            SetLastError(reason);
        }
    }
    if (FKept && FReadOnly && !SetReadOnly(to, true))
        std::fprintf(stderr, "tzcompress: %s\n",
                     SystemError("cannot make " + FFinal + " read-only as the input is").c_str());
    return FKept;
}

}  // namespace tzcompress

// Console.h on Windows: the command line as UTF-16 (GetCommandLineW), the
// console's control events (SetConsoleCtrlHandler), and the standard
// streams in binary mode.
#include "Console.h"

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include "SysUtils.h"

namespace tzcompress {

namespace {

// The main thread, which alone reads and writes the streams.
HANDLE gMainThread = nullptr;
UINT gConsoleCodePage = 0;

std::string Utf8(const wchar_t* Text)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, Text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return std::string();
    std::string text(size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text, -1, text.data(), length, nullptr, nullptr);
    text.pop_back();
    return text;
}

void RestoreConsoleCodePage()
{
    SetConsoleOutputCP(gConsoleCodePage);
}

// The messages are UTF-8, as the names in them are: a console shows them
// so while the program runs, and gets its own code page back at the end.
void ShowUtf8OnConsole()
{
    gConsoleCodePage = GetConsoleOutputCP();
    if (gConsoleCodePage != 0 && gConsoleCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        std::atexit(RestoreConsoleCodePage);
}

BOOL WINAPI OnControl(DWORD Event)
{
    gInterrupted = 1;
    // A read that waits on a pipe ends, as EINTR ends it on Linux.
    if (gMainThread)
        CancelSynchronousIo(gMainThread);
    if (Event == CTRL_C_EVENT || Event == CTRL_BREAK_EVENT)
        return TRUE;
    // On a closed console, a logoff or a shutdown the process ends as soon
    // as this returns: it waits here instead, while the main thread removes
    // its temporary file and exits, which ends this thread too (the system
    // gives it some seconds).
    Sleep(INFINITE);
    return TRUE;
}

// The descriptor's own handle, a second one of Standard for a stream that
// owns it, in binary mode.
int DuplicateStandard(FILE* Standard)
{
    const int handle = _dup(_fileno(Standard));
    if (handle >= 0)
        _setmode(handle, _O_BINARY);
    return handle;
}

bool AtStartOfDisk(int File)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(File));
    LARGE_INTEGER none{}, at{};
    return GetFileType(handle) == FILE_TYPE_DISK && SetFilePointerEx(handle, none, &at, FILE_CURRENT) &&
           at.QuadPart == 0;
}

}  // namespace

std::vector<std::string> StartProgram(int, char**)
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    ShowUtf8OnConsole();
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; wide && i < count; ++i)
        arguments.push_back(Utf8(wide[i]));
    LocalFree(wide);
    return arguments;
}

bool IsTerminal(StandardStream Which)
{
    static const DWORD handles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(handles[int(Which)]), &mode) != 0;
}

void InstallSignals()
{
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &gMainThread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    SetConsoleCtrlHandler(OnControl, TRUE);
    // A write to a pipe whose reader has gone fails by itself on Windows.
}

TStream* OpenDiscard()
{
    const int handle = _open("NUL", _O_WRONLY | _O_BINARY);
    if (handle < 0)
        throw EFCreateError("NUL");
    return new TPipeStream(handle, "NUL");
}

TStream* OpenStandardInput()
{
    const int handle = DuplicateStandard(stdin);
    if (handle < 0)
        throw EFOpenError("standard input");
    if (AtStartOfDisk(handle))
        return new TFileStream(handle, "standard input");
    return new TPipeStream(handle, "standard input");
}

TStream* OpenStandardOutput()
{
    const int handle = DuplicateStandard(stdout);
    if (handle < 0)
        throw EFCreateError("standard output");
    return new TPipeStream(handle, "standard output");
}

}  // namespace tzcompress

// Console.h on POSIX systems: argv as it is, signals through sigaction, and
// the standard streams as descriptors 0 and 1.
#include "Console.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SysUtils.h"

namespace tzcompress {

namespace {

pthread_t gMainThread;

void OnSignal(int Signal)
{
    gInterrupted = 1;
    // Only the main thread reads and writes the streams: a signal that a
    // worker took goes on to it, so that a read waiting on a pipe ends.
    if (!pthread_equal(pthread_self(), gMainThread))
        pthread_kill(gMainThread, Signal);
}

}  // namespace

std::vector<std::string> StartProgram(int argc, char** argv)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

bool IsTerminal(StandardStream Which)
{
    static const int descriptors[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    return ::isatty(descriptors[int(Which)]) != 0;
}

void InstallSignals()
{
    gMainThread = pthread_self();
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a read that waits on a pipe ends
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
}

TStream* OpenDiscard()
{
    const int handle = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (handle < 0)
        throw EFCreateError("/dev/null");
    return new TPipeStream(handle, "/dev/null");
}

TStream* OpenStandardInput()
{
    const int handle = ::dup(STDIN_FILENO);
    if (handle < 0)
        throw EFOpenError("standard input");
    if (::lseek(handle, 0, SEEK_CUR) == 0) {
        struct stat status;
        if (::fstat(handle, &status) == 0 && S_ISREG(status.st_mode))
            return new TFileStream(handle, "standard input");
    }
    return new TPipeStream(handle, "standard input");
}

TStream* OpenStandardOutput()
{
    const int handle = ::dup(STDOUT_FILENO);
    if (handle < 0)
        throw EFCreateError("standard output");
    return new TPipeStream(handle, "standard output");
}

}  // namespace tzcompress

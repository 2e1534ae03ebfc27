// HostSystem.h and the file-size limit of Files.h on Linux.
#include "HostSystem.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "Files.h"

namespace tztest {

void host::SetEnvironment(const char* Name, const char* Value)
{
    if (Value)
        ::setenv(Name, Value, 1);
    else
        ::unsetenv(Name);
}

std::string host::ModuleOf(void* Symbol)
{
    // dladdr returns 0 for an address that lies in no loaded object, and the result is then empty.
    Dl_info info;
    if (::dladdr(Symbol, &info) == 0 || !info.dli_fname)
        return {};
    return info.dli_fname;
}

std::filesystem::path host::MakeTempDirectory()
{
    // mkdtemp replaces the six X's in place, so the string must be writable and ends up as the
    // directory's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "tzlib-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary directory");
    return pattern;
}

size_t host::PageSize()
{
    return size_t(::sysconf(_SC_PAGESIZE));
}

bool host::Mapped(const void* Address)
{
    const auto page = uintptr_t(PageSize());
    unsigned char resident;
    errno = 0;
    // mincore takes only page-aligned addresses: with pages of 4096 bytes, 10000 is rounded down
    // to 8192. ENOMEM means that the page is not mapped; another error does not count as unmapped.
    return ::mincore(reinterpret_cast<void*>(uintptr_t(Address) / page * page), 1, &resident) == 0 ||
           errno != ENOMEM;
}

FileSizeLimit::FileSizeLimit(int64_t Bytes)
{
    rlimit old;
    if (::getrlimit(RLIMIT_FSIZE, &old) != 0 ||
        (old.rlim_max != RLIM_INFINITY && rlim_t(Bytes) > old.rlim_max))
        return;
    FOldSoft = old.rlim_cur;
    // Growing a file past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with EFBIG.
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = old;
    lowered.rlim_cur = rlim_t(Bytes);
    FSet = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    if (!FSet)
        std::signal(SIGXFSZ, FOldHandler);
}

FileSizeLimit::~FileSizeLimit()
{
    // The limits are read afresh so that the hard limit stays as it is now and just the soft one
    // goes back.
    rlimit now;
    if (!FSet || ::getrlimit(RLIMIT_FSIZE, &now) != 0)
        return;
    now.rlim_cur = rlim_t(FOldSoft);
    ::setrlimit(RLIMIT_FSIZE, &now);
    std::signal(SIGXFSZ, FOldHandler);
}

}  // namespace tztest

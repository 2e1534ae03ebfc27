// HostSystem.h and the file-size limit of Files.h on Windows, which has no
// such limit.
#include "HostSystem.h"

#include <random>
#include <stdexcept>

#include <stdlib.h>
#include <windows.h>

#include "Files.h"

namespace tztest {

void host::SetEnvironment(const char* Name, const char* Value)
{
    // An empty value removes the variable.
    ::_putenv_s(Name, Value ? Value : "");
}

std::string host::ModuleOf(void* Symbol)
{
    HMODULE module = nullptr;
    // The first flag makes the call take Symbol as an address inside the module, not as a name.
    // The second leaves the reference count alone, so there is no handle to free.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(Symbol), &module))
        return {};
    std::wstring name(MAX_PATH, L'\0');
    DWORD length;
    // A length equal to the buffer's size means the name was cut off, so the buffer doubles, from
    // 260 to 520 and on, until it fits.
    while ((length = GetModuleFileNameW(module, name.data(), DWORD(name.size()))) == name.size())
        name.resize(name.size() * 2);
    name.resize(length);
    return length == 0 ? std::string() : std::filesystem::path(name).u8string();
}

std::filesystem::path host::MakeTempDirectory()
{
    std::random_device seed;
    std::mt19937_64 names(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path dir = base / ("tzlib-test-" + std::to_string(names()));
        std::error_code error;
        // create_directory also returns false when the directory is there already, so a name that
        // is taken leads to another attempt instead of a shared directory.
        if (std::filesystem::create_directory(dir, error))
            return dir;
    }
    throw std::runtime_error("cannot create a temporary directory");
}

size_t host::PageSize()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return size_t(info.dwPageSize);
}

bool host::Mapped(const void* Address)
{
    MEMORY_BASIC_INFORMATION info;
    // VirtualQuery returns the bytes it wrote to info, 0 on failure. Reserved pages count as
    // mapped too, since MEM_FREE alone is ruled out.
    return VirtualQuery(Address, &info, sizeof info) == sizeof info && info.State != MEM_FREE;
}

FileSizeLimit::FileSizeLimit(int64_t) {}

FileSizeLimit::~FileSizeLimit() = default;

}  // namespace tztest

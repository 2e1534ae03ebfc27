#include "Files.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tztest {

Bytes ReadFile(const std::filesystem::path& Path)
{
    std::ifstream in(Path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + Path.string());
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::runtime_error("cannot read " + Path.string());
    return data;
}

void WriteFile(const std::filesystem::path& Path, const Bytes& Data)
{
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(Data.data(), std::streamsize(Data.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + Path.string());
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tzlib-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary directory");
    FPath = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
}

FileSizeLimit::FileSizeLimit(int64_t Bytes)
{
    if (::getrlimit(RLIMIT_FSIZE, &FOld) != 0 ||
        (FOld.rlim_max != RLIM_INFINITY && rlim_t(Bytes) > FOld.rlim_max))
        return;
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = FOld;
    lowered.rlim_cur = rlim_t(Bytes);
    FSet = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    if (!FSet)
        std::signal(SIGXFSZ, FOldHandler);
}

FileSizeLimit::~FileSizeLimit()
{
    if (!FSet)
        return;
    ::setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
}

}  // namespace tztest

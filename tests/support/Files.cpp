/*
 * Reads and writes whole files in binary mode, throwing std::runtime_error on failure, and ties a
 * temporary folder to an object's life.
 */
#include "Files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "HostSystem.h"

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
    // Flushing here brings out a failure that the destructor would swallow; a failed open or write
    // shows here too.
    if (!out.flush())
        throw std::runtime_error("cannot write " + Path.string());
}

TempDir::TempDir() : FPath(host::MakeTempDirectory()) {}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The error_code form keeps a filesystem error from throwing out of the destructor.
    std::filesystem::remove_all(FPath, ignored);
}

}  // namespace tztest

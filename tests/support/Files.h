// Whole files in and out, and temporary directories. These go through the
// C++ library, not the streams under test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "Bytes.h"

namespace tztest {

// The whole file; throws std::runtime_error naming it when it cannot be
// opened or read.
Bytes ReadFile(const std::filesystem::path& Path);

// Creates or replaces the file with Data; throws std::runtime_error naming
// it when it cannot be written.
void WriteFile(const std::filesystem::path& Path, const Bytes& Data);

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string File(const std::string& Name) const { return (FPath / Name).string(); }
    std::string Path() const { return FPath.string(); }

private:
    std::filesystem::path FPath;
};

// Lowers the process's file-size limit (RLIMIT_FSIZE) to Bytes for its
// lifetime, with SIGXFSZ ignored: a write past it fails with EFBIG ("File too
// large") as a write to a full disk fails with ENOSPC. Works() is false where
// the limit cannot be set, and on Windows, which has no such limit.
class FileSizeLimit {
public:
    explicit FileSizeLimit(int64_t Bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool Works() const { return FSet; }

private:
    uint64_t FOldSoft = 0;
    void (*FOldHandler)(int) = nullptr;
    bool FSet = false;
};

}  // namespace tztest

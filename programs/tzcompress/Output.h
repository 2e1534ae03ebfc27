// The files of a tzcompress run: its input, and its output, which appears
// under its name only once it is whole and on the disk. What needs the
// system is in posix/Output.cpp and windows/Output.cpp.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace tzcompress {

// A time of last change, from the Unix epoch; 0 and 0 for none.
struct FileTime {
    int64_t Seconds = 0;
    int32_t Nanoseconds = 0;
    bool Given() const { return Seconds != 0 || Nanoseconds != 0; }
};

// What a file is, as far as tzcompress's rules go. Windows has no
// permission bits: its read-only attribute shows as a Mode of 0444, its
// absence as 0666.
struct FileFacts {
    bool Regular = false;
    bool Link = false;  // a symbolic link (a reparse point on Windows)
    uint64_t Device = 0;
    uint64_t Identity = 0;
    uint64_t Links = 1;
    uint32_t Mode = 0;  // the permission bits
    bool WriteProtected = false;
    FileTime Modified;

    bool SameFile(const FileFacts& Other) const
    {
        return Device == Other.Device && Identity == Other.Identity;
    }
};

// "What: reason", with the reason of the last failed system call.
std::string SystemError(const std::string& What);

enum class Lookup { Found, Missing, Failed };

// What Name itself is (a link, not its target) into Facts; Failed where
// SystemError() then tells why.
Lookup Describe(const std::string& Name, FileFacts& Facts);

// Opens Name for reading if it is a regular file, without waiting on a
// FIFO or taking a terminal or a device, as the descriptor that
// TFileStream owns; Facts receives what it is. EFOpenError otherwise.
int OpenInput(const std::string& Name, FileFacts& Facts);

// Why Output must not be written; empty when it may. Output exists and is
// not a regular file, or is the input itself (Input: what the input is;
// null for standard input), or, unless Force, is write-protected or has
// other hard links.
std::string OutputRefusal(const std::string& Output, const FileFacts* Input, bool Force);

// Where the last part of Path, after its folders, starts.
size_t NameStart(const std::string& Path);

// The folder part of Path, with its final separator ("" for the working
// folder).
std::string FolderOf(const std::string& Path);

// Removes the file Name, write-protected or not; false when it cannot.
bool RemoveFile(const std::string& Name);

// Flushes a folder's entries (a rename into it) to the disk; throws
// Exception when it cannot.
void SyncFolder(const std::string& Folder);

// The run's output file, created exclusively next to the final name and
// removed at the end of the scope unless Commit() renamed it there. It
// removes only the file it created: a name that now leads elsewhere is left
// alone.
class TemporaryOutput {
public:
    explicit TemporaryOutput(const std::string& Final);
    ~TemporaryOutput();
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    // A second descriptor of the file, for a TFileStream that then owns it;
    // this object keeps its own for Settle and Close.
    int SharedHandle();
    const std::string& Path() const { return FPath; }

    // Gives the file Mode's permission bits and, where Modified is given,
    // that time of last change, and flushes it to the disk, so that a write
    // the system could not complete (a full quota, a server gone) fails the
    // run here rather than after the rename. A mode the file system cannot
    // take only leaves the file readable by its owner.
    void Settle(uint32_t Mode, const FileTime& Modified);
    // Closes the last descriptor of the file, where a delayed write error
    // still shows.
    void Close();
    bool Commit();

    // The name of a try at the temporary file beside Final, whose folder
    // takes names of up to Longest bytes.
    static std::string Candidate(const std::string& Final, size_t Longest, std::mt19937& Random);

private:
    std::string FFinal;
    std::string FPath;
    int FHandle = -1;
    FileFacts FCreated;
    bool FReadOnly = false;  // where the system sets it only at Commit
    bool FKept = false;
};

}  // namespace tzcompress

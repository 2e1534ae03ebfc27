// The files of a tzcompress run: its input, and its output, which appears
// under its name only once it is whole and on the disk.
#pragma once

#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace tzcompress {

// "What: reason", with the reason of the last failed system call.
std::string SystemError(const std::string& What);

// Opens Name for reading if it is a regular file, without waiting on a
// FIFO or taking a terminal; Status receives what it is. EFOpenError
// otherwise.
int OpenInput(const std::string& Name, struct stat& Status);

// Why Output must not be written; empty when it may. Output exists and is
// not a regular file, or is the input itself (Input: what the input is;
// null for standard input), or, unless Force, is write-protected or has
// other hard links.
std::string OutputRefusal(const std::string& Output, const struct stat* Input, bool Force);

// The folder part of Path, with its final slash ("" for the working folder).
std::string FolderOf(const std::string& Path);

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

    // Gives the file Mode's permission bits and, where Modified is not 0,
    // that time of last change, and flushes it to the disk, so that a write
    // the system could not complete (a full quota, a server gone) fails the
    // run here rather than after the rename. A mode the file system cannot
    // take only leaves the file readable by its owner.
    void Settle(mode_t Mode, const struct timespec& Modified);
    // Closes the last descriptor of the file, where a delayed write error
    // still shows.
    void Close();
    bool Commit();

private:
    std::string FFinal;
    std::string FPath;
    int FHandle = -1;
    dev_t FDevice = 0;
    ino_t FInode = 0;
    bool FKept = false;
};

}  // namespace tzcompress

#include "Output.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include "SysUtils.h"

namespace tzcompress {

namespace {

// Whether the file that Status describes at Name may not be written over:
// without a write permission bit, or not writable by this process.
bool WriteProtected(const std::string& Name, const struct stat& Status)
{
    return (Status.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, Name.c_str(), W_OK, AT_EACCESS) != 0;
}

// Name cut to at most Most bytes, never inside a UTF-8 character.
std::string CutName(const std::string& Name, size_t Most)
{
    if (Name.size() <= Most)
        return Name;
    size_t end = Most;
    while (end > 0 && (static_cast<unsigned char>(Name[end]) & 0xC0) == 0x80)
        --end;
    return Name.substr(0, end);
}

std::string RandomSuffix(std::mt19937& Random)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix(6, ' ');
    for (char& c : suffix)
        c = letters[Random() % (sizeof letters - 1)];
    return suffix;
}

}  // namespace

std::string SystemError(const std::string& What)
{
    return What + ": " + std::strerror(errno);
}

int OpenInput(const std::string& Name, struct stat& Status)
{
    int handle = ::open(Name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    bool regular = handle >= 0 && ::fstat(handle, &Status) == 0 && S_ISREG(Status.st_mode);
    if (handle >= 0 && !regular)
        ::close(handle);
    if (!regular)
        throw EFOpenError(Name);
    ::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) & ~O_NONBLOCK);
    return handle;
}

std::string OutputRefusal(const std::string& Output, const struct stat* Input, bool Force)
{
    struct stat output;
    if (::lstat(Output.c_str(), &output) != 0)
        return errno == ENOENT ? "" : SystemError(Output);
    if (!S_ISREG(output.st_mode))
        return Output + " exists and is not a regular file";
    if (Input != nullptr && Input->st_dev == output.st_dev && Input->st_ino == output.st_ino)
        return "the input and " + Output + " are the same file";
    if (Force)
        return "";
    if (output.st_nlink > 1)
        return Output + " has other hard links, which a new file would split off";
    if (WriteProtected(Output, output))
        return Output + " is write-protected";
    return "";
}

std::string FolderOf(const std::string& Path)
{
    size_t slash = Path.rfind('/');
    return slash == std::string::npos ? "" : Path.substr(0, slash + 1);
}

void SyncFolder(const std::string& Folder)
{
    std::string path = Folder.empty() ? "." : Folder;
    int handle = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool synced = handle >= 0 && ::fsync(handle) == 0;
    int reason = errno;
    if (handle >= 0)
        ::close(handle);
    errno = reason;
    if (!synced)
        throw Exception(SystemError("cannot flush the folder " + path + " to the disk"));
}

TemporaryOutput::TemporaryOutput(const std::string& Final) : FFinal(Final)
{
    std::string directory = FolderOf(Final);
    // ".", "." and a suffix of 6 and ".part": the rest of a name that must
    // fit the folder's longest name.
    long longest = ::pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
    size_t room = size_t(longest > 0 ? longest : NAME_MAX) - 13;
    std::string name = CutName(Final.substr(directory.size()), room);
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100 && FHandle < 0; ++attempt) {
        FPath = directory + "." + name + "." + RandomSuffix(random) + ".part";
        // O_EXCL: never an existing file, never through a symlink. Only the
        // owner may read the partial output; Settle gives the final mode.
        FHandle = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (FHandle < 0 && errno != EEXIST)
            break;
    }
    struct stat created;
    if (FHandle < 0 || ::fstat(FHandle, &created) != 0)
        throw Exception(SystemError("cannot create a temporary file next to " + Final));
    FDevice = created.st_dev;
    FInode = created.st_ino;
}

TemporaryOutput::~TemporaryOutput()
{
    struct stat now;
    if (!FKept && ::lstat(FPath.c_str(), &now) == 0 && now.st_dev == FDevice && now.st_ino == FInode)
        ::unlink(FPath.c_str());
    if (FHandle >= 0)
        ::close(FHandle);
}

int TemporaryOutput::SharedHandle()
{
    int handle = ::fcntl(FHandle, F_DUPFD_CLOEXEC, 0);
    if (handle < 0)
        throw Exception(SystemError("cannot write " + FPath));
    return handle;
}

void TemporaryOutput::Settle(mode_t Mode, const struct timespec& Modified)
{
    if (::fchmod(FHandle, Mode & 0777) != 0)
        std::fprintf(stderr, "tzcompress: %s\n",
                     SystemError("cannot give " + FFinal + " the mode of the input").c_str());
    if (Modified.tv_sec != 0 || Modified.tv_nsec != 0) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, Modified};
        if (::futimens(FHandle, times) != 0)
            std::fprintf(stderr, "tzcompress: %s\n", SystemError("cannot set the time of " + FFinal).c_str());
    }
    if (::fsync(FHandle) != 0)
        throw Exception(SystemError("cannot flush " + FFinal + " to the disk"));
}

void TemporaryOutput::Close()
{
    int handle = FHandle;
    FHandle = -1;
    if (::close(handle) != 0)
        throw Exception(SystemError("cannot close " + FFinal));
}

bool TemporaryOutput::Commit()
{
    FKept = std::rename(FPath.c_str(), FFinal.c_str()) == 0;
    return FKept;
}

}  // namespace tzcompress

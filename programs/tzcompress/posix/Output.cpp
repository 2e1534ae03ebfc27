// Output.h on POSIX systems: lstat's facts, and a temporary file made with
// O_EXCL and renamed over the output.
#include "Output.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SysUtils.h"

namespace tzcompress {

namespace {

// Leaves WriteProtected false, as the status alone cannot tell it; Describe fills it in
// afterwards.
FileFacts FactsOf(const struct stat& Status)
{
    FileFacts facts;
    facts.Regular = S_ISREG(Status.st_mode);
    facts.Link = S_ISLNK(Status.st_mode);
    facts.Device = uint64_t(Status.st_dev);
    facts.Identity = uint64_t(Status.st_ino);
    facts.Links = uint64_t(Status.st_nlink);
    facts.Mode = uint32_t(Status.st_mode & 07777);
    facts.Modified = {int64_t(Status.st_mtim.tv_sec), int32_t(Status.st_mtim.tv_nsec)};
    return facts;
}

}  // namespace

std::string SystemError(const std::string& What)
{
    // Reads errno as it stands, so no call that may change it should come between the failure and
    // this one.
    return What + ": " + std::strerror(errno);
}

Lookup Describe(const std::string& Name, FileFacts& Facts)
{
    struct stat status;
    // lstat does not follow a link, so a dangling one is Found, and OutputRefusal then refuses it
    // as not regular.
    if (::lstat(Name.c_str(), &status) != 0)
        return errno == ENOENT ? Lookup::Missing : Lookup::Failed;
    Facts = FactsOf(status);
    // Without a write permission bit, or not writable by this process.
    Facts.WriteProtected =
        (status.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, Name.c_str(), W_OK, AT_EACCESS) != 0;
    return Lookup::Found;
}

int OpenInput(const std::string& Name, FileFacts& Facts)
{
    int handle = ::open(Name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat status;
    // Asks the open descriptor, not the name, so the facts belong to the very file that will be
    // read, even if the name is replaced meanwhile.
    bool regular = handle >= 0 && ::fstat(handle, &status) == 0 && S_ISREG(status.st_mode);
    if (handle >= 0 && !regular)
        ::close(handle);
    if (!regular)
        throw EFOpenError(Name);
    ::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) & ~O_NONBLOCK);
    Facts = FactsOf(status);
    return handle;
}

size_t NameStart(const std::string& Path)
{
    // Without a slash rfind gives npos, and adding 1 wraps it to 0: "out.gz" starts at 0, "a/b" at
    // 2.
    return Path.rfind('/') + 1;
}

bool RemoveFile(const std::string& Name)
{
    return ::unlink(Name.c_str()) == 0;
}

void SyncFolder(const std::string& Folder)
{
    std::string path = Folder.empty() ? "." : Folder;
    int handle = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool synced = handle >= 0 && ::fsync(handle) == 0;
    // close may overwrite errno, and the message must give the reason of the failed open or fsync.
    int reason = errno;
    if (handle >= 0)
        ::close(handle);
    errno = reason;
    if (!synced)
        throw Exception(SystemError("cannot flush the folder " + path + " to the disk"));
}

TemporaryOutput::TemporaryOutput(const std::string& Final) : FFinal(Final)
{
    const std::string directory = FolderOf(Final);
    const long longest = ::pathconf(directory.empty() ? "." : directory.c_str(), _PC_NAME_MAX);
    std::random_device seed;
    std::mt19937 random(seed());
    // Only a name already taken is worth another try; a different error would come back with each
    // new name.
    for (int attempt = 0; attempt < 100 && FHandle < 0; ++attempt) {
        FPath = Candidate(Final, size_t(longest > 0 ? longest : NAME_MAX), random);
        // O_EXCL: never an existing file, never through a symlink. Only the
        // owner may read the partial output; Settle gives the final mode.
        FHandle = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (FHandle < 0 && errno != EEXIST)
            break;
    }
    struct stat created;
    if (FHandle < 0 || ::fstat(FHandle, &created) != 0)
        throw Exception(SystemError("cannot create a temporary file next to " + Final));
    // Kept so that the destructor can recognise the file by device and inode.
    FCreated = FactsOf(created);
}

TemporaryOutput::~TemporaryOutput()
{
    FileFacts now;
    // Comes before the close below: while a descriptor is open the inode number cannot pass to
    // another file, which would make the comparison match wrongly.
    if (!FKept && Describe(FPath, now) == Lookup::Found && now.SameFile(FCreated))
        ::unlink(FPath.c_str());
    if (FHandle >= 0)
        ::close(FHandle);
}

int TemporaryOutput::SharedHandle()
{
    // Both descriptors refer to one open file, so Settle's calls on FHandle also cover what was
    // written through the copy.
    int handle = ::fcntl(FHandle, F_DUPFD_CLOEXEC, 0);
    if (handle < 0)
        throw Exception(SystemError("cannot write " + FPath));
    return handle;
}

void TemporaryOutput::Settle(uint32_t Mode, const FileTime& Modified)
{
    // A failure is only a warning and leaves the 0600 the file was created with. The mask drops
    // the set-user-ID, set-group-ID and sticky bits that FactsOf keeps.
    if (::fchmod(FHandle, Mode & 0777) != 0)
        std::fprintf(stderr, "tzcompress: %s\n",
                     SystemError("cannot give " + FFinal + " the mode of the input").c_str());
    if (Modified.Given()) {
        // The first entry is the access time, left as it is. A later write would change the
        // modification time again, so Settle belongs after the last one.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(Modified.Seconds), Modified.Nanoseconds}};
        if (::futimens(FHandle, times) != 0)
            std::fprintf(stderr, "tzcompress: %s\n", SystemError("cannot set the time of " + FFinal).c_str());
    }
    // Last, so that the flush takes in the mode and time set above.
    if (::fsync(FHandle) != 0)
        throw Exception(SystemError("cannot flush " + FFinal + " to the disk"));
}

void TemporaryOutput::Close()
{
    int handle = FHandle;
    // Cleared before the close, so that the destructor does not close the number again when this
    // throws; it might belong to another file by then.
    FHandle = -1;
    if (::close(handle) != 0)
        throw Exception(SystemError("cannot close " + FFinal));
}

bool TemporaryOutput::Commit()
{
    // rename replaces an existing output in one step. When it fails FKept stays false, and the
    // destructor removes the temporary file.
    FKept = std::rename(FPath.c_str(), FFinal.c_str()) == 0;
    return FKept;
}

}  // namespace tzcompress

// Faults under the bench's "Start": outputs that cannot be written and
// memory that runs out. Each is shown in the error box, the handler stops at
// the failing step, nothing is passed off as a good file, and the window goes
// on working.
#include <cerrno>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLabel>

#include "BenchFixture.h"
#include "QtMessagePump.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Makes a directory refuse new files for its lifetime: read-only permissions
// for an ordinary user; for root, whom permissions do not stop, the
// immutable attribute. Works() is false where neither is possible.
class TLockedDirectory {
public:
    explicit TLockedDirectory(const fs::path& Directory) : FDirectory(Directory)
    {
        if (::geteuid() != 0)
            FLocked = ::chmod(Directory.c_str(), 0555) == 0;
        else
            FLocked = SetImmutable(true);
        if (FLocked && CanCreateFiles()) {
            Unlock();
            FLocked = false;
        }
    }
    ~TLockedDirectory() { Unlock(); }
    TLockedDirectory(const TLockedDirectory&) = delete;
    TLockedDirectory& operator=(const TLockedDirectory&) = delete;

    bool Works() const { return FLocked; }

private:
    bool SetImmutable(bool On)
    {
        int fd = ::open(FDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = On ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }

    bool CanCreateFiles() const
    {
        fs::path probe = FDirectory / "probe";
        int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
        fs::remove(probe);
        return true;
    }

    void Unlock()
    {
        if (!FLocked)
            return;
        if (::geteuid() != 0)
            ::chmod(FDirectory.c_str(), 0755);
        else
            SetImmutable(false);
        FLocked = false;
    }

    fs::path FDirectory;
    bool FLocked = false;
};

enum class TFault {
    LinkToDevFull,    // the output a symlink to a device, which is refused
    FileSizeLimit,    // writing fails part-way, as on a full disk
    LockedDirectory,  // a directory that takes no new file
};

struct TOutputFault {
    const char* Name;
    const char* FailingFile;  // the output that cannot be written
    TFault Fault;
    int64_t SizeLimit;  // for TFault::FileSizeLimit: between the sizes of the outputs that fit and this one
    const char* Error;  // the error box text
};

void PrintTo(const TOutputFault& Fault, std::ostream* Out)
{
    *Out << Fault.Name;
}

class StartWithFaultyOutput : public BenchTest, public ::testing::WithParamInterface<TOutputFault> {};

TEST_P(StartWithFaultyOutput, ShowsAnErrorNamingTheFileAndWritesNothingAfterIt)
{
    // Outputs of about 50 and 150 KB: the file-size limits fall between.
    const std::string Raw = tztest::RealText(150000);
    WriteRaw(Raw);
    const TOutputFault& Fault = GetParam();
    const bool ZipedFails = std::string(Fault.FailingFile) == "Ziped.dat";
    std::unique_ptr<TLockedDirectory> Lock;
    std::unique_ptr<tztest::FileSizeLimit> Limit;
    if (Fault.Fault == TFault::LinkToDevFull) {
        fs::create_symlink("/dev/full", Fault.FailingFile);
    } else if (Fault.Fault == TFault::FileSizeLimit) {
        Limit = std::make_unique<tztest::FileSizeLimit>(Fault.SizeLimit);
        if (!Limit->Works())
            GTEST_SKIP() << "cannot lower the file-size limit here";
    } else {
        Lock = std::make_unique<TLockedDirectory>(fs::current_path());
        if (!Lock->Works())
            GTEST_SKIP() << "cannot make a directory refuse new files here";
    }

    Click(Form->Button1);
    Limit.reset();

    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0], Fault.Error);
    EXPECT_FALSE(Form->Label1->text().isEmpty()) << "the compression ran before the save";
    if (ZipedFails) {
        EXPECT_TRUE(Form->Label2->text().isEmpty()) << "no decompression after a failed save";
        EXPECT_FALSE(fs::exists("UnZiped.dat"));
    } else {
        EXPECT_FALSE(Form->Label2->text().isEmpty());
        EXPECT_EQ(tztest::Decompressed(tztest::ReadFile("Ziped.dat")), Raw);
    }

    // The window goes on: once the fault is gone, "Start" works again.
    Lock.reset();
    fs::remove(Fault.FailingFile);
    Click(Form->Button1);
    EXPECT_EQ(Errors.size(), 1u);
    EXPECT_EQ(tztest::ReadFile("UnZiped.dat"), Raw);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, StartWithFaultyOutput,
    ::testing::Values(TOutputFault{"ZipedPastTheFileSizeLimit", "Ziped.dat", TFault::FileSizeLimit, 4096,
                                   "Cannot write file Ziped.dat: File too large."},
                      TOutputFault{"UnZipedPastTheFileSizeLimit", "UnZiped.dat", TFault::FileSizeLimit,
                                   100000, "Cannot write file UnZiped.dat: File too large."},
                      TOutputFault{"ZipedALinkToDevFull", "Ziped.dat", TFault::LinkToDevFull, 0,
                                   "Cannot create file Ziped.dat."},
                      TOutputFault{"DirectoryTakesNoFile", "Ziped.dat", TFault::LockedDirectory, 0,
                                   "Cannot create file Ziped.dat."}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// From the first pump call after "Start" has saved Ziped.dat (so during the
// decompression), limits the address space to what the process uses then
// plus Headroom. Restores the limit and the Qt pump on destruction.
class TLimitAtDecompression {
public:
    explicit TLimitAtDecompression(int64_t Headroom) : FHeadroom(Headroom) { ::getrlimit(RLIMIT_AS, &FOld); }
    ~TLimitAtDecompression() { ::setrlimit(RLIMIT_AS, &FOld); }
    TLimitAtDecompression(const TLimitAtDecompression&) = delete;
    TLimitAtDecompression& operator=(const TLimitAtDecompression&) = delete;

    bool Limited() const { return FLimited; }

private:
    int64_t FHeadroom;
    rlimit FOld{};
    bool FLimited = false;
    tztest::PumpScope FScope{[this] {
                                 if (!FLimited && fs::exists("Ziped.dat"))
                                     FLimited = tztest::LimitAddressSpace(FHeadroom);
                                 QCoreApplication::processEvents();
                             },
                             &InstallQtMessagePump};
};

TEST_F(BenchTest, StartOfABombThatOutgrowsMemoryShowsOutOfMemoryAndTheWindowGoesOn)
{
#ifdef TZLIB_UNDER_ASAN
    GTEST_SKIP() << "an address-space limit does not mix with ASan's shadow memory";
#endif
    // Zeros compress about a thousandfold, so Ziped.dat is a bomb that
    // expands to more than the memory left.
    WriteRaw(std::string(size_t(192) << 20, '\0'));
    const std::string Small = tztest::RealText(12000);
    {
        TLimitAtDecompression Limit(int64_t(64) << 20);
        Click(Form->Button1);
        ASSERT_TRUE(Limit.Limited());
        EXPECT_EQ(Errors, std::vector<std::string>{"Out of memory while expanding memory stream."});
        EXPECT_FALSE(Form->Label1->text().isEmpty());
        EXPECT_TRUE(Form->Label2->text().isEmpty()) << "the decompression did not end";
        EXPECT_FALSE(fs::exists("UnZiped.dat"));

        // Under the same limit, a file that fits goes through.
        WriteRaw(Small);
        Click(Form->Button1);
        EXPECT_EQ(Errors.size(), 1u);
        EXPECT_EQ(tztest::ReadFile("UnZiped.dat"), Small);
        EXPECT_FALSE(Form->Label2->text().isEmpty());
    }
}

}  // namespace

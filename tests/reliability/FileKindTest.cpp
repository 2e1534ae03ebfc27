// Names that are not regular files: LoadFromFile, SaveToFile and
// TFileStream refuse a FIFO, a device, a socket or a directory at once, also
// through a symlink, with the platform's message, and leave it as it was.
// Every case runs in a child process under a time bound, so an open that
// waits for the other end of a FIFO fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "TestSupport.h"

namespace {

using tztest::OpCase;
using tztest::Ops;
using tztest::Outcome;
using tztest::RunInChild;
using tztest::TempDir;

constexpr int BoundSeconds = 10;

// A name of one kind in a test directory, made by the parent and kept (with
// whatever holds it open) for the test's lifetime.
struct Node {
    ~Node()
    {
        for (int fd : Held)
            ::close(fd);
    }
    std::string Path;
    std::string Unmade;     // why it could not be made here; empty when it was
    std::vector<int> Held;  // descriptors that keep it open
};

struct KindCase {
    const char* Name;
    // Makes the node at Dir/"node"; fills Unmade when the system refuses.
    std::function<void(const TempDir& Dir, Node& Made)> Make;
};

void PrintTo(const KindCase& Kind, std::ostream* Out)
{
    *Out << Kind.Name;
}

void MakeFifo(const TempDir& Dir, Node& Made)
{
    Made.Path = Dir.File("node");
    if (::mkfifo(Made.Path.c_str(), 0644) != 0)
        Made.Unmade = std::string("mkfifo: ") + std::strerror(errno);
}

// Opening both ends lets a blocking open through, so only the file-kind
// check stands between the caller and a read that never ends or a write
// that lands in the pipe.
void MakeFifoWithBothEnds(const TempDir& Dir, Node& Made)
{
    MakeFifo(Dir, Made);
    if (Made.Unmade.empty())
        Made.Held.push_back(::open(Made.Path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
}

void MakeCharDevice(const TempDir& Dir, Node& Made)
{
    struct stat zero;
    Made.Path = Dir.File("node");
    if (::stat("/dev/zero", &zero) != 0 || ::mknod(Made.Path.c_str(), S_IFCHR | 0666, zero.st_rdev) != 0)
        Made.Unmade = std::string("mknod: ") + std::strerror(errno);
}

void MakeLinkTo(const std::string& Target, const TempDir& Dir, Node& Made)
{
    Made.Path = Dir.File("link");
    if (::symlink(Target.c_str(), Made.Path.c_str()) != 0)
        Made.Unmade = std::string("symlink: ") + std::strerror(errno);
}

void MakeSocket(const TempDir& Dir, Node& Made)
{
    Made.Path = Dir.File("node");
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, Made.Path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        Made.Unmade = std::string("socket: ") + std::strerror(errno);
    Made.Held.push_back(fd);
}

const KindCase Kinds[] = {
    {"FifoAlone", MakeFifo},
    {"FifoWithBothEnds", MakeFifoWithBothEnds},
    {"CharDevice", MakeCharDevice},
    {"LinkToDevZero", [](const TempDir& Dir, Node& Made) { MakeLinkTo("/dev/zero", Dir, Made); }},
    {"LinkToFifo",
     [](const TempDir& Dir, Node& Made) {
         MakeFifo(Dir, Made);
         if (Made.Unmade.empty())
             MakeLinkTo(Made.Path, Dir, Made);
     }},
    {"Directory",
     [](const TempDir& Dir, Node& Made) {
         Made.Path = Dir.File("node");
         ::mkdir(Made.Path.c_str(), 0755);
     }},
    {"Socket", MakeSocket},
};

// The kind of what a name leads to, and of the name itself.
std::string KindOf(const std::string& Path)
{
    struct stat followed, own;
    if (::lstat(Path.c_str(), &own) != 0)
        return "missing";
    bool target = ::stat(Path.c_str(), &followed) == 0;
    return std::to_string(own.st_mode & S_IFMT) + "/" +
           (target ? std::to_string(followed.st_mode & S_IFMT) + ":" + std::to_string(followed.st_rdev)
                   : "-");
}

using KindParam = std::tuple<KindCase, OpCase>;

class NotARegularFile : public ::testing::TestWithParam<KindParam> {};

TEST_P(NotARegularFile, RefusedAtOnceAndLeftAsItWas)
{
    const KindCase& kind = std::get<0>(GetParam());
    const OpCase& op = std::get<1>(GetParam());
    TempDir dir;
    Node node;
    kind.Make(dir, node);
    if (!node.Unmade.empty())
        GTEST_SKIP() << "cannot make a " << kind.Name << " here: " << node.Unmade;
    const std::string before = KindOf(node.Path);

    std::string verdict = RunInChild(
        [&] {
#ifndef TZLIB_UNDER_ASAN
            // A load of /dev/zero that is not refused fails here, soon.
            tztest::LimitAddressSpace(int64_t(1) << 30);
#endif
            return Outcome([&] { op.Act(node.Path); });
        },
        BoundSeconds);

    EXPECT_EQ(verdict, op.Expected + node.Path);
    EXPECT_EQ(KindOf(node.Path), before) << "the name was replaced";
    struct stat st;
    if (::stat(node.Path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        int fd = ::open(node.Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        char byte;
        EXPECT_LE(::read(fd, &byte, 1), 0) << "something was written into the FIFO";
        ::close(fd);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotARegularFile,
                         ::testing::Combine(::testing::ValuesIn(Kinds), ::testing::ValuesIn(Ops)),
                         [](const auto& Info) {
                             return std::string(std::get<0>(Info.param).Name) + "_" +
                                    std::get<1>(Info.param).Name;
                         });

// A regular file, directly or through a symlink, reads and writes as before;
// a new file is still created, and one that existed is cut to the content.
class RegularFile : public ::testing::TestWithParam<bool> {};

TEST_P(RegularFile, ReadAndReplacedAsBefore)
{
    TempDir dir;
    const std::string file = dir.File("file"), link = dir.File("link");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    const std::string& name = GetParam() ? link : file;
    tztest::WriteFile(file, "an older and longer content");

    std::string verdict = RunInChild(
        [&]() -> std::string {
            TMemoryStream stream;
            stream.LoadFromFile(name);
            if (tztest::Content(stream) != "an older and longer content")
                return "LoadFromFile read " + tztest::Content(stream);
            tztest::Assign(stream, "new");
            stream.SaveToFile(name);
            if (tztest::ReadFile(file) != "new")
                return "SaveToFile left " + tztest::ReadFile(file);
            TFileStream created(name, fmCreate);
            if (created.Size() != 0)
                return "fmCreate did not truncate";
            stream.SaveToFile(dir.File("fresh"));
            return tztest::ReadFile(dir.File("fresh")) == "new" ? "" : "no new file";
        },
        BoundSeconds);
    EXPECT_EQ(verdict, "");
}

INSTANTIATE_TEST_SUITE_P(Names, RegularFile, ::testing::Bool(),
                         [](const auto& Info) { return Info.param ? "ThroughSymlink" : "Direct"; });

// A write that fails part-way (past the file-size limit, as on a full disk)
// raises EWriteError naming the file and the reason; SaveToFile leaves the
// file empty rather than cut short.
TEST(WriteFailsPartWay, SaveToFileAndFileStreamNameTheFile)
{
    TempDir dir;
    const std::string saved = dir.File("saved"), streamed = dir.File("streamed");
    std::string verdict = RunInChild(
        [&]() -> std::string {
            tztest::FileSizeLimit limit(4096);
            if (!limit.Works())
                return "cannot lower the file-size limit";
            const std::string data(100000, 'x');
            TMemoryStream stream;
            tztest::Assign(stream, data);
            std::string outcomes;
            try {
                stream.SaveToFile(saved);
                outcomes += "SaveToFile: nothing thrown; ";
            } catch (const EWriteError& e) {
                outcomes += e.Message() + "; ";
            }
            try {
                TFileStream file(streamed, fmCreate);
                file.WriteBuffer(data.data(), int32_t(data.size()));
                outcomes += "Write: nothing thrown";
            } catch (const EWriteError& e) {
                outcomes += e.Message();
            }
            return outcomes;
        },
        BoundSeconds);
    EXPECT_EQ(verdict, "Cannot write file " + saved + ": File too large; Cannot write file " + streamed +
                           ": File too large");
    EXPECT_EQ(tztest::ReadFile(saved), "");
}

}  // namespace

// Names that are not regular files on Windows: the devices NUL, CON and
// COM1, a named pipe with its server waiting, and a directory. Each of the
// streams' ways of opening a file refuses them at once, with the message
// Linux gives, and reads or writes nothing: under Wine, a read of NUL gives
// no bytes, one of COM1 never returns, and one of a pipe waits for its
// server, so a refusal that came only from reading would fail or hang.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <windows.h>

#include "TestSupport.h"

namespace {

using tztest::OpCase;
using tztest::Ops;
using tztest::Outcome;
using tztest::TempDir;
using tztest::Watchdog;

// A name of one kind, with what keeps it there for the test's length.
struct Node {
    ~Node()
    {
        if (Server != INVALID_HANDLE_VALUE)
            CloseHandle(Server);
    }
    std::string Path;
    HANDLE Server = INVALID_HANDLE_VALUE;  // a named pipe's server end
};

struct KindCase {
    const char* Name;
    std::function<void(const TempDir& Dir, Node& Made)> Make;
};

void PrintTo(const KindCase& Kind, std::ostream* Out)
{
    *Out << Kind.Name;
}

void Device(const char* Name, Node& Made)
{
    Made.Path = Name;
}

// A pipe whose server has neither connected nor written: a client's
// CreateFileW succeeds at once, and its read would wait for the server.
void MakePipe(const TempDir&, Node& Made)
{
    static int count = 0;
    Made.Path =
        "\\\\.\\pipe\\tzlib-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count);
    Made.Server = CreateNamedPipeA(Made.Path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
}

const KindCase Kinds[] = {
    {"NUL", [](const TempDir&, Node& Made) { Device("NUL", Made); }},
    {"CON", [](const TempDir&, Node& Made) { Device("CON", Made); }},
    {"COM1", [](const TempDir&, Node& Made) { Device("COM1", Made); }},
    {"NamedPipe", MakePipe},
    {"Directory",
     [](const TempDir& Dir, Node& Made) {
         Made.Path = Dir.File("node");
         CreateDirectoryA(Made.Path.c_str(), nullptr);
     }},
};

using KindParam = std::tuple<KindCase, OpCase>;

class NotARegularFile : public ::testing::TestWithParam<KindParam> {};

TEST_P(NotARegularFile, RefusedAtOnce)
{
    const KindCase& kind = std::get<0>(GetParam());
    const OpCase& op = std::get<1>(GetParam());
    TempDir dir;
    Node node;
    kind.Make(dir, node);
    if (std::string(kind.Name) == "NamedPipe") {
        ASSERT_NE(node.Server, INVALID_HANDLE_VALUE) << "cannot make a named pipe: " << GetLastError();
    }

    Watchdog watchdog(std::string(kind.Name) + " " + op.Name, std::chrono::seconds(20));
    EXPECT_EQ(Outcome([&] { op.Act(node.Path); }), op.Expected + node.Path);
    if (node.Server != INVALID_HANDLE_VALUE) {
        DWORD waiting = 0;
        ASSERT_TRUE(PeekNamedPipe(node.Server, nullptr, 0, nullptr, &waiting, nullptr) ||
                    GetLastError() == ERROR_PIPE_LISTENING || GetLastError() == ERROR_BROKEN_PIPE);
        EXPECT_EQ(waiting, 0u) << "something was written into the pipe";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotARegularFile,
                         ::testing::Combine(::testing::ValuesIn(Kinds), ::testing::ValuesIn(Ops)),
                         [](const auto& Info) {
                             return std::string(std::get<0>(Info.param).Name) + "_" +
                                    std::get<1>(Info.param).Name;
                         });

}  // namespace

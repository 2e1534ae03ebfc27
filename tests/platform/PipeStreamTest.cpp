// TPipeStream: positions that only count, seeks and resizes that cannot go
// back, the descriptors it takes, and the failures it reports: a reader
// gone, and a wait ended by a signal.
#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include "Classes.h"
#include "Threads.h"

namespace {

struct PipeEnds {
    PipeEnds() { EXPECT_EQ(::pipe(Ends), 0); }
    ~PipeEnds()
    {
        for (int end : Ends)
            if (end >= 0)
                ::close(end);
    }
    // The end a stream takes over, which this object no longer closes.
    int Take(int Which) { return std::exchange(Ends[Which], -1); }
    int Ends[2]{-1, -1};
};

TEST(PipeStream, PositionAndSizeCountTheBytesPassed)
{
    PipeEnds pipe;
    TPipeStream writer(pipe.Take(1), "writer");
    TPipeStream reader(pipe.Take(0), "reader");
    writer.WriteBuffer("abcdef", 6);
    EXPECT_EQ(writer.Position(), 6);
    EXPECT_EQ(writer.Size(), 6);
    char got[4];
    reader.ReadBuffer(got, 4);
    EXPECT_EQ(std::memcmp(got, "abcd", 4), 0);
    EXPECT_EQ(reader.Position(), 4);
    EXPECT_EQ(reader.Seek(0, soCurrent), 4);
    EXPECT_EQ(reader.Seek(0, soEnd), 4);
    reader.SetPosition(4);
    reader.SetSize(4);
}

// A seek or resize that would move is refused, and the stream is as it was.
TEST(PipeStream, RefusesToGoBack)
{
    PipeEnds pipe;
    TPipeStream writer(pipe.Take(1), "the pipe");
    writer.WriteBuffer("abc", 3);
    EXPECT_THROW(writer.SetPosition(0), EStreamError);
    EXPECT_THROW(writer.Seek(1, soCurrent), EStreamError);
    EXPECT_THROW(writer.Seek(-1, soEnd), EStreamError);
    EXPECT_THROW(writer.SetSize(0), EStreamError);
    EXPECT_THROW(writer.SetSize(4), EStreamError);
    EXPECT_EQ(writer.Position(), 3);
    TPipeStream reader(pipe.Take(0), "the pipe");
    char got[3];
    reader.ReadBuffer(got, 3);
    EXPECT_EQ(std::memcmp(got, "abc", 3), 0);
}

TEST(PipeStream, TakesFilesButNotFolders)
{
    EXPECT_THROW(TPipeStream(::open("/", O_RDONLY | O_DIRECTORY), "/"), EFOpenError);
    EXPECT_THROW(TPipeStream(-1, "nothing"), EFOpenError);
    TPipeStream file(::open("/usr/include/zlib.h", O_RDONLY), "zlib.h");
    char got[2];
    file.ReadBuffer(got, 2);
    EXPECT_EQ(file.Position(), 2);
}

TEST(PipeStream, WriteToAGoneReaderSaysBrokenPipe)
{
    std::signal(SIGPIPE, SIG_IGN);
    PipeEnds pipe;
    ::close(pipe.Take(0));
    TPipeStream writer(pipe.Take(1), "standard output");
    try {
        writer.WriteBuffer("x", 1);
        FAIL() << "a write to a pipe without a reader succeeded";
    } catch (const EWriteError& error) {
        EXPECT_STREQ(error.what(), "Cannot write file standard output: Broken pipe");
    }
}

void OnSignal(int) {}

// A handler installed without SA_RESTART ends a read that waits on a pipe
// whose writer never writes.
TEST(PipeStream, SignalWithoutRestartEndsAWaitingRead)
{
    tztest::Watchdog watchdog("a read that a signal ends", std::chrono::seconds(60));
    struct sigaction action {
    }, before{};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
    PipeEnds pipe;
    TPipeStream reader(pipe.Take(0), "standard input");
    std::atomic<bool> ended{false};
    const pthread_t reading = pthread_self();
    std::thread signaller([&] {
        while (!ended) {
            pthread_kill(reading, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    char byte;
    try {
        reader.Read(&byte, 1);
        ADD_FAILURE() << "the read returned";
    } catch (const EReadError& error) {
        EXPECT_STREQ(error.what(), "Cannot read file standard input: Interrupted system call");
    }
    ended = true;
    signaller.join();
    ::sigaction(SIGUSR1, &before, nullptr);
}

}  // namespace

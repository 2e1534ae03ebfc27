/*
 * Forks, runs the body in the child and carries its verdict back through a pipe as plain bytes.
 * The parent reads until end of file or the deadline, then reaps the child. End of file needs the
 * parent's own write end closed as well, so the parent closes it before reading.
 */
#include "Child.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tztest {
namespace {

// Reads the child's verdict until it closes the pipe; false when the time
// bound (LimitSeconds > 0) runs out first.
bool ReadVerdict(int Fd, int LimitSeconds, std::string& Verdict)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(LimitSeconds);
    char buffer[512];
    for (;;) {
        if (LimitSeconds > 0) {
            // Worked out again on each turn, so a verdict in pieces or an interrupted wait cannot
            // stretch the bound.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd ready{Fd, POLLIN, 0};
            // With no whole millisecond left, 0 stands for poll's timeout; a negative timeout
            // would make it wait without end.
            int got = left.count() > 0 ? ::poll(&ready, 1, int(left.count())) : 0;
            if (got < 0 && errno == EINTR)
                continue;
            if (got == 0)
                return false;
        }
        ssize_t n = ::read(Fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;
        Verdict.append(buffer, size_t(n));
    }
}

}  // namespace

std::string RunInChild(const std::function<std::string()>& Body, int LimitSeconds)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return "pipe failed";
    pid_t child = ::fork();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::string verdict;
        try {
            verdict = Body();
        } catch (const std::exception& e) {
            verdict = std::string("escaped: ") + e.what();
        }
        (void)!::write(pipeEnds[1], verdict.data(), verdict.size());
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string verdict;
    bool inTime = ReadVerdict(pipeEnds[0], LimitSeconds, verdict);
    ::close(pipeEnds[0]);
    if (!inTime) {
        ::kill(child, SIGKILL);
        verdict = "timed out after " + std::to_string(LimitSeconds) + " s";
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // If Body crashes, nothing was written, and without this note the empty verdict would read as
    // success. After a timeout the SIGKILL came from here, so its status is left out.
    if (inTime && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
        verdict += " [child died, status " + std::to_string(status) + "]";
    return verdict;
}

}  // namespace tztest

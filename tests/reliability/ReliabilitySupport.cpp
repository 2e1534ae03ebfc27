/*
 * Gives the fault tests their inputs, their resource limits and a child process to fail in.
 * Strings enter memory streams through Assign and come back through Content, and the helpers that
 * pack, unpack and read files build on these. LimitAddressSpace has no undo, so it belongs inside
 * RunInChild, where the lowered limit ends with the child; FileSizeLimit restores its own. The
 * child's verdict travels through a pipe, which the parent reads before it reaps the child.
 */
#include "ReliabilitySupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace reliability {

std::string Content(TMemoryStream& Stream)
{
    if (Stream.Size() == 0)
        return {};
    return std::string(static_cast<const char*>(Stream.Memory()), size_t(Stream.Size()));
}

// Emptying first leaves no tail of longer old contents, and the rewind lets a codec read from the
// first byte. The length passes through int32_t, so Bytes must stay below 2 GiB.
void Assign(TMemoryStream& Stream, const std::string& Bytes)
{
    Stream.SetSize(0);
    Stream.Write(Bytes.data(), int32_t(Bytes.size()));
    Stream.SetPosition(0);
}

std::vector<std::string> CorpusFiles()
{
    std::ifstream manifest(std::string(TZLIB_CORPORA) + "/MANIFEST.tsv");
    std::vector<std::string> files;
    std::string line;
    std::getline(manifest, line);  // column names
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        std::string corpus, file;
        if (std::getline(fields, corpus, '\t') && std::getline(fields, file, '\t'))
            files.push_back(std::string(TZLIB_CORPORA) + "/" + corpus + "/" + file);
    }
    return files;
}

std::string CorpusFile(const std::string& Name)
{
    std::string path = std::string(TZLIB_CORPORA) + "/" + Name;
    return std::filesystem::is_regular_file(path) ? path : std::string();
}

std::string ReadFile(const std::string& Path)
{
    TMemoryStream stream;
    stream.LoadFromFile(Path);
    return Content(stream);
}

std::string Compressed(const std::string& Bytes, int Level)
{
    TMemoryStream source, packed;
    Assign(source, Bytes);
    TZLibCompressionStream compressor;
    if (compressor.Compress(&source, &packed, Level) != Z_OK)
        throw Exception("Compress failed");
    return Content(packed);
}

std::string Decompressed(const std::string& Bytes)
{
    TMemoryStream source, restored;
    Assign(source, Bytes);
    TZLibDecompressionStream decompressor;
    if (decompressor.Decompress(&source, &restored) != Z_OK)
        throw Exception("Decompress failed");
    return Content(restored);
}

std::string ZeroBomb(int64_t Size)
{
    // Run-length matching finds the longest matches of zeros at once.
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_RLE);
    static std::vector<Bytef> zeros(1 << 20);
    std::string packed;
    char out[65536];
    int err = Z_OK;
    // A pass feeds at most 1 MiB, so 64 MiB takes 64 passes; the last brings left to 0 and
    // switches to Z_FINISH. A Size of 0 finishes on the first pass.
    for (int64_t left = Size; err != Z_STREAM_END;) {
        uInt chunk = uInt(std::min<int64_t>(left, int64_t(zeros.size())));
        z.next_in = zeros.data();
        z.avail_in = chunk;
        left -= chunk;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            err = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            packed.append(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return packed;
}

int32_t CappedStream::Write(const void* Buffer, int32_t Count)
{
    // Checked before the base class writes, so a refused write leaves the contents as they were.
    // Ending exactly at the cap is allowed.
    if (Position() + Count > FCap)
        throw EOutOfMemory();
    return TMemoryStream::Write(Buffer, Count);
}

void CappedStream::SetSize(int64_t NewSize)
{
    if (NewSize > FCap)
        throw EOutOfMemory();
    TMemoryStream::SetSize(NewSize);
}

MemoryUse CurrentMemoryUse()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        // Zeros stand for an unreadable statm, and LimitAddressSpace takes them as failure.
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            pages = resident = 0;
        std::fclose(statm);
    }
    const int64_t page = ::sysconf(_SC_PAGESIZE);
    return {pages * page, resident * page};
}

bool LimitAddressSpace(int64_t Headroom)
{
    int64_t used = CurrentMemoryUse().AddressSpace;
    rlimit bound;
    if (used == 0 || ::getrlimit(RLIMIT_AS, &bound) != 0)
        return false;
    // RLIMIT_AS also counts what is already mapped: with 300 MiB in use and 256 MiB of headroom
    // the limit becomes 556 MiB.
    bound.rlim_cur = rlim_t(used + Headroom);
    return ::setrlimit(RLIMIT_AS, &bound) == 0;
}

namespace {

// Reads the child's verdict until it closes the pipe; false when the time
// bound (LimitSeconds > 0) runs out first.
bool ReadVerdict(int Fd, int LimitSeconds, std::string& Verdict)
{
    using Clock = std::chrono::steady_clock;
    // Fixed once, so interrupted polls and partial reads do not extend the time.
    const auto deadline = Clock::now() + std::chrono::seconds(LimitSeconds);
    char buffer[512];
    for (;;) {
        if (LimitSeconds > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd ready{Fd, POLLIN, 0};
            int got = left.count() > 0 ? ::poll(&ready, 1, int(left.count())) : 0;
            if (got < 0 && errno == EINTR)
                continue;
            if (got == 0)
                return false;
        }
        ssize_t n = ::read(Fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the write end is closed, whether the child finished or died; a read error
        // ends the verdict too.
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
    // The parent's own write end must be closed by now, or the end of file would not come. Waiting
    // for the child before reading could hang both on a verdict larger than the pipe holds.
    bool inTime = ReadVerdict(pipeEnds[0], LimitSeconds, verdict);
    ::close(pipeEnds[0]);
    if (!inTime) {
        ::kill(child, SIGKILL);
        verdict = "timed out after " + std::to_string(LimitSeconds) + " s";
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A timed-out child was killed above, so its status tells nothing new. Otherwise a child ended
    // by signal 9 adds "status 9", even to an empty verdict.
    if (inTime && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
        verdict += " [child died, status " + std::to_string(status) + "]";
    return verdict;
}

FileSizeLimit::FileSizeLimit(int64_t Bytes)
{
    if (::getrlimit(RLIMIT_FSIZE, &FOld) != 0 ||
        (FOld.rlim_max != RLIM_INFINITY && rlim_t(Bytes) > FOld.rlim_max))
        return;
    // Ignored before the limit drops, since SIGXFSZ ends the process by default.
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = FOld;
    // Only the soft limit moves, so the destructor can raise it again without privileges.
    lowered.rlim_cur = rlim_t(Bytes);
    FSet = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    if (!FSet)
        std::signal(SIGXFSZ, FOldHandler);
}

FileSizeLimit::~FileSizeLimit()
{
    // The limit goes back before the handler, so no write meets the lowered limit with the old
    // handler in place.
    if (!FSet)
        return;
    ::setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
}

}  // namespace reliability

// Helpers for the fault, peer and load tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "TZLIB.h"

#if defined(__SANITIZE_ADDRESS__)
#define TZLIB_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TZLIB_UNDER_ASAN 1
#endif
#endif

namespace reliability {

std::string Content(TMemoryStream& Stream);
void Assign(TMemoryStream& Stream, const std::string& Bytes);

// Paths of every file of the test corpora listed in MANIFEST.tsv; empty
// when the corpora are missing.
std::vector<std::string> CorpusFiles();
// Path of one corpus file ("canterbury/fields.c"); empty when it is missing.
std::string CorpusFile(const std::string& Name);

std::string ReadFile(const std::string& Path);

// The codec's zlib stream of Bytes at Level.
std::string Compressed(const std::string& Bytes, int Level);

// What Decompress makes of Bytes; throws when it fails.
std::string Decompressed(const std::string& Bytes);

// A zlib stream that expands to Size zero bytes, about a thousandth of that.
std::string ZeroBomb(int64_t Size);

// A memory stream that cannot grow past Cap bytes: it throws EOutOfMemory,
// as a memory stream does when memory runs out.
class CappedStream : public TMemoryStream {
public:
    explicit CappedStream(int64_t Cap) : FCap(Cap) {}
    int32_t Write(const void* Buffer, int32_t Count) override;
    void SetSize(int64_t NewSize) override;

private:
    int64_t FCap;
};

// Codec classes that tell whether zlib's state in their record has been
// ended (inflateEnd or deflateEnd clear it).
class ProbedCompressor : public TZLibCompressionStream {
public:
    bool ZlibEnded() const { return FZStream->state == nullptr; }
};
class ProbedDecompressor : public TZLibDecompressionStream {
public:
    bool ZlibEnded() const { return FZStream->state == nullptr; }
};

// The process's mapped address space and resident memory, in bytes.
struct MemoryUse {
    int64_t AddressSpace;
    int64_t Resident;
};
MemoryUse CurrentMemoryUse();

// Lowers the soft address-space limit (RLIMIT_AS) to what the process maps
// now plus Headroom; false when that cannot be done.
bool LimitAddressSpace(int64_t Headroom);

// Runs Body in a forked child process and returns its verdict: what Body
// returned (empty when all its checks held), what escaped it, or how the
// child died. With LimitSeconds above 0, a child still running after that
// long is killed and the verdict says it timed out: a call that blocks for
// ever fails the test instead of hanging it.
std::string RunInChild(const std::function<std::string()>& Body, int LimitSeconds = 0);

// Lowers the process's file-size limit (RLIMIT_FSIZE) to Bytes for its
// lifetime, with SIGXFSZ ignored: a write past it fails with EFBIG ("File too
// large") as a write to a full disk fails with ENOSPC. Works() is false where
// the limit cannot be set.
class FileSizeLimit {
public:
    explicit FileSizeLimit(int64_t Bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool Works() const { return FSet; }

private:
    rlimit FOld{};
    void (*FOldHandler)(int) = nullptr;
    bool FSet = false;
};

}  // namespace reliability

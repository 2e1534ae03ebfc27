// Memory streams that fail, stop growing or read short on purpose, so that
// tests can show what the codec does when its streams misbehave.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Classes.h"

namespace tztest {

// The exception a failing test stream throws: a type the codec cannot know.
class SinkFailure : public EWriteError {
public:
    using EWriteError::EWriteError;
};

// A memory stream whose Write throws SinkFailure once more than Limit bytes
// would have been written in all.
class FailingWriteStream : public TMemoryStream {
public:
    explicit FailingWriteStream(int64_t Limit) : FLimit(Limit) {}
    int32_t Write(const void* Buffer, int32_t Count) override;

private:
    int64_t FLimit;
    int64_t FWritten = 0;
};

// A memory stream whose SetSize throws EOutOfMemory for sizes that Refuse
// picks.
class FailingSizeStream : public TMemoryStream {
public:
    explicit FailingSizeStream(std::function<bool(int64_t)> Refuse) : FRefuse(std::move(Refuse)) {}
    void SetSize(int64_t NewSize) override;

private:
    std::function<bool(int64_t)> FRefuse;
};

// A memory stream that cannot grow past Cap bytes: Write and SetSize throw
// EOutOfMemory, as a memory stream does when memory runs out.
class CappedStream : public TMemoryStream {
public:
    explicit CappedStream(int64_t Cap) : FCap(Cap) {}
    int32_t Write(const void* Buffer, int32_t Count) override;
    void SetSize(int64_t NewSize) override;

private:
    int64_t FCap;
};

// A memory stream that calls OnRead before every Read, with the number of
// the call (1 for the first).
class ObservedReadStream : public TMemoryStream {
public:
    explicit ObservedReadStream(std::function<void(int)> OnRead) : FOnRead(std::move(OnRead)) {}
    int32_t Read(void* Buffer, int32_t Count) override;

private:
    std::function<void(int)> FOnRead;
    int FReads = 0;
};

// A memory stream whose reads return fewer bytes than asked for: the k-th
// read returns at most 1 + Sizes[k % Sizes.size()] bytes (all that is asked
// for when Sizes is empty). Reads never return 0 before the end.
class ShortReadStream : public TMemoryStream {
public:
    explicit ShortReadStream(std::string Sizes) : FSizes(std::move(Sizes)) {}
    int32_t Read(void* Buffer, int32_t Count) override;

private:
    std::string FSizes;
    size_t FReads = 0;
};

// A memory stream that claims to be far larger than it is: a threaded
// Decompress takes it for a source beyond the whole-buffer limit and
// streams it, in many steps, through zlib's inflate instead of reading it
// whole.
class HugeClaimStream : public TMemoryStream {
public:
    int64_t Size() override { return int64_t(1) << 40; }
};

}  // namespace tztest

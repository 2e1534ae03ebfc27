// A check of a deflate stream's structure against zlib's rules. libdeflate
// reads some streams that zlib's inflate refuses as damaged (a dynamic
// block that declares more than 286 length or 30 distance codes, say); a
// stream that libdeflate has decoded counts as zlib's only when this check
// passes too. Internal to the codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tzthreaded {

// Walks the raw deflate data at the start of Data[0, Size) in steps, so
// that a thread can do it between other work. Reads only Data[0, Size),
// which must stay as it is while the check lives.
class DeflateCheck {
public:
    DeflateCheck(const uint8_t* Data, size_t Size);
    // For data that comes in pieces (Feed), of which the check keeps a copy
    // of what it has still to walk.
    DeflateCheck();
    ~DeflateCheck();
    DeflateCheck(const DeflateCheck&) = delete;
    DeflateCheck& operator=(const DeflateCheck&) = delete;

    // Walks on for about Codes Huffman codes (a block header counts a few
    // hundred), or until it is Hungry(); true once the walk is over.
    bool Advance(size_t Codes);
    bool Over() const;

    // Adds the next Size bytes of the data, the last ones if Final (of a
    // check made for pieces).
    void Feed(const uint8_t* Data, size_t Size, bool Final);
    // Not over, and in want of more pieces to walk on: the data held ends
    // within a few KiB, and more is to come.
    bool Hungry() const;
    // Bytes of the pieces held, not yet walked.
    size_t Held() const;
    // Once over: true when the data is a sequence of blocks, the last one
    // final, that zlib's inflate takes without an error, and ends within
    // Size; Taken is then the number of bytes it takes up. False for
    // anything zlib would refuse, and also for what this check does not
    // follow (then zlib's own inflate decides).
    bool Passed(size_t& Taken) const;

private:
    struct Walk;
    std::unique_ptr<Walk> FWalk;
};

}  // namespace tzthreaded

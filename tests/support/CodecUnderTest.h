// Any of the four codec classes behind one interface, so that a case of the
// contract they share is written once and run as a table over all of them.
#pragma once

#include <atomic>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "Bytes.h"
#include "TZLIB.h"
#include "ZlibProbes.h"

namespace tztest {

// The class family: the stepped runs of TZLIB.h or the threaded runs of
// TZLibThreaded.h.
enum class Family { Stepped, Threaded };

enum class Direction { Compress, Decompress };

// One of the four classes: a family and a direction.
struct CodecKind {
    Family Of;
    Direction Way;
};

constexpr CodecKind SteppedCompressor{Family::Stepped, Direction::Compress};
constexpr CodecKind SteppedDecompressor{Family::Stepped, Direction::Decompress};
constexpr CodecKind ThreadedCompressor{Family::Threaded, Direction::Compress};
constexpr CodecKind ThreadedDecompressor{Family::Threaded, Direction::Decompress};

// For tables: all four classes, both compressors, and either direction.
const CodecKind AllCodecs[] = {SteppedCompressor, SteppedDecompressor, ThreadedCompressor,
                               ThreadedDecompressor};
const CodecKind Compressors[] = {SteppedCompressor, ThreadedCompressor};
const Direction BothDirections[] = {Direction::Compress, Direction::Decompress};

// "SteppedCompress", ..., and "Compress" or "Decompress": parts of test
// names.
std::string CodecName(CodecKind Kind);
std::string DirectionName(Direction Way);
void PrintTo(CodecKind Kind, std::ostream* Out);
void PrintTo(Direction Way, std::ostream* Out);

// A text and its zlib stream at Level, made once: what a compressor reads
// and a decompressor restores, and the other way round.
struct RunMaterial {
    RunMaterial(Bytes Data, int AtLevel);

    Bytes Text;
    int Level;
    Bytes Packed;  // zlib's compress2 of Text at Level
};

// The material of CompressibleData(Size, Seed) at Level, made at its first
// use and kept for the rest of the process.
const RunMaterial& TextMaterial(size_t Size, uint32_t Seed, int Level);

// One object of the class Kind names, run over Material (at its level, for
// a compressor). A stepped object is instrumented: its zlib record can be
// seen and its allocations counted and refused.
class CodecUnderTest {
public:
    // Threads is the threaded compressor's worker count.
    CodecUnderTest(CodecKind Kind, const RunMaterial& Material, int Threads = 2);
    ~CodecUnderTest();
    CodecUnderTest(const CodecUnderTest&) = delete;
    CodecUnderTest& operator=(const CodecUnderTest&) = delete;

    CodecKind Kind() const { return FKind; }
    bool Compresses() const { return FKind.Way == Direction::Compress; }

    // What the run reads: the text for a compressor, its zlib stream for a
    // decompressor.
    const Bytes& Input() const;

    // Compress at Level (the material's by default) or Decompress.
    int Run(TStream* Source, TStream* Dest);
    int Run(TStream* Source, TStream* Dest, int Level);

    // Whether Output is what a run over Input() must give: a decompressor's
    // the text; the stepped compressor's compress2's bytes; the threaded
    // compressor's (blocks compressed apart) a stream that zlib reads back
    // as the text.
    ::testing::AssertionResult RightOutput(const Bytes& Output) const;

    // A plain run over fresh memory streams succeeds, clears FCancel, gives
    // the right output and ends zlib's state.
    void ExpectCleanRun();

    std::atomic<bool>& Cancel();
    int GetProgress();
    const char* GetVersion();

    // Whether zlib's state is ended and all it allocated freed. The
    // threaded classes hold their zlib records out of sight: true for them
    // (LeakSanitizer and the thread counts watch those).
    bool ZlibStateEnded() const;

    // What zlib allocated for a stepped object; null for a threaded one.
    ZHeap* Heap();

private:
    class Object;
    template <class Codec>
    class Held;

    CodecKind FKind;
    const RunMaterial& FMaterial;
    std::unique_ptr<Object> FObject;
};

}  // namespace tztest

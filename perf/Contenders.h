// The ways of running zlib over a whole buffer that the benchmarks compare:
// zlib's one-shot calls (the physical limit), a bare loop in the codec's
// 1 KiB steps with nothing else (the floor the step design sets), Boost's
// zlib filter (a fixed reference from outside the project) and the codec
// itself on memory streams.
#pragma once

#include <cstdint>
#include <vector>

#include "TZLIB.h"

using Bytes = std::vector<uint8_t>;

// zlib's compress2 / uncompress into a buffer of the right size (Out is
// sized beforehand and kept, so no run allocates). Return the output size.
size_t OneShotCompress(const Bytes& In, Bytes& Out, int Level);
size_t OneShotUncompress(const Bytes& In, Bytes& Out);

// deflate / inflate fed and drained through two 1 KiB staging buffers,
// one step at a time, copying the output into Out; EachStep, if given, is
// called before every step, where the codec pumps messages. Return the
// output size.
using StepHook = void (*)();
size_t SteppedCompress(const Bytes& In, Bytes& Out, int Level, StepHook EachStep = nullptr);
size_t SteppedUncompress(const Bytes& In, Bytes& Out, StepHook EachStep = nullptr);

// Boost.Iostreams' zlib_compressor / zlib_decompressor, with their default
// parameters and buffers, pulled through a filtering stream buffer from the
// whole of In into Out, which is sized beforehand (std::runtime_error when it
// is too small). Return the output size. Only where HaveBoostFilter(): tzperf
// is built without them when Boost.Iostreams is not found.
bool HaveBoostFilter();
size_t BoostCompress(const Bytes& In, Bytes& Out, int Level);
size_t BoostUncompress(const Bytes& In, Bytes& Out);

// Output capacity that the compressing contenders need.
size_t CompressedCapacity(size_t InSize);

// The codec on a memory stream source and destination, kept across runs so
// that, like the contenders above, a repeated run allocates nothing new.
class CodecRunner {
public:
    explicit CodecRunner(const Bytes& In);

    // Run results are checked: a failed run throws std::runtime_error.
    size_t Compress(int Level);
    size_t Decompress();

    TMemoryStream& Output() { return FOut; }

private:
    TMemoryStream FIn;
    TMemoryStream FOut;
    TZLibCompressionStream FCompressor;
    TZLibDecompressionStream FDecompressor;
};

// Copies a memory stream's content.
Bytes Content(TMemoryStream& Stream);

// The zlib stream of In at Level, made by compress2.
Bytes Packed(const Bytes& In, int Level);

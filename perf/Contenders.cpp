/*
 * Implements the one-shot and stepped zlib runs, a checked wrapper around the codec and two buffer
 * helpers. A stepped run builds a Stepper, initialises its z_stream, lets Run drive deflate or
 * inflate through the staging buffers and then ends the stream. Zlib statuses go through one check
 * that turns failures into std::runtime_error, so the sizes returned are those of successful runs.
 */
#include "Contenders.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

void Check(int Err, const char* What)
{
    if (Err != Z_OK)
        throw std::runtime_error(std::string(What) + " failed: " + std::to_string(Err));
}

// The staging of TZLibBase without the streams, the pump or the pre-sizing.
class Stepper {
public:
    Stepper(const Bytes& In, Bytes& Out, StepHook EachStep) : FIn(In), FOut(Out), FEachStep(EachStep)
    {
        FZ.next_out = FOutBuffer;
        FZ.avail_out = sizeof FOutBuffer;
    }

    z_stream* Z() { return &FZ; }

    // Refills only once zlib has used up the staged input. With 1 KiB staging, 2500 bytes arrive
    // as 1024, 1024 and 452, after which the result is false.
    bool Fill()
    {
        if (FZ.avail_in == 0) {
            size_t n = std::min(sizeof FInBuffer, FIn.size() - FInAt);
            std::memcpy(FInBuffer, FIn.data() + FInAt, n);
            FInAt += n;
            FZ.next_in = FInBuffer;
            FZ.avail_in = uInt(n);
        }
        return FZ.avail_in != 0;
    }

    size_t Flush()
    {
        size_t n = sizeof FOutBuffer - FZ.avail_out;
        // FOutAt never passes FOut.size(), because this check precedes every advance, so the
        // subtraction cannot wrap.
        if (n > FOut.size() - FOutAt)
            throw std::runtime_error("output buffer too small");
        std::memcpy(FOut.data() + FOutAt, FOutBuffer, n);
        FOutAt += n;
        FZ.next_out = FOutBuffer;
        FZ.avail_out = sizeof FOutBuffer;
        return n;
    }

    template <class Step>
    size_t Run(Step StepFn)
    {
        int err = Z_OK;
        while (Fill()) {
            if (FEachStep)
                FEachStep();
            err = StepFn(&FZ, Z_NO_FLUSH);
            if (FZ.avail_out == 0)
                Flush();
            // Inflate reports Z_STREAM_END here; the loop below still has to run to copy out the
            // last partly filled buffer.
            if (err != Z_OK)
                break;
        }
        for (;;) {
            if (FEachStep)
                FEachStep();
            err = StepFn(&FZ, Z_FINISH);
            // Flush comes first in the condition so that the final bytes are copied even when err
            // ends the loop. Deflate returns Z_OK while output is still pending, which brings
            // another round.
            if (Flush() == 0 || err != Z_OK)
                break;
        }
        if (err != Z_STREAM_END)
            Check(err, "stepped run");
        return FOutAt;
    }

private:
    const Bytes& FIn;
    Bytes& FOut;
    StepHook FEachStep;
    // Zeroed so that zlib picks its default allocator and the first Fill sees no staged input.
    z_stream FZ{};
    size_t FInAt = 0;
    size_t FOutAt = 0;
    uint8_t FInBuffer[ZBufferSize];
    uint8_t FOutBuffer[ZBufferSize];
};

}  // namespace

size_t CompressedCapacity(size_t InSize)
{
    // The stepped loop may hold back up to one staging buffer more.
    return compressBound(uLong(InSize)) + ZBufferSize;
}

size_t OneShotCompress(const Bytes& In, Bytes& Out, int Level)
{
    // Capacity on entry, the actual output length after the call.
    uLongf size = uLongf(Out.size());
    Check(compress2(Out.data(), &size, In.data(), uLong(In.size()), Level), "compress2");
    return size;
}

size_t OneShotUncompress(const Bytes& In, Bytes& Out)
{
    uLongf size = uLongf(Out.size());
    Check(uncompress(Out.data(), &size, In.data(), uLong(In.size())), "uncompress");
    return size;
}

size_t SteppedCompress(const Bytes& In, Bytes& Out, int Level, StepHook EachStep)
{
    Stepper stepper(In, Out, EachStep);
    Check(deflateInit(stepper.Z(), Level), "deflateInit");
    size_t size = stepper.Run(deflate);
    deflateEnd(stepper.Z());
    return size;
}

size_t SteppedUncompress(const Bytes& In, Bytes& Out, StepHook EachStep)
{
    Stepper stepper(In, Out, EachStep);
    Check(inflateInit(stepper.Z()), "inflateInit");
    size_t size = stepper.Run(inflate);
    inflateEnd(stepper.Z());
    return size;
}

CodecRunner::CodecRunner(const Bytes& In)
{
    // The count is an int32_t, so In must stay below 2 GiB.
    FIn.WriteBuffer(In.data(), int32_t(In.size()));
}

size_t CodecRunner::Compress(int Level)
{
    Check(FCompressor.Compress(&FIn, &FOut, Level), "Compress");
    return size_t(FOut.Size());
}

size_t CodecRunner::Decompress()
{
    Check(FDecompressor.Decompress(&FIn, &FOut), "Decompress");
    return size_t(FOut.Size());
}

Bytes Content(TMemoryStream& Stream)
{
    const auto* data = static_cast<const uint8_t*>(Stream.Memory());
    return Bytes(data, data + Stream.Size());
}

Bytes Packed(const Bytes& In, int Level)
{
    Bytes out(CompressedCapacity(In.size()));
    // Trims the worst-case capacity to the bytes produced.
    out.resize(OneShotCompress(In, out, Level));
    return out;
}

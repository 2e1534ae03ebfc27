/*
 * Runs zlib and the codec over byte strings, so that tests can compare the two. Compressed and
 * Decompressed pass strings through memory streams and the codec, while the other functions call
 * zlib directly. ZlibInflate sets up a state for each call and gathers the output; RawInflater
 * keeps one state, resets it in each Run and overwrites a single buffer. Both test the limit after
 * each chunk and report going over it ahead of any other result.
 */
#include "Zlib.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "TZLIB.h"

namespace tztest {

Bytes ZlibCompress(const Bytes& Data, int Level)
{
    // compressBound gives the most that compress2 can need for this size. The call then sets
    // length to the size really used.
    uLongf length = compressBound(uLong(Data.size()));
    Bytes packed(length, '\0');
    int err = compress2(reinterpret_cast<Bytef*>(packed.data()), &length,
                        reinterpret_cast<const Bytef*>(Data.data()), uLong(Data.size()), Level);
    if (err != Z_OK)
        throw std::runtime_error("compress2 failed");
    packed.resize(length);
    return packed;
}

uint32_t Adler32(const Bytes& Data)
{
    return uint32_t(
        adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(Data.data()), uInt(Data.size())));
}

Inflated ZlibInflate(const uint8_t* Data, size_t Size, size_t Limit)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return {Z_MEM_ERROR, {}};
    z.next_in = const_cast<Bytef*>(Data);
    z.avail_in = uInt(Size);
    Bytes output;
    int err;
    // Output grows by at most 65536 bytes a turn: with a Limit of 100000, a second full chunk
    // makes 131072 and ends the loop.
    do {
        unsigned char chunk[65536];
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        err = inflate(&z, Z_NO_FLUSH);
        output.append(reinterpret_cast<char*>(chunk), sizeof chunk - z.avail_out);
    } while (err == Z_OK && output.size() <= Limit);
    // msg is null when zlib has no text to give, and a std::string must not be built from null.
    const std::string message = z.msg ? z.msg : "";
    inflateEnd(&z);
    if (output.size() > Limit)
        return {err, {}, 0, true};
    if (err == Z_STREAM_END)
        return {Z_OK, output, Size - z.avail_in};
    // Z_BUF_ERROR here means the input ran out before the stream ended.
    return {err, {}, 0, false, message};
}

Inflated ZlibInflate(const Bytes& Data)
{
    return ZlibInflate(reinterpret_cast<const uint8_t*>(Data.data()), Data.size());
}

RawInflater::RawInflater() : FInit(inflateInit2(&FZ, -MAX_WBITS)) {}

RawInflater::~RawInflater()
{
    if (FInit == Z_OK)
        inflateEnd(&FZ);
}

Inflated RawInflater::Run(const uint8_t* Data, size_t Size, size_t Limit)
{
    if (FInit != Z_OK)
        return {FInit, {}};
    // Sets total_out back to 0, which the loop holds against Limit, and makes the state usable
    // after a run that failed or stopped midway.
    inflateReset(&FZ);
    FZ.next_in = const_cast<Bytef*>(Data);
    FZ.avail_in = uInt(Size);
    int err;
    do {
        FZ.next_out = FOut;
        FZ.avail_out = sizeof FOut;
        err = inflate(&FZ, Z_NO_FLUSH);
    } while (err == Z_OK && FZ.total_out <= Limit);
    const std::string message = FZ.msg ? FZ.msg : "";
    if (FZ.total_out > Limit)
        return {err, {}, 0, true};
    if (err == Z_STREAM_END)
        return {Z_OK, {}, Size - FZ.avail_in};
    return {err, {}, 0, false, message};
}

Bytes Compressed(const Bytes& Data, int Level)
{
    TMemoryStream source, packed;
    Assign(source, Data);
    TZLibCompressionStream compressor;
    if (compressor.Compress(&source, &packed, Level) != Z_OK)
        throw Exception("Compress failed");
    return Content(packed);
}

Bytes Decompressed(const Bytes& Packed)
{
    TMemoryStream source, restored;
    Assign(source, Packed);
    TZLibDecompressionStream decompressor;
    if (decompressor.Decompress(&source, &restored) != Z_OK)
        throw Exception("Decompress failed");
    return Content(restored);
}

Bytes ZeroBomb(int64_t Size)
{
    // Run-length matching finds the longest matches of zeros at once.
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15, 9, Z_RLE);
    static std::vector<Bytef> zeros(1 << 20);
    Bytes packed;
    char out[65536];
    int err = Z_OK;
    for (int64_t left = Size; err != Z_STREAM_END;) {
        uInt chunk = uInt(std::min<int64_t>(left, int64_t(zeros.size())));
        z.next_in = zeros.data();
        z.avail_in = chunk;
        left -= chunk;
        // A full output buffer can mean that deflate has more to give, so it is called again until
        // it leaves room.
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            // The chunk that brings left to 0 goes in with Z_FINISH; a Size of 0 finishes on an
            // empty first chunk.
            err = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            packed.append(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return packed;
}

}  // namespace tztest

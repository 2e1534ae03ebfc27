#include "Zlib.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "TZLIB.h"

namespace tztest {

Bytes ZlibCompress(const Bytes& Data, int Level)
{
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

}  // namespace tztest

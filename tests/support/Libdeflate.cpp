// Zlib.h's stream made by libdeflate, in builds that have libdeflate.
#include <libdeflate.h>

#include <memory>
#include <stdexcept>

#include "Zlib.h"

namespace tztest {

// Makes a raw deflate stream in one call, into a buffer of the worst-case size that is then cut to
// the length written. The unique_ptr frees the compressor on the throwing paths too.
Bytes LibdeflateCompress(const Bytes& Data, int Level)
{
    const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(Level), libdeflate_free_compressor);
    if (!compressor)
        throw std::runtime_error("libdeflate_alloc_compressor failed at level " + std::to_string(Level));
    Bytes packed(libdeflate_deflate_compress_bound(compressor.get(), Data.size()), '\0');
    packed.resize(libdeflate_deflate_compress(compressor.get(), Data.data(), Data.size(), packed.data(),
                                              packed.size()));
    // libdeflate returns 0 when the output does not fit; even empty Data gives a non-empty stream.
    if (packed.empty())
        throw std::runtime_error("libdeflate_deflate_compress failed");
    return packed;
}

}  // namespace tztest

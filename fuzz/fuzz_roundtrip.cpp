// Compress then Decompress of arbitrary bytes, at a level taken from the
// input's first byte (-3 to 12), must restore them; level 0 must copy them;
// the compressed bytes must be one zlib stream, made at the clamped level,
// that zlib's own inflate reads back.
#include "FuzzSupport.h"

namespace {

using namespace fuzz;

// The level a zlib header records (FLEVEL) for a deflate level of 1 to 9.
int HeaderLevel(int Level)
{
    return Level < 2 ? 0 : Level < 6 ? 1 : Level == 6 ? 2 : 3;
}

void CheckCompressed(TMemoryStream& Packed, int Level, const std::string& Original)
{
    std::string packed = Content(Packed);
    if (Level == 0) {
        Require(packed == Original, "level 0 is not a copy");
        return;
    }
    int clamped = Level > 9 ? 9 : Level < 0 ? 1 : Level;
    Require(packed.size() >= 2 && (uint8_t(packed[1]) >> 6) == HeaderLevel(clamped),
            "header does not record the clamped level");

    auto bytes = reinterpret_cast<const uint8_t*>(packed.data());
    Inflated peer = ReferenceInflate(bytes, packed.size());
    Require(peer.Result == Z_OK, "zlib's inflate rejects the stream");
    Require(peer.Output == Original, "zlib's inflate reads other bytes");
    Require(peer.Used == packed.size(), "bytes after the end of the stream");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size == 0)
        return 0;
    int level = Data[0] % 16 - 3;
    std::string original(reinterpret_cast<const char*>(Data) + 1, Size - 1);

    TMemoryStream source, packed, restored;
    Fill(source, Data + 1, Size - 1);
    TZLibCompressionStream compressor;
    Require(compressor.Compress(&source, &packed, level) == Z_OK, "Compress failed");
    Require(source.Position() == 0 && packed.Position() == 0, "streams not rewound");
    CheckCompressed(packed, level, original);
    if (level == 0)
        return 0;  // a copy is no zlib stream

    TZLibDecompressionStream decompressor;
    Require(decompressor.Decompress(&packed, &restored) == Z_OK, "Decompress failed");
    Require(Content(restored) == original, "round trip changed the bytes");
    return 0;
}

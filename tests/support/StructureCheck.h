// The threaded decompressor's check of a deflate stream's structure (the
// codec's internal DeflateCheck, which the tests hold against zlib's
// inflate), reached here and nowhere else outside the codec.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tztest {

// Walks the check over the raw deflate data at the start of Data[0, Size)
// to its end, Step codes at a time (as the decompressor walks it between
// pump calls). True when it passes; Taken is then the bytes the data takes
// up.
bool StructureCheckPasses(const uint8_t* Data, size_t Size, size_t Step, size_t& Taken);

// The same, with the data fed to the check in pieces of Piece bytes (as the
// decompressor feeds it a source that it streams), each once the check is
// hungry for it.
bool StructureCheckPassesInPieces(const uint8_t* Data, size_t Size, size_t Step, size_t Piece, size_t& Taken);

}  // namespace tztest

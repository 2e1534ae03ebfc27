// What a Decompress ignored after its data (TZTrailing, TZLIB.h): counted
// here, and kept beside the decompressor objects rather than in them, so
// that the exported classes keep the layout that the shared library's
// users were built against. Internal to the codec.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "TZLIB.h"

namespace tztrail {

// Adds the Count bytes at Data to Trailing.
void Add(TZTrailing& Trailing, const uint8_t* Data, size_t Count);

// Adds Source from where it stands to its end, in pieces, with a pump call
// before each; false, the rest unread, once Cancel is set (also where it
// was set during the last read).
bool AddRest(TStream* Source, TZTrailing& Trailing, const std::atomic<bool>& Cancel);

// What GetTrailing() of Codec gives: Trailing from now on, until Codec
// keeps another or is destroyed (Forget).
void Keep(const void* Codec, const TZTrailing& Trailing);
TZTrailing Kept(const void* Codec);
void Forget(const void* Codec);

}  // namespace tztrail

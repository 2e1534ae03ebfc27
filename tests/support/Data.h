// Generated test data of any size, the same at every run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Bytes.h"

namespace tztest {

// Text-like data that compresses about 3:1.
Bytes CompressibleData(size_t Size, uint32_t Seed = 1);

// Pseudo-random bytes, which do not compress.
Bytes RandomData(size_t Size, uint32_t Seed = 1);

}  // namespace tztest

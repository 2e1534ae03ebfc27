// Sizes at the edges of the codec's steps, derived from its constants so
// that a change of either step still tests its edges.
#pragma once

#include <cstddef>
#include <vector>

#include "TZLIB.h"

namespace tztest {

// The staging step (bytes per zlib call) and the growth step (how far ahead
// a destination is sized).
constexpr size_t StagingStep = ZBufferSize;
constexpr size_t GrowthStep = ZGrowDelta;

// 0, 1, one less than, equal to and one more than each step, and two
// growth steps.
inline std::vector<size_t> SizesAroundSteps()
{
    return {0,
            1,
            StagingStep - 1,
            StagingStep,
            StagingStep + 1,
            GrowthStep - 1,
            GrowthStep,
            GrowthStep + 1,
            2 * GrowthStep};
}

}  // namespace tztest

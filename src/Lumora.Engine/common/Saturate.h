// Float to int32 without undefined behaviour: 2^31 and above give the largest value, below -2^31
// the smallest, NaN gives 0; the rest truncates toward zero. Scissor rectangles and clip edges
// come from sizes a caller may have made huge or NaN.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace lumora {

inline int32_t SaturateToInt32(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace lumora

#include "common/BoxFit.h"

#include <algorithm>
#include <cmath>

namespace lumora {

FitSize Fit(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight) {
    double scale = 1.0;
    if (maxWidth > 0) scale = std::min(scale, static_cast<double>(maxWidth) / width);
    if (maxHeight > 0) scale = std::min(scale, static_cast<double>(maxHeight) / height);
    if (scale >= 1.0) return {width, height};
    auto side = [scale](int32_t n, int32_t limit) {
        double v = std::nearbyint(n * scale);  // default rounding mode: halves to even
        int64_t r = v >= 2147483648.0 ? INT32_MAX : static_cast<int64_t>(v);
        return static_cast<int32_t>(std::clamp<int64_t>(r, 1, limit));
    };
    return {side(width, maxWidth > 0 ? maxWidth : width),
            side(height, maxHeight > 0 ? maxHeight : height)};
}

}  // namespace lumora

#include "TestImage.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "common/Parallel.h"

namespace lumora {

DecodedImage TestImage::Generate(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("a test picture needs a positive width and height");
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                               &bytes) ||
        __builtin_mul_overflow(bytes, uint64_t{4}, &bytes) || bytes > PTRDIFF_MAX)
        throw std::length_error("the test picture is too large");
    // The picture's own buffer is filled in place: DecodedImage adopts it without a copy.
    std::vector<uint8_t> buffer(static_cast<size_t>(bytes));
    uint8_t* px = buffer.data();
    const int64_t w = width, h = height;
    const int64_t r = std::min(w, h) / 5;
    auto rows = [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y) {
            uint8_t* row = px + y * w * 4;
            const int64_t cy = y - h / 2;
            for (int64_t x = 0; x < w; ++x) {
                int64_t R = x * 255 / w, G = y * 255 / h, B = 255 - (x + y) * 255 / (w + h),
                        A = 255;
                if (x % 100 == 0 || y % 100 == 0) R = G = B = 235;
                const int64_t cx = x - w / 2;
                if (r > 0 && std::llabs(cx) < r && std::llabs(cy) < r)
                    A = std::clamp<int64_t>(std::max(std::llabs(cx), std::llabs(cy)) * 255 / r, 0,
                                            255);
                const bool top = y < 40, bottom = y >= h - 40, left = x < 40, right = x >= w - 40;
                if (left && top)
                    R = 255, G = 0, B = 0, A = 255;
                else if (right && top)
                    R = 0, G = 255, B = 0, A = 255;
                else if (left && bottom)
                    R = 0, G = 0, B = 255, A = 255;
                else if (right && bottom)
                    R = 255, G = 255, B = 255, A = 255;
                uint8_t* p = row + x * 4;
                p[0] = static_cast<uint8_t>(R);
                p[1] = static_cast<uint8_t>(G);
                p[2] = static_cast<uint8_t>(B);
                p[3] = static_cast<uint8_t>(A);
            }
        }
    };
    ParallelFor(h, rows, 16);
    ImageInfo info;
    info.Format = "Test";
    info.BitsPerChannel = 8;
    info.HasAlpha = true;
    info.Orientation = 1;
    return DecodedImage(std::move(buffer), std::move(info), width, height, width, height);
}

}  // namespace lumora

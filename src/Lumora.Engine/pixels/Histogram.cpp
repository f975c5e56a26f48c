#include "Histogram.h"

#include <algorithm>
#include <vector>

#include "common/Parallel.h"

namespace lumora {

void Histogram::Add(const uint8_t* rgba, int64_t pixelCount) {
    int64_t counted = 0;
    for (int64_t i = 0; i < pixelCount; ++i, rgba += 4) {
        if (rgba[3] == 0) continue;
        const uint32_t r = rgba[0], g = rgba[1], b = rgba[2];
        ++Red[r];
        ++Green[g];
        ++Blue[b];
        ++Luma[(54 * r + 183 * g + 19 * b) >> 8];
        ++counted;
    }
    Total += counted;
}

void Histogram::Merge(const Histogram& other) {
    for (int i = 0; i < 256; ++i) {
        Red[i] += other.Red[i];
        Green[i] += other.Green[i];
        Blue[i] += other.Blue[i];
        Luma[i] += other.Luma[i];
    }
    Total += other.Total;
}

void Histogram::Finish() {
    uint32_t peak = 1;
    for (const auto* a : {&Red, &Green, &Blue, &Luma})
        peak = std::max(peak, *std::max_element(a->begin() + 1, a->begin() + 255));
    // Counters are 32-bit and a picture may exceed 2^31 pixels of one value; the display only
    // needs a positive scale, so the peak saturates.
    Peak = static_cast<int32_t>(std::min<uint32_t>(peak, INT32_MAX));
}

Histogram Histogram::Compute(std::span<const uint8_t> rgba) {
    const int64_t n = static_cast<int64_t>(rgba.size() / 4);
    Histogram result;
    if (n <= kBlockPixels) {
        result.Add(rgba.data(), n);
    } else {
        const int64_t blocks = (n + kBlockPixels - 1) / kBlockPixels;
        std::vector<Histogram> parts(static_cast<size_t>(blocks));
        ParallelFor(blocks, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i) {
                const int64_t first = i * kBlockPixels;
                parts[static_cast<size_t>(i)].Add(rgba.data() + first * 4,
                                                  std::min(n - first, kBlockPixels));
            }
        });
        for (const Histogram& part : parts)
            result.Merge(part);
    }
    result.Finish();
    return result;
}

}  // namespace lumora

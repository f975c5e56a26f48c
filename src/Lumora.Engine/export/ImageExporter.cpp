// Contents:
// [SECTION] Size planning
// [SECTION] Flattening
#include "ImageExporter.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "decode/ImageDecodeException.h"
#include "pixels/ParallelFor.h"

namespace lumora {

// [SECTION] Size planning

namespace {

// Nearest integer with halves to even; beyond int32 saturates, not-a-number gives 0.
int32_t RoundSide(double v) {
    if (std::isnan(v)) return 0;
    double r = std::nearbyint(v);  // the default rounding mode rounds halves to even
    if (r >= 2147483648.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

int32_t LimitSide(int32_t side) { return std::clamp(side, 1, ImageExporter::kMaxPlannedSide); }

}  // namespace

int32_t ImageExporter::RoundPowerOfTwo(int32_t side, PowerOfTwoRounding rounding) {
    const int32_t n = std::max(side, 1);
    int32_t p = 1;
    while (p < (1 << 30) && p * 2 <= n) p *= 2;
    if (p == n) return n;
    // Above 2^30 the next power of two is not an int32; the largest one that is stands in
    // rather than wrapping to a negative side.
    const int32_t up = p < (1 << 30) ? p * 2 : p;
    switch (rounding) {
        case PowerOfTwoRounding::Down:
            return p;
        case PowerOfTwoRounding::Up:
            return up;
        default:
            return static_cast<int64_t>(n) - p >= static_cast<int64_t>(up) - n ? up : p;
    }
}

PlannedSize ImageExporter::PlanSize(int32_t width, int32_t height, const ExportOptions& o) {
    int32_t w = width, h = height;
    switch (o.Resize) {
        case ResizeMode::Percent: {
            const int64_t p = std::clamp(o.Percent, 1, 1000);
            w = RoundSide(static_cast<double>(static_cast<int64_t>(width) * p) / 100.0);
            h = RoundSide(static_cast<double>(static_cast<int64_t>(height) * p) / 100.0);
            break;
        }
        case ResizeMode::LongSide: {
            const int32_t target = std::max(o.LongSide, 1);
            const int32_t longer = std::max(width, height);
            if (target < longer || o.AllowEnlarge) {
                const double s = static_cast<double>(target) / longer;
                w = RoundSide(s * width);
                h = RoundSide(s * height);
            }
            break;
        }
        case ResizeMode::FitBox: {
            const double s = std::min(static_cast<double>(std::max(o.BoxWidth, 1)) / width,
                                      static_cast<double>(std::max(o.BoxHeight, 1)) / height);
            if (s < 1 || o.AllowEnlarge) {
                w = RoundSide(s * width);
                h = RoundSide(s * height);
            }
            break;
        }
        case ResizeMode::PowerOfTwo:
            w = RoundPowerOfTwo(width, o.PowerOfTwo);
            h = RoundPowerOfTwo(height, o.PowerOfTwo);
            break;
        default:
            break;
    }
    return {LimitSide(w), LimitSide(h)};
}

void ImageExporter::CheckExportSize(PlannedSize size) {
    if (size.Width <= kMaxExportSide && size.Height <= kMaxExportSide) return;
    throw ImageDecodeException("The picture would be " + std::to_string(size.Width) + " x " +
                               std::to_string(size.Height) + " pixels, but an export can be at most " +
                               std::to_string(kMaxExportSide) + " pixels on each side.");
}

// [SECTION] Flattening

std::vector<uint8_t> ImageExporter::Flatten(std::span<const uint8_t> rgba, int32_t colour) {
    const uint32_t bg[3] = {(static_cast<uint32_t>(colour) >> 16) & 0xFF,
                            (static_cast<uint32_t>(colour) >> 8) & 0xFF,
                            static_cast<uint32_t>(colour) & 0xFF};
    std::vector<uint8_t> out(rgba.size());
    const int64_t pixels = static_cast<int64_t>(rgba.size() / 4);
    ParallelFor(pixels, 1 << 16, [&](int64_t begin, int64_t end) {
        const uint8_t* s = rgba.data() + begin * 4;
        uint8_t* d = out.data() + begin * 4;
        for (int64_t i = begin; i < end; ++i, s += 4, d += 4) {
            const uint32_t a = s[3];
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<uint8_t>((s[c] * a + (255 - a) * bg[c] + 127) / 255);
            d[3] = 255;
        }
    });
    // Trailing bytes that make no whole pixel are kept as they were.
    for (size_t i = static_cast<size_t>(pixels) * 4; i < rgba.size(); ++i) out[i] = rgba[i];
    return out;
}

}  // namespace lumora

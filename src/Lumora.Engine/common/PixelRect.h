// A rectangle of whole pixels: position and size in 32 bits, with its right and bottom edges
// and overlaps worked out in 64 bits so that rectangles near the limits never wrap.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace lumora {

struct PixelRect {
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Width = 0;
    int32_t Height = 0;

    int64_t Right() const { return int64_t{X} + Width; }
    int64_t Bottom() const { return int64_t{Y} + Height; }
    // The area the two rectangles share; 0 when they do not overlap.
    int64_t OverlapWith(const PixelRect& o) const {
        const int64_t w = std::min(Right(), o.Right()) - std::max<int64_t>(X, o.X);
        const int64_t h = std::min(Bottom(), o.Bottom()) - std::max<int64_t>(Y, o.Y);
        // Each factor is at most one of the widths or heights, so the product stays below 2^62.
        return w <= 0 || h <= 0 ? 0 : w * h;
    }

    bool operator==(const PixelRect&) const = default;
};

}  // namespace lumora

template <>
struct std::hash<lumora::PixelRect> {
    size_t operator()(const lumora::PixelRect& r) const noexcept {
        uint64_t h = static_cast<uint32_t>(r.X);
        for (int32_t v : {r.Y, r.Width, r.Height})
            h = h * 0x100000001B3ull ^ static_cast<uint32_t>(v);
        return static_cast<size_t>(h);
    }
};

// The box rule that sizes every decoded picture: the routing, the imaging-layer pipeline and
// the texture and OpenEXR paths all fit their output into the request box with it, so a
// picture comes out the same size whichever decoder served it.
#pragma once

#include <cstdint>

namespace lumora {

struct FitSize {
    int32_t Width;
    int32_t Height;
    bool operator==(const FitSize&) const = default;
};

// Never enlarges, keeps the aspect ratio within rounding (halves to even), never gives a side
// of 0 and never exceeds a positive box side; a side <= 0 means no limit on that side.
FitSize Fit(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight);

}  // namespace lumora

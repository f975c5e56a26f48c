// Entry of every picture decode. The box rule lives here; decoding and routing join it.
#pragma once

#include <cstdint>

#include "decode/DecodedImage.h"

namespace lumora {

struct FitSize {
    int32_t Width;
    int32_t Height;
    bool operator==(const FitSize&) const = default;
};

class ImageDecoder {
public:
    // The box rule: never enlarges, keeps the aspect ratio within rounding (halves to even),
    // never gives a side of 0 and never exceeds a positive box side.
    static FitSize Fit(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight);
};

}  // namespace lumora

// A synthetic picture for start-up measurements and test fixtures: colour ramps, a grid every
// 100 pixels, a transparency square in the middle (alpha rising from 0 at its centre) and four
// 40 x 40 corner marks that show at a glance whether a picture arrived upright and unmirrored.
#pragma once

#include <cstdint>

#include "image/DecodedImage.h"

namespace lumora {

class TestImage {
public:
    // Corner marks: top-left red, top-right green, bottom-left blue, bottom-right white.
    // Width and height must be positive; width * height * 4 must fit the address space.
    static DecodedImage Generate(int32_t width, int32_t height);
};

}  // namespace lumora

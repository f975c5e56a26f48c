// Small services on raw pixel buffers in program memory: turning a picture upright, expanding
// BGR rows to RGBA, and resizing to any size (shrinking through the codec library's area
// average, enlarging with an alpha-weighted bilinear filter).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "image/DecodedImage.h"

namespace lumora {

class Orientation {
public:
    // Turns width x height RGBA8 pixels upright for EXIF orientation 1..8 into destination
    // (width x height for 1-4, height x width for 5-8). Source and destination must not
    // overlap. Large pictures are done in parallel bands.
    static void Apply(const uint8_t* source, int32_t width, int32_t height, int32_t orientation,
                      uint8_t* destination);
    // One band of 32 destination rows: the unit of work of Apply.
    static void Band(const uint8_t* source, int32_t width, int32_t height, int32_t orientation,
                     uint8_t* destination, int32_t destinationWidth, int32_t destinationHeight,
                     int32_t band);
};

class Swizzle {
public:
    // count BGR pixels (3 bytes) to RGBA8 with alpha 255.
    static void BgrToRgba(const uint8_t* source, uint8_t* destination, int64_t count);
    // The one-by-one form, for processors without SSSE3 (and for comparing against).
    static void BgrToRgbaScalar(const uint8_t* source, uint8_t* destination, int64_t count);
};

using SharedPixels = PixelBuffer;

class Resampler {
public:
    // RGBA8 to outWidth x outHeight. The same size returns `pixels` itself (no copy); a shrink
    // goes through the codec library; growth on either side through Enlarge. Throws
    // std::out_of_range for a target side of 0 or less.
    static SharedPixels Resize(const SharedPixels& pixels, int32_t width, int32_t height,
                               int32_t outWidth, int32_t outHeight);
    // Alpha-weighted bilinear enlargement; outWidth >= width and outHeight >= height.
    static std::vector<uint8_t> Enlarge(std::span<const uint8_t> pixels, int32_t width,
                                        int32_t height, int32_t outWidth, int32_t outHeight);
};

}  // namespace lumora

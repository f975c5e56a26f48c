// Small pictures built in memory for the edits and texture suites, and the pixel reader they
// share. A read outside the picture throws, which ends the suite as thrown: a wrong size must
// never read neighbouring memory and pass by luck.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "edit/Raster.h"

namespace lumora::fixtures {

using Pixel = std::array<int32_t, 4>;

inline Raster Flat(int32_t width, int32_t height, Pixel p) {
    std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < px.size(); i += 4)
        for (int c = 0; c < 4; ++c)
            px[i + c] = static_cast<uint8_t>(p[c]);
    return Raster(std::move(px), width, height);
}

// A picture from its pixels, row by row.
inline Raster FromPixels(int32_t width, int32_t height, const std::vector<Pixel>& pixels) {
    std::vector<uint8_t> px;
    px.reserve(pixels.size() * 4);
    for (const Pixel& p : pixels)
        for (int32_t v : p)
            px.push_back(static_cast<uint8_t>(v));
    return Raster(std::move(px), width, height);
}

inline Pixel At(const Raster& raster, int64_t x, int64_t y) {
    int64_t index = (x + y * raster.Width()) * 4;
    if (x < 0 || y < 0 || index < 0 || index + 4 > static_cast<int64_t>(raster.ByteCount()))
        throw std::out_of_range("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                                ") is outside the picture");
    const uint8_t* p = raster.Data() + index;
    return {p[0], p[1], p[2], p[3]};
}

inline bool SameBytes(const Raster& a, const Raster& b) {
    return a.Pixels() == b.Pixels();
}

}  // namespace lumora::fixtures

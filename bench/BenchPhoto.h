// The 6000 x 4000 picture the JPEG benchmarks encode and decode: smooth shading with fine noise
// and edges, so the file compresses like a photo (a few MB). Made once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumora_bench {

inline constexpr int kPhotoWidth = 6000, kPhotoHeight = 4000;

inline const std::vector<uint8_t>& Photo() {
    constexpr int kW = kPhotoWidth, kH = kPhotoHeight;
    static const std::vector<uint8_t> px = [] {
        std::vector<uint8_t> v(static_cast<size_t>(kW) * kH * 4);
        uint32_t s = 2024;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                uint8_t* p = &v[(static_cast<size_t>(y) * kW + x) * 4];
                const int edge = ((x / 200 + y / 150) & 1) ? 40 : 0;
                p[0] = static_cast<uint8_t>(x * 200 / kW + edge + (s & 15));
                p[1] = static_cast<uint8_t>(y * 200 / kH + ((s >> 4) & 15));
                p[2] = static_cast<uint8_t>((x + y) * 180 / (kW + kH) + edge + ((s >> 8) & 15));
                p[3] = 255;
            }
        return v;
    }();
    return px;
}

}  // namespace lumora_bench

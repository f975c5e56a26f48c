// Per-channel and luma counts of an RGBA8 picture for the viewer's histogram. Fully transparent
// pixels are not counted: they show nothing, and a cut-out on a clear background would
// otherwise read as a spike at black.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace lumora {

struct Histogram {
    std::array<uint32_t, 256> Red{};
    std::array<uint32_t, 256> Green{};
    std::array<uint32_t, 256> Blue{};
    // Index (54 R + 183 G + 19 B) >> 8: integer weights summing to 256, so a grey v lands at v.
    std::array<uint32_t, 256> Luma{};
    int64_t Total = 0;  // pixels counted
    int32_t Peak = 0;   // largest count in bins 1..254 of any array, at least 1 once finished

    // Counts `rgba` (length / 4 pixels; trailing bytes ignored) and finishes the result.
    // More than 1,048,576 pixels are counted in blocks of that size in parallel and merged in
    // block order.
    static Histogram Compute(std::span<const uint8_t> rgba);

    static constexpr int64_t kBlockPixels = 1048576;

    void Add(const uint8_t* rgba, int64_t pixelCount);
    void Merge(const Histogram& other);
    // Sets Peak. The end bins are left out so that clipped blacks or whites do not flatten the
    // rest of the display.
    void Finish();
};

}  // namespace lumora

// The smaller levels of a picture's mip chain made on the CPU: each level the area average of
// the one above in linear light (sRGB decoded by table, averaged, encoded again by table),
// alpha averaged as stored. That is what sampling through the sRGB view averages, so a level
// made here matches the device's own mip generation within one step of 255 (odd sizes average
// the exact area each texel covers).
//
// For software devices (llvmpipe and its kin), where the device's mip generation is a
// sampled draw per level that costs several times the CPU of a table-driven average. The
// levels go into one buffer that is kept and reused, so a viewer stepping through pictures of
// one size touches no fresh memory. Rows are shared out over threads (ParallelFor); the result
// is the same for any thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumora {

class MipChain {
public:
    // Makes levels 1.. below the picture (tight RGBA8 rows, top first), down to 1 x 1; each
    // level's sides are half the level above, rounded down, at least 1. Levels() counts level 0.
    void Build(const uint8_t* rgba, uint32_t width, uint32_t height);
    uint32_t Levels() const { return static_cast<uint32_t>(sizes_.size()) + 1; }
    // Level 1 .. Levels() - 1.
    uint32_t Width(uint32_t level) const { return sizes_[level - 1].width; }
    uint32_t Height(uint32_t level) const { return sizes_[level - 1].height; }
    std::span<const uint8_t> Level(uint32_t level) const;
    // Lets go of the buffer.
    void Clear();

    // One level from the one above it (sides dw = max(1, sw / 2), dh likewise).
    static void Downsample(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw,
                           uint32_t dh);

private:
    struct Size {
        uint32_t width, height;
        size_t offset;
    };
    std::vector<Size> sizes_;
    std::vector<uint8_t> buffer_;
};

}  // namespace lumora

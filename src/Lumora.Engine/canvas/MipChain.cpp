#include "canvas/MipChain.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "common/Parallel.h"

namespace lumora {

namespace {

// Linear light of each stored sRGB value.
const std::array<float, 256>& Decode() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            t[i] =
                static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table;
}

// The stored sRGB value of linear light in 65536 steps: fine enough that the darkest codes,
// where the curve is steepest, still round as the exact formula does.
constexpr int kEncodeSteps = 65535;
const std::array<uint8_t, kEncodeSteps + 1>& Encode() {
    static const std::array<uint8_t, kEncodeSteps + 1> table = [] {
        std::array<uint8_t, kEncodeSteps + 1> t{};
        for (int i = 0; i <= kEncodeSteps; ++i) {
            const double l = static_cast<double>(i) / kEncodeSteps;
            const double s = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
            t[i] = static_cast<uint8_t>(std::clamp(std::lround(s * 255), 0l, 255l));
        }
        return t;
    }();
    return table;
}

uint8_t EncodeLinear(float l) {
    const float i = std::clamp(l, 0.0f, 1.0f) * kEncodeSteps + 0.5f;
    return Encode()[static_cast<size_t>(i)];
}

uint8_t Round255(float v) {
    return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

// The source texels one destination texel covers along one axis, with the share of each: the
// exact area [i * s / d, (i + 1) * s / d). Halving an even length takes two halves; an odd one
// (s = 2d + 1) spreads over three or four texels.
struct Taps {
    uint32_t first = 0;
    uint32_t count = 0;
    float weight[4] = {};
};

std::vector<Taps> AxisTaps(uint32_t s, uint32_t d) {
    std::vector<Taps> taps(d);
    for (uint32_t i = 0; i < d; ++i) {
        const double a = static_cast<double>(i) * s / d, b = static_cast<double>(i + 1) * s / d;
        Taps& t = taps[i];
        t.first = static_cast<uint32_t>(a);
        for (uint32_t j = t.first; j < s && j < b && t.count < 4; ++j) {
            const double overlap = std::min<double>(j + 1, b) - std::max<double>(j, a);
            t.weight[t.count++] = static_cast<float>(overlap / (b - a));
        }
    }
    return taps;
}

// Rows are dealt out in bands of this many destination rows.
constexpr int64_t kRowGrain = 16;

// Linear light of each stored value in the encode table's steps, for the halving path's
// integer sums.
const std::array<uint16_t, 256>& DecodeSteps() {
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[i] = static_cast<uint16_t>(std::lround(Decode()[i] * double{kEncodeSteps}));
        return t;
    }();
    return table;
}

static_assert(std::endian::native == std::endian::little, "pixels are stored as R, G, B, A bytes");

// The common case (both sides even): each texel the average of a 2 x 2 block, summed in
// integer steps of linear light, each pixel stored at once.
void HalveEven(const uint8_t* src, uint32_t sw, uint8_t* dst, uint32_t dw, uint32_t dh) {
    const std::array<uint16_t, 256>& lin = DecodeSteps();
    const std::array<uint8_t, kEncodeSteps + 1>& enc = Encode();
    const size_t srcRow = size_t{sw} * 4;
    ParallelFor(
        dh,
        [&](int64_t y0, int64_t y1) {
            for (int64_t y = y0; y < y1; ++y) {
                const uint8_t* a = src + size_t(2 * y) * srcRow;
                const uint8_t* b = a + srcRow;
                uint8_t* o = dst + size_t(y) * dw * 4;
                for (uint32_t x = 0; x < dw; ++x, a += 8, b += 8, o += 4) {
                    uint32_t px = 0;
                    for (int c = 0; c < 3; ++c) {
                        const uint32_t sum = lin[a[c]] + lin[a[c + 4]] + lin[b[c]] + lin[b[c + 4]];
                        px |= uint32_t{enc[(sum + 2) >> 2]} << (8 * c);
                    }
                    px |= ((uint32_t{a[3]} + a[7] + b[3] + b[7] + 2) >> 2) << 24;
                    std::memcpy(o, &px, 4);
                }
            }
        },
        kRowGrain);
}

void AverageAreas(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw,
                  uint32_t dh) {
    const std::array<float, 256>& lin = Decode();
    const std::vector<Taps> across = AxisTaps(sw, dw), down = AxisTaps(sh, dh);
    ParallelFor(
        dh,
        [&](int64_t y0, int64_t y1) {
            for (int64_t y = y0; y < y1; ++y) {
                const Taps& ty = down[size_t(y)];
                uint8_t* o = dst + size_t(y) * dw * 4;
                for (uint32_t x = 0; x < dw; ++x, o += 4) {
                    const Taps& tx = across[x];
                    float sum[4] = {};
                    for (uint32_t j = 0; j < ty.count; ++j) {
                        const uint8_t* row = src + (size_t(ty.first + j) * sw + tx.first) * 4;
                        for (uint32_t i = 0; i < tx.count; ++i) {
                            const float w = ty.weight[j] * tx.weight[i];
                            const uint8_t* p = row + size_t(i) * 4;
                            sum[0] += w * lin[p[0]];
                            sum[1] += w * lin[p[1]];
                            sum[2] += w * lin[p[2]];
                            sum[3] += w * p[3];
                        }
                    }
                    for (int c = 0; c < 3; ++c)
                        o[c] = EncodeLinear(sum[c]);
                    o[3] = Round255(sum[3]);
                }
            }
        },
        kRowGrain);
}

}  // namespace

void MipChain::Downsample(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw,
                          uint32_t dh) {
    if (sw == 2 * dw && sh == 2 * dh)
        HalveEven(src, sw, dst, dw, dh);
    else
        AverageAreas(src, sw, sh, dst, dw, dh);
}

void MipChain::Build(const uint8_t* rgba, uint32_t width, uint32_t height) {
    sizes_.clear();
    size_t total = 0;
    for (uint32_t w = width, h = height; w > 1 || h > 1;) {
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
        sizes_.push_back(Size{w, h, total});
        total += size_t{w} * h * 4;
    }
    // Grows only: the same picture size next time finds its memory already touched.
    if (buffer_.size() < total) buffer_.resize(total);
    const uint8_t* above = rgba;
    uint32_t aw = width, ah = height;
    for (const Size& s : sizes_) {
        uint8_t* level = buffer_.data() + s.offset;
        Downsample(above, aw, ah, level, s.width, s.height);
        above = level;
        aw = s.width;
        ah = s.height;
    }
}

std::span<const uint8_t> MipChain::Level(uint32_t level) const {
    const Size& s = sizes_[level - 1];
    return {buffer_.data() + s.offset, size_t{s.width} * s.height * 4};
}

void MipChain::Clear() {
    sizes_.clear();
    std::vector<uint8_t>().swap(buffer_);
}

}  // namespace lumora

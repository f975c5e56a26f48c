// Texture operations and the channel packer. Each per-pixel operation reads the input and
// writes a new pooled raster in one data-parallel pass over rows; PadEdges runs passes that only
// read colours set before the pass began, so its result does not depend on the thread count.
#include "edit/TextureOps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "common/BufferPool.h"
#include "common/Parallel.h"
#include "edit/EditEngine.h"

namespace lumora {

namespace {

constexpr int64_t kRowGrain = 8;

uint8_t ToByte(float v) {
    v += 0.5f;
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(v);
}

uint8_t Luminance(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint8_t>((54 * r + 183 * g + 19 * b + 128) >> 8);
}

// A new raster of the input's size whose pixel i is op(input pixel i, output pixel i).
template <class PixelOp>
Raster MapPixels(const Raster& raster, PixelOp op) {
    RasterBuffer out(raster.Width(), raster.Height());
    const size_t stride = raster.Stride();
    const int32_t w = raster.Width();
    ParallelFor(
        raster.Height(),
        [&](int64_t begin, int64_t end) {
            for (int64_t y = begin; y < end; ++y) {
                const uint8_t* s = raster.Data() + static_cast<size_t>(y) * stride;
                uint8_t* d = out.Row(static_cast<int32_t>(y));
                for (int32_t x = 0; x < w; ++x, s += 4, d += 4)
                    op(s, d);
            }
        },
        kRowGrain);
    return out.Finish();
}

}  // namespace

uint8_t TextureOps::Pick(ChannelSource source, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    switch (source) {
        case ChannelSource::Red:
            return r;
        case ChannelSource::Green:
            return g;
        case ChannelSource::Blue:
            return b;
        case ChannelSource::Alpha:
            return a;
        case ChannelSource::Luminance:
            return Luminance(r, g, b);
        case ChannelSource::One:
            return 255;
        default:
            return 0;  // Zero, and any value this version does not know
    }
}

std::array<ChannelSource, 4> TextureOps::SwizzleSources(int32_t code) {
    std::array<ChannelSource, 4> sources;
    for (int i = 0; i < 4; ++i)
        sources[i] = static_cast<ChannelSource>((static_cast<uint32_t>(code) >> (4 * i)) & 0xF);
    return sources;
}

Raster TextureOps::Copy(const Raster& raster) {
    return MapPixels(raster, [](const uint8_t* s, uint8_t* d) { std::memcpy(d, s, 4); });
}

Raster TextureOps::InvertChannels(const Raster& raster, int32_t mask) {
    uint8_t flip[4];
    for (int c = 0; c < 4; ++c)
        flip[c] = (mask >> c) & 1 ? 0xFF : 0x00;
    // 255 - v is v XOR 255 for bytes.
    return MapPixels(raster, [&](const uint8_t* s, uint8_t* d) {
        for (int c = 0; c < 4; ++c)
            d[c] = s[c] ^ flip[c];
    });
}

Raster TextureOps::Swizzle(const Raster& raster, int32_t code) {
    const std::array<ChannelSource, 4> src = SwizzleSources(code);
    return MapPixels(raster, [&](const uint8_t* s, uint8_t* d) {
        uint8_t picked[4];
        for (int c = 0; c < 4; ++c)
            picked[c] = Pick(src[c], s[0], s[1], s[2], s[3]);
        std::memcpy(d, picked, 4);
    });
}

Raster TextureOps::ExtractChannel(const Raster& raster, int32_t channel) {
    return Swizzle(raster, std::clamp(channel, 0, 3) * 0x111 + 0x6000);
}

Raster TextureOps::RemoveAlpha(const Raster& raster, int32_t color) {
    const uint32_t c = static_cast<uint32_t>(color);
    const uint32_t bg[3] = {(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF};
    return MapPixels(raster, [&](const uint8_t* s, uint8_t* d) {
        const uint32_t a = s[3];
        if (a == 255) {
            std::memcpy(d, s, 4);
            return;
        }
        for (int k = 0; k < 3; ++k)
            d[k] = static_cast<uint8_t>((s[k] * a + (255 - a) * bg[k] + 127) / 255);
        d[3] = 255;
    });
}

Raster TextureOps::AlphaFromLuminance(const Raster& raster) {
    return MapPixels(raster, [](const uint8_t* s, uint8_t* d) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = Luminance(s[0], s[1], s[2]);
    });
}

Raster TextureOps::Premultiply(const Raster& raster) {
    return MapPixels(raster, [](const uint8_t* s, uint8_t* d) {
        const uint32_t a = s[3];
        if (a == 255) {
            std::memcpy(d, s, 4);
            return;
        }
        for (int k = 0; k < 3; ++k)
            d[k] = static_cast<uint8_t>((s[k] * a + 127) / 255);
        d[3] = s[3];
    });
}

Raster TextureOps::Unpremultiply(const Raster& raster) {
    return MapPixels(raster, [](const uint8_t* s, uint8_t* d) {
        const uint32_t a = s[3];
        if (a == 0 || a == 255) {
            std::memcpy(d, s, 4);
            return;
        }
        for (int k = 0; k < 3; ++k)
            d[k] = static_cast<uint8_t>(std::min<uint32_t>(255, (s[k] * 255 + a / 2) / a));
        d[3] = s[3];
    });
}

Raster TextureOps::Normals(const Raster& raster, bool rebuildZ) {
    return MapPixels(raster, [rebuildZ](const uint8_t* s, uint8_t* d) {
        float x = s[0] / 127.5f - 1.0f;
        float y = s[1] / 127.5f - 1.0f;
        float z;
        const float dd = x * x + y * y;
        if (!rebuildZ) {
            z = s[2] / 127.5f - 1.0f;
            float length = std::sqrt(dd + z * z);
            if (length < 0.02f) {
                x = 0;
                y = 0;
                z = 1;
            } else {
                x /= length;
                y /= length;
                z /= length;
            }
        } else {
            if (dd > 1.0f) {
                float length = std::sqrt(dd);
                x /= length;
                y /= length;
            }
            z = std::sqrt(1.0f - std::min(dd, 1.0f));
        }
        d[0] = ToByte((x * 0.5f + 0.5f) * 255.0f);
        d[1] = ToByte((y * 0.5f + 0.5f) * 255.0f);
        d[2] = ToByte((z * 0.5f + 0.5f) * 255.0f);
        d[3] = s[3];
    });
}

Raster TextureOps::PadEdges(const Raster& raster, int32_t distance) {
    RasterBuffer out(raster.Width(), raster.Height());
    std::memcpy(out.Data(), raster.Data(), raster.ByteCount());
    if (distance <= 0) return out.Finish();

    const int64_t w = raster.Width();
    const int64_t h = raster.Height();
    const size_t count = static_cast<size_t>(w * h);
    // mask: 1 where the pixel has colour to lend (visible, or filled by an earlier pass).
    std::shared_ptr<std::vector<uint8_t>> maskBuffer = BufferPool::Take(count);
    std::shared_ptr<std::vector<uint8_t>> nextBuffer = BufferPool::Take(count);
    uint8_t* mask = maskBuffer->data();
    uint8_t* next = nextBuffer->data();
    const uint8_t* src = raster.Data();
    for (size_t i = 0; i < count; ++i)
        mask[i] = src[i * 4 + 3] != 0 ? 1 : 0;

    uint8_t* px = out.Data();
    const int32_t passes = std::min(distance, 256);
    for (int32_t pass = 0; pass < passes; ++pass) {
        std::memcpy(next, mask, count);
        std::atomic<int64_t> filled{0};
        // Reads colours only where mask is 1 and writes only where it is 0, so rows can run in
        // any order: a pixel filled in this pass lends its colour from the next pass on.
        ParallelFor(
            h,
            [&](int64_t begin, int64_t end) {
                int64_t local = 0;
                for (int64_t y = begin; y < end; ++y) {
                    for (int64_t x = 0; x < w; ++x) {
                        if (mask[y * w + x]) continue;
                        uint32_t sr = 0, sg = 0, sb = 0, n = 0;
                        for (int64_t ny = std::max<int64_t>(0, y - 1);
                             ny <= std::min<int64_t>(h - 1, y + 1); ++ny)
                            for (int64_t nx = std::max<int64_t>(0, x - 1);
                                 nx <= std::min<int64_t>(w - 1, x + 1); ++nx) {
                                if ((nx == x && ny == y) || !mask[ny * w + nx]) continue;
                                const uint8_t* p = px + (ny * w + nx) * 4;
                                sr += p[0];
                                sg += p[1];
                                sb += p[2];
                                ++n;
                            }
                        if (n == 0) continue;
                        uint8_t* p = px + (y * w + x) * 4;
                        p[0] = static_cast<uint8_t>((sr + n / 2) / n);
                        p[1] = static_cast<uint8_t>((sg + n / 2) / n);
                        p[2] = static_cast<uint8_t>((sb + n / 2) / n);
                        next[y * w + x] = 1;
                        ++local;
                    }
                }
                filled.fetch_add(local, std::memory_order_relaxed);
            },
            kRowGrain);
        if (filled.load() == 0) break;
        std::swap(mask, next);
    }
    return out.Finish();
}

Raster ChannelPacker::Pack(const std::array<std::optional<Raster>, 4>& inputs,
                           const std::array<ChannelSource, 4>& sources, int32_t width,
                           int32_t height) {
    width = std::clamp(width, 1, EditEngine::kMaxSide);
    height = std::clamp(height, 1, EditEngine::kMaxSide);
    Raster::CheckedBytes(width, height);
    std::array<std::optional<Raster>, 4> sized;
    for (int i = 0; i < 4; ++i)
        if (inputs[i] && sources[i] != ChannelSource::Zero && sources[i] != ChannelSource::One)
            sized[i] = EditEngine::Resize(*inputs[i], width, height);

    RasterBuffer out(width, height);
    const size_t stride = out.Stride();
    ParallelFor(
        height,
        [&](int64_t begin, int64_t end) {
            for (int64_t y = begin; y < end; ++y) {
                uint8_t* d = out.Row(static_cast<int32_t>(y));
                for (int c = 0; c < 4; ++c) {
                    if (!sized[c]) {
                        const uint8_t v = sources[c] == ChannelSource::One ? 255 : 0;
                        for (int32_t x = 0; x < width; ++x)
                            d[x * 4 + c] = v;
                        continue;
                    }
                    const uint8_t* s = sized[c]->Data() + static_cast<size_t>(y) * stride;
                    const ChannelSource src = sources[c];
                    for (int32_t x = 0; x < width; ++x, s += 4) {
                        uint8_t v;
                        switch (src) {
                            case ChannelSource::Red:
                                v = s[0];
                                break;
                            case ChannelSource::Green:
                                v = s[1];
                                break;
                            case ChannelSource::Blue:
                                v = s[2];
                                break;
                            case ChannelSource::Alpha:
                                v = s[3];
                                break;
                            default:
                                v = Luminance(s[0], s[1], s[2]);
                                break;
                        }
                        d[x * 4 + c] = v;
                    }
                }
            }
        },
        kRowGrain);
    return out.Finish();
}

}  // namespace lumora

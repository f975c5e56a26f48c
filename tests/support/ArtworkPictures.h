// Made-up pictures of the kinds that photographs are not: screenshots (flat areas, window
// frames, lines of text with repeated glyphs) and line art (strokes on white). RGBA8 rows of
// width * 4 bytes, opaque, the same for every run. Used by the PNG writer's size tests and the
// PNG export benchmark.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lumora::testpics {

inline uint32_t Hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

struct Canvas {
    int32_t w, h;
    std::vector<uint8_t> px;

    Canvas(int32_t width, int32_t height, uint32_t rgb) : w(width), h(height) {
        px.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
        Fill(0, 0, w, h, rgb);
    }
    uint8_t* At(int32_t x, int32_t y) {
        return &px[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4];
    }
    void Put(int32_t x, int32_t y, uint32_t rgb) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t* p = At(x, y);
        p[0] = static_cast<uint8_t>(rgb >> 16);
        p[1] = static_cast<uint8_t>(rgb >> 8);
        p[2] = static_cast<uint8_t>(rgb);
        p[3] = 255;
    }
    // Covers the pixel with `rgb` at coverage k/levels.
    void Blend(int32_t x, int32_t y, uint32_t rgb, int k, int levels) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t* p = At(x, y);
        for (int c = 0; c < 3; ++c) {
            const int ink = static_cast<int>((rgb >> (16 - 8 * c)) & 0xFF);
            p[c] = static_cast<uint8_t>((p[c] * (levels - k) + ink * k + levels / 2) / levels);
        }
    }
    void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t rgb) {
        for (int32_t y = std::max(0, y0); y < std::min(h, y1); ++y)
            for (int32_t x = std::max(0, x0); x < std::min(w, x1); ++x)
                Put(x, y, rgb);
    }
};

// A desktop of overlapping windows: title bars, frames, buttons and lines of text set from a
// small font of made-up glyphs (so that glyphs repeat, as letters do). `rich` adds what keeps a
// real screenshot above 256 colours: gradient title bars and desktop, text smoothed in 16 steps
// on several backgrounds, and a photo thumbnail; without it the text has 4 smoothing steps and
// the picture stays well under 256 colours.
inline std::vector<uint8_t> Screenshot(int32_t w, int32_t h, bool rich) {
    Canvas c(w, h, 0x2B4F6E);
    if (rich)
        for (int32_t y = 0; y < h; ++y)
            c.Fill(0, y, w, y + 1,
                   0x203040 + static_cast<uint32_t>((y * 60 / h) << 8) +
                       static_cast<uint32_t>(y * 90 / h));
    const int levels = rich ? 16 : 4;
    // 48 glyphs of 7 x 12 pixels: strokes on a 7 x 12 grid with a smoothed edge.
    std::vector<std::vector<uint8_t>> glyphs(48, std::vector<uint8_t>(7 * 12));
    for (uint32_t g = 0; g < glyphs.size(); ++g)
        for (int y = 2; y < 11; ++y)
            for (int x = 0; x < 6; ++x) {
                const uint32_t r = Hash(g * 131 + static_cast<uint32_t>(y * 7 + x));
                const bool stem = x == 1 || (y == 2 || y == 10) || (r & 3) == 0;
                glyphs[g][static_cast<size_t>(y * 7 + x)] =
                    stem ? static_cast<uint8_t>(levels)
                         : static_cast<uint8_t>((r >> 8) % static_cast<uint32_t>(levels / 2));
            }
    const uint32_t inks[3] = {0x1A1A1A, 0x204080, 0x7A2020};
    const uint32_t paper[3] = {0xFFFFFF, 0xF3F3F3, 0xE8EEF6};
    for (uint32_t n = 0; n < 9; ++n) {
        const int32_t x0 = static_cast<int32_t>(Hash(n * 4 + 1) % static_cast<uint32_t>(w * 2 / 3));
        const int32_t y0 = static_cast<int32_t>(Hash(n * 4 + 2) % static_cast<uint32_t>(h * 2 / 3));
        const int32_t ww =
            w / 4 + static_cast<int32_t>(Hash(n * 4 + 3) % static_cast<uint32_t>(w / 3));
        const int32_t wh =
            h / 4 + static_cast<int32_t>(Hash(n * 4 + 4) % static_cast<uint32_t>(h / 3));
        const uint32_t back = paper[n % 3];
        c.Fill(x0 - 1, y0 - 1, x0 + ww + 1, y0 + wh + 1, 0x505050);  // frame
        c.Fill(x0, y0, x0 + ww, y0 + wh, back);
        for (int32_t y = y0; y < y0 + 30; ++y) {
            const uint32_t bar =
                rich ? 0x3050A0 + static_cast<uint32_t>(((y - y0) * 3) << 8) : 0x3A5BA8;
            c.Fill(x0, y, x0 + ww, y + 1, bar);
        }
        for (int b = 0; b < 3; ++b)
            c.Fill(x0 + ww - 30 * (b + 1), y0 + 6, x0 + ww - 30 * (b + 1) + 18, y0 + 24, 0xD0D0D0);
        if (rich && n % 4 == 1) {
            // A photo thumbnail in the window.
            for (int32_t y = 0; y < 200; ++y)
                for (int32_t x = 0; x < 300; ++x)
                    c.Put(x0 + 20 + x, y0 + 50 + y,
                          (static_cast<uint32_t>(128 + 100 * std::sin(x * 0.03 + y * 0.01)) << 16) |
                              (static_cast<uint32_t>(90 + y / 2) << 8) |
                              static_cast<uint32_t>(
                                  (x + y) / 4 + (Hash(static_cast<uint32_t>(y * 300 + x)) & 7)));
        }
        // Text: words of glyphs, line after line.
        uint32_t word = n * 977;
        for (int32_t line = y0 + 44 + (rich && n % 4 == 1 ? 220 : 0); line + 14 < y0 + wh;
             line += 18) {
            int32_t x = x0 + 12;
            while (x + 80 < x0 + ww) {
                const uint32_t letters = 2 + Hash(++word) % 8;
                const uint32_t ink = inks[(word / 7) % 3];
                for (uint32_t l = 0; l < letters; ++l, x += 8) {
                    const auto& g = glyphs[Hash(word * 31 + l % 3) % glyphs.size()];
                    for (int gy = 0; gy < 12; ++gy)
                        for (int gx = 0; gx < 7; ++gx)
                            if (g[static_cast<size_t>(gy * 7 + gx)] > 0)
                                c.Blend(x + gx, line + gy, ink, g[static_cast<size_t>(gy * 7 + gx)],
                                        levels);
                }
                x += 8;
            }
        }
    }
    return c.px;
}

// Strokes on white: straight lines and circles of a few widths. `smooth` gives their edges 64
// grey levels (a grey picture of many levels); without it every pixel is black or white.
inline std::vector<uint8_t> LineArt(int32_t w, int32_t h, bool smooth) {
    Canvas c(w, h, 0xFFFFFF);
    std::vector<float> ink(static_cast<size_t>(w) * static_cast<size_t>(h), 0.0f);
    auto cover = [&](int32_t x, int32_t y, float amount) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        float& v = ink[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
        v = std::max(v, amount);
    };
    for (uint32_t n = 0; n < 160; ++n) {
        const float x0 = static_cast<float>(Hash(n * 5 + 1) % static_cast<uint32_t>(w));
        const float y0 = static_cast<float>(Hash(n * 5 + 2) % static_cast<uint32_t>(h));
        const float half = 0.8f + static_cast<float>(Hash(n * 5 + 3) % 4);
        if (n % 3 == 0) {
            const float r = 20.0f + static_cast<float>(Hash(n * 5 + 4) % 300);
            for (int32_t y = static_cast<int32_t>(y0 - r - half - 1); y <= y0 + r + half + 1; ++y)
                for (int32_t x = static_cast<int32_t>(x0 - r - half - 1); x <= x0 + r + half + 1;
                     ++x) {
                    const float d = std::fabs(std::hypot(x - x0, y - y0) - r);
                    cover(x, y, std::clamp(half + 0.5f - d, 0.0f, 1.0f));
                }
        } else {
            const float x1 = static_cast<float>(Hash(n * 5 + 4) % static_cast<uint32_t>(w));
            const float y1 = static_cast<float>(Hash(n * 5 + 5) % static_cast<uint32_t>(h));
            const float dx = x1 - x0, dy = y1 - y0, len2 = std::max(dx * dx + dy * dy, 1.0f);
            // Every pixel near a point of the line, the points half a pixel apart.
            const int32_t steps = static_cast<int32_t>(std::sqrt(len2) * 2) + 1;
            const int32_t reach = static_cast<int32_t>(half) + 2;
            for (int32_t s = 0; s <= steps; ++s) {
                const int32_t cx = static_cast<int32_t>(x0 + dx * static_cast<float>(s) /
                                                                 static_cast<float>(steps));
                const int32_t cy = static_cast<int32_t>(y0 + dy * static_cast<float>(s) /
                                                                 static_cast<float>(steps));
                for (int32_t y = cy - reach; y <= cy + reach; ++y)
                    for (int32_t x = cx - reach; x <= cx + reach; ++x) {
                        const float t =
                            std::clamp(((x - x0) * dx + (y - y0) * dy) / len2, 0.0f, 1.0f);
                        const float d = std::hypot(x - (x0 + t * dx), y - (y0 + t * dy));
                        cover(x, y, std::clamp(half + 0.5f - d, 0.0f, 1.0f));
                    }
            }
        }
    }
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const float v =
                ink[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
            const uint8_t grey = smooth ? static_cast<uint8_t>(255 - std::lround(v * 63) * 255 / 63)
                                        : (v >= 0.5f ? 0 : 255);
            const uint32_t g = grey;
            c.Put(x, y, (g << 16) | (g << 8) | g);
        }
    return c.px;
}

}  // namespace lumora::testpics

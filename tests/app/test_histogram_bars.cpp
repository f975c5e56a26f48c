// The histogram's joined bar rectangles light exactly the pixels one rectangle per bin would, in
// every pass, at the panel's scales (bars touching, overlapping, on fractional baselines).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "viewer/HistogramBars.h"

namespace lumora {
namespace {

constexpr int kBins = 256;
constexpr int kPasses = 4;

// How many rectangles of each pass cover each pixel, sampling pixel centres with the usual
// rule (left and top edges inside, right and bottom edges outside).
struct Coverage {
    int x0, y0, width, height;
    std::vector<uint8_t> counts;  // pass, row, column
    Coverage(int left, int top, int w, int h)
        : x0(left), y0(top), width(w), height(h), counts(size_t(kPasses) * w * h, 0) {}
    void Add(const HistogramRect& r) {
        // Only the pixels near the rectangle are looked at; the centre test decides.
        const int xa = std::max(0, int(std::floor(r.Left)) - x0 - 1);
        const int xb = std::min(width, int(std::ceil(r.Right)) - x0 + 1);
        const int ya = std::max(0, int(std::floor(r.Top)) - y0 - 1);
        const int yb = std::min(height, int(std::ceil(r.Bottom)) - y0 + 1);
        for (int y = ya; y < yb; ++y) {
            const float cy = float(y0 + y) + 0.5f;
            if (!(r.Top <= cy && cy < r.Bottom)) continue;
            for (int x = xa; x < xb; ++x) {
                const float cx = float(x0 + x) + 0.5f;
                if (r.Left <= cx && cx < r.Right)
                    ++counts[(size_t(r.Pass) * height + y) * width + x];
            }
        }
    }
};

std::vector<float> Heights(const std::string& shape) {
    std::vector<float> h(size_t(kPasses) * kBins, 0.0f);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int p = 0; p < kPasses; ++p)
        for (int i = 0; i < kBins; ++i) {
            float& f = h[size_t(p) * kBins + i];
            if (shape == "noise") f = unit(random);
            if (shape == "plateau") f = 0.5f;
            if (shape == "smooth") f = std::exp(-std::pow((i - 60.0f * (p + 1)) / 40.0f, 2.0f));
            if (shape == "gaps") f = (i % 3 == 0) ? 0.0f : (i % 7 == 0 ? 1.0f : 0.25f);
            if (shape == "tiny") f = (i % 2) ? 0.001f : 0.006f;
        }
    return h;
}

TEST(HistogramBarsTest, JoinedBarsLightTheSamePixelsAsOneBarPerBin) {
    // The panel's geometry at a few scales: 280 x 120 scaled, bars from 4 s in, 256 across.
    const float scales[] = {0.75f, 1.0f, 1.1f, 1.25f, 2.0f};
    const char* shapes[] = {"noise", "plateau", "smooth", "gaps", "tiny"};
    for (const float s : scales)
        for (const char* shape : shapes) {
            const float minX = 1632, minY = std::floor(900 - 120 * s);  // as a window places it
            const float w = 280 * s, h = 120 * s;
            const float x0 = minX + 4 * s, step = (w - 8 * s) / 256.0f;
            const float baseline = minY + h - 6 * s, span = baseline - (minY + 18 * s);
            const float thickness = std::max(1.0f, step);
            const std::vector<float> heights = Heights(shape);
            const std::vector<HistogramRect> joined =
                HistogramRects(heights, kBins, x0, step, thickness, baseline, span);

            const int left = int(std::floor(minX)), top = int(std::floor(minY));
            Coverage got(left, top, int(std::ceil(w)) + 2, int(std::ceil(h)) + 2);
            Coverage want = got;
            for (const HistogramRect& r : joined)
                got.Add(r);
            for (int p = 0; p < kPasses; ++p)
                for (int i = 0; i < kBins; ++i) {
                    const float f = heights[size_t(p) * kBins + i];
                    if (f <= 0) continue;
                    const float c = x0 + float(i) * step;
                    want.Add(
                        {c - thickness / 2, baseline - span * f, c + thickness / 2, baseline, p});
                }
            EXPECT_EQ(want.counts, got.counts) << "scale " << s << ", " << shape;
            if (std::string(shape) == "plateau" && step >= 1.0f)
                EXPECT_EQ(size_t(kPasses), joined.size()) << "scale " << s;
        }
}

TEST(HistogramBarsTest, NothingForNoBins) {
    EXPECT_TRUE(HistogramRects({}, 256, 0, 1, 1, 100, 90).empty());
    const std::vector<float> zeros(kBins, 0.0f);
    EXPECT_TRUE(HistogramRects(zeros, kBins, 0, 1, 1, 100, 90).empty());
}

}  // namespace
}  // namespace lumora

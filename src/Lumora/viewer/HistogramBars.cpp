#include "viewer/HistogramBars.h"

#include <cmath>

namespace lumora {

std::vector<HistogramRect> HistogramRects(std::span<const float> heights, int bins, float x0,
                                          float step, float thickness, float baseline, float span) {
    std::vector<HistogramRect> rects;
    if (bins <= 0) return rects;
    const float half = thickness / 2;
    // Bars join only where they touch without overlapping: overlapping translucent bars blend
    // twice where they overlap, which one wider rectangle would not.
    const bool join = thickness <= step;
    int lastPass = -1, lastBin = -2;
    for (size_t at = 0; at < heights.size(); ++at) {
        const float f = heights[at];
        if (!(f > 0.0f)) continue;
        const int pass = int(at / size_t(bins)), bin = int(at % size_t(bins));
        // A bar lights the pixel rows whose centres lie between its top and the baseline. Its
        // top moved to the pixel edge just above the first of them lights the same rows, and
        // neighbours whose tops land on the same edge make one rectangle.
        const float top = std::ceil(baseline - span * f - 0.5f);
        if (!(top + 0.5f < baseline)) continue;  // lights no row
        const float centre = x0 + float(bin) * step;
        if (join && pass == lastPass && bin == lastBin + 1 && rects.back().Top == top) {
            rects.back().Right = centre + half;
        } else {
            rects.push_back({centre - half, top, centre + half, baseline, pass});
        }
        lastPass = pass;
        lastBin = bin;
    }
    return rects;
}

}  // namespace lumora

// The rectangles that draw the histogram panel's bars: one per run of neighbouring bars of a
// pass that light the same pixels, instead of one per bin. The panel replays its geometry every
// frame, so fewer rectangles are less to copy each frame; what is on screen does not change.
#pragma once

#include <span>
#include <vector>

namespace lumora {

struct HistogramRect {
    float Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Pass = 0;  // index into the passes, drawn in this order
};

// `heights`: the passes one after another, `bins` each, as fractions of `span` (0: no bar). Bin i
// of a pass is a bar centred at x0 + i * step, `thickness` wide, from `baseline` up to
// baseline - span * height. Display coordinates are pixels (pixel centres at n + 0.5).
std::vector<HistogramRect> HistogramRects(std::span<const float> heights, int bins, float x0,
                                          float step, float thickness, float baseline, float span);

}  // namespace lumora

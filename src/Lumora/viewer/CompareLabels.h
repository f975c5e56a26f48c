// Where compare mode writes its two labels ("Pinned" and "Now", or "Original" and "Result") on
// either side of the divider, kept apart and inside the window wherever the divider stands.
#pragma once

namespace lumora {

struct CompareLabels {
    float Left = 0;   // x of the left label's start
    float Right = 0;  // x of the right label's start
};

// `divider`: its x in the window, `clientWidth` the window's width, `s` the interface scale, the
// widths those of the two label texts.
CompareLabels PlaceCompareLabels(float divider, float clientWidth, float s, float leftWidth,
                                 float rightWidth);

}  // namespace lumora

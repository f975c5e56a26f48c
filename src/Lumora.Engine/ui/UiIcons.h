// The icon table: every icon as a list of primitives on the glyph box, built once on first use
// and read-only afterwards. Icons that are the same drawing (Previous and Left, Next and Right)
// share one list.
#pragma once

#include <vector>

#include "ui/UiIcon.h"

namespace lumora {

class UiIcons {
public:
    // The icon's shapes; an empty list for a value outside the table. The reference stays valid
    // for the life of the process.
    static const std::vector<IconShape>& Shapes(UiIcon icon);

    static IconShape Rect(float x0, float y0, float x1, float y1);
    static IconShape Circle(float cx, float cy, float r);

    // A path of segments + 1 points along a circular arc (degrees; positive turns clockwise on
    // screen because y points down), each coordinate rounded to three decimals, halves to even.
    // Fewer than one segment counts as one.
    static IconShape Arc(float radius, float fromDegrees, float toDegrees, int segments);

    // Copies with x (horizontal) or y negated; rectangle corners are put back in order.
    static std::vector<IconShape> Mirror(const std::vector<IconShape>& shapes, bool horizontal);
    // Copies with x and y exchanged in every point (a circle keeps its radius).
    static std::vector<IconShape> Transpose(const std::vector<IconShape>& shapes);
};

}  // namespace lumora

// The plain float geometry of the canvas and the view state: a rectangle in target or view
// pixels, a point (or a movement) and a size.
#pragma once

namespace lumora {

struct RectF {
    float X = 0;
    float Y = 0;
    float Width = 0;
    float Height = 0;
    bool operator==(const RectF&) const = default;
};

struct PointF {
    float X = 0;
    float Y = 0;
    bool operator==(const PointF&) const = default;
};

struct SizeF {
    float Width = 0;
    float Height = 0;
    bool operator==(const SizeF&) const = default;
};

}  // namespace lumora

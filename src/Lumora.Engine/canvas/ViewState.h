// How one view shows its picture: the fit mode, the zoom (screen pixels per picture pixel) and
// the picture point at the view's centre; and the rules that turn them into the picture's
// rectangle, zoom about a point, step along the zoom ladder and pan with clamping.
//
// Every operation does nothing on an empty layout (a view or picture side below 1 or not a
// finite number), and refuses non-finite points, factors and movements: a NaN stored once would
// poison every later zoom and pan. Not shared between threads.
#pragma once

#include <cstdint>

#include "canvas/RectF.h"

namespace lumora {

enum class FitMode : int32_t {
    FitDown = 0,  // fit inside the view, never enlarge
    FitAll = 1,   // fit inside the view, enlarging small pictures
    Manual = 2,   // the stored zoom and centre apply
};

class ViewState {
public:
    static constexpr float kMinZoom = 0.01f;
    static constexpr float kMaxZoom = 128.0f;

    FitMode Mode = FitMode::FitDown;
    float Zoom = 1.0f;
    PointF Center;

    // The picture's rectangle in the view; writes the resolved Zoom and Center back. An empty
    // layout gives the all-zero rectangle and changes nothing.
    RectF Layout(SizeF viewport, SizeF image);
    // Zooms by `factor` about `point` (view pixels): the picture point under it stays there.
    void ZoomAt(PointF point, float factor, SizeF viewport, SizeF image);
    // The next ladder step above or below `zoom` (within 0.01..128).
    static float NextStep(float zoom, bool up);
    // Sets a zoom about the view's middle (the centre stays).
    void SetZoom(float zoom, SizeF viewport, SizeF image);
    // 100 %: zoom 1, manual, centre clamped.
    void ActualSize(SizeF viewport, SizeF image);
    // Moves the picture by `delta` view pixels.
    void Pan(PointF delta, SizeF viewport, SizeF image);
    // Keeps the centre inside its allowed range on both axes.
    void ClampCenter(SizeF viewport, SizeF image);
    // One axis: view length v, picture length p, zoom z. A picture shorter than the view stays
    // centred; a longer one stops with its edge on the view's edge.
    static float Axis(float center, float v, float p, float z);

    // Whether a view and picture of these sizes can be laid out at all.
    static bool Usable(SizeF viewport, SizeF image);
};

}  // namespace lumora

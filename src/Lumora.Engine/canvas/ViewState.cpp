#include "canvas/ViewState.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lumora {

namespace {

// The zoom ladder. There is deliberately no 96: from 64 the next step is the 128 limit.
constexpr std::array<float, 20> kLadder = {
    1.0f / 16, 1.0f / 8, 1.0f / 4, 1.0f / 3, 1.0f / 2, 2.0f / 3, 1.0f,  1.5f,  2.0f,  3.0f,
    4.0f,      6.0f,     8.0f,     12.0f,    16.0f,    24.0f,    32.0f, 48.0f, 64.0f, 128.0f};

// A zoom that sits on a step, or a hair off it, still moves to the neighbouring step.
constexpr float kStepTolerance = 1.001f;

float ClampZoom(float z) {
    return std::clamp(z, ViewState::kMinZoom, ViewState::kMaxZoom);
}

bool Finite(PointF p) {
    return std::isfinite(p.X) && std::isfinite(p.Y);
}

bool Side(float v) {
    return std::isfinite(v) && v >= 1.0f;
}

}  // namespace

bool ViewState::Usable(SizeF viewport, SizeF image) {
    return Side(viewport.Width) && Side(viewport.Height) && Side(image.Width) && Side(image.Height);
}

float ViewState::Axis(float center, float v, float p, float z) {
    if (!(z > 0) || v >= p * z) return p / 2;
    const float half = v * 0.5f / z;
    // A centre that is not a number (set from outside) goes back to the middle rather than
    // staying NaN through std::clamp.
    if (!std::isfinite(center)) return p / 2;
    return std::clamp(center, half, p - half);
}

void ViewState::ClampCenter(SizeF viewport, SizeF image) {
    if (!Usable(viewport, image)) return;
    if (!std::isfinite(Zoom)) Zoom = 1.0f;
    Zoom = ClampZoom(Zoom);
    Center.X = Axis(Center.X, viewport.Width, image.Width, Zoom);
    Center.Y = Axis(Center.Y, viewport.Height, image.Height, Zoom);
}

RectF ViewState::Layout(SizeF viewport, SizeF image) {
    if (!Usable(viewport, image)) return RectF{};
    if (Mode == FitMode::Manual) {
        ClampCenter(viewport, image);
    } else {
        float fit = std::min(viewport.Width / image.Width, viewport.Height / image.Height);
        if (Mode != FitMode::FitAll) fit = std::min(fit, 1.0f);
        Zoom = ClampZoom(fit);
        Center = PointF{image.Width / 2, image.Height / 2};
    }
    float x = viewport.Width / 2 - Zoom * Center.X;
    float y = viewport.Height / 2 - Zoom * Center.Y;
    // At 100 % or more the picture sits on whole pixels, so texels are not smeared across two
    // screen pixels; below 1 the exact offset keeps zooming about a point smooth.
    if (Zoom >= 1.0f) {
        x = std::nearbyint(x);
        y = std::nearbyint(y);
    }
    return RectF{x, y, image.Width * Zoom, image.Height * Zoom};
}

void ViewState::ZoomAt(PointF point, float factor, SizeF viewport, SizeF image) {
    if (!Finite(point) || std::isnan(factor)) return;
    const RectF r = Layout(viewport, image);
    if (r.Width <= 0) return;
    const PointF anchor{(point.X - r.X) / Zoom, (point.Y - r.Y) / Zoom};
    const float zoom = ClampZoom(Zoom * factor);
    Center = PointF{anchor.X - (point.X - viewport.Width / 2) / zoom,
                    anchor.Y - (point.Y - viewport.Height / 2) / zoom};
    Zoom = zoom;
    Mode = FitMode::Manual;
    ClampCenter(viewport, image);
}

float ViewState::NextStep(float zoom, bool up) {
    if (up) {
        const float above = zoom * kStepTolerance;
        for (float step : kLadder)
            if (step > above) return step;
        return kMaxZoom;
    }
    const float below = zoom / kStepTolerance;
    if (below > kMaxZoom) return kMaxZoom;
    for (auto it = kLadder.rbegin(); it != kLadder.rend(); ++it)
        if (*it < below) return *it;
    return kMinZoom;
}

void ViewState::SetZoom(float zoom, SizeF viewport, SizeF image) {
    if (std::isnan(zoom)) return;
    const RectF r = Layout(viewport, image);
    if (r.Width <= 0) return;
    Zoom = ClampZoom(zoom);
    Mode = FitMode::Manual;
    ClampCenter(viewport, image);
}

void ViewState::ActualSize(SizeF viewport, SizeF image) {
    const RectF r = Layout(viewport, image);
    if (r.Width <= 0) return;
    Zoom = 1.0f;
    Mode = FitMode::Manual;
    ClampCenter(viewport, image);
}

void ViewState::Pan(PointF delta, SizeF viewport, SizeF image) {
    if (!Finite(delta)) return;
    const RectF r = Layout(viewport, image);
    if (r.Width <= 0) return;
    Mode = FitMode::Manual;
    Center = PointF{Center.X - delta.X / Zoom, Center.Y - delta.Y / Zoom};
    ClampCenter(viewport, image);
}

}  // namespace lumora

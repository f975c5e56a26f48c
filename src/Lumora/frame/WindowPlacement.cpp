#include "frame/WindowPlacement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "window/Window.h"

namespace lumora {

namespace {

int32_t Saturate(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

PixelRect Moved(const PixelRect& r, int64_t dx, int64_t dy) {
    return {Saturate(r.X + dx), Saturate(r.Y + dy), r.Width, r.Height};
}

// One axis of FitInside: the client side and start clamped into the work span, with `before`
// and `after` of frame on either side of the client area. A frame wider than the work span
// leaves the client's side at 1 and its frame at the span's start.
void FitAxis(int32_t start, int32_t side, int32_t before, int32_t after, int32_t workStart,
             int32_t workSide, int32_t& outStart, int32_t& outSide) {
    const int64_t room = int64_t{workSide} - before - after;
    outSide =
        side <= 0 ? 1 : static_cast<int32_t>(std::min<int64_t>(side, std::max<int64_t>(1, room)));
    const int64_t first = int64_t{workStart} + before;
    const int64_t last = std::max(first, int64_t{workStart} + workSide - after - outSide);
    outStart = Saturate(std::clamp<int64_t>(start, first, last));
}

FrameExtents NonNegative(const FrameExtents& f) {
    return {std::max(0, f.Left), std::max(0, f.Top), std::max(0, f.Right), std::max(0, f.Bottom)};
}

}  // namespace

PixelRect WindowPlacement::WorkspaceToScreen(const PixelRect& r, const MonitorArea& a) {
    return Moved(r, int64_t{a.Work.X} - a.Monitor.X, int64_t{a.Work.Y} - a.Monitor.Y);
}

PixelRect WindowPlacement::ScreenToWorkspace(const PixelRect& r, const MonitorArea& a) {
    return Moved(r, int64_t{a.Monitor.X} - a.Work.X, int64_t{a.Monitor.Y} - a.Work.Y);
}

PixelRect WindowPlacement::FitInside(const PixelRect& r, const PixelRect& work,
                                     const FrameExtents& frame) {
    const FrameExtents f = NonNegative(frame);
    // Monitors always report a work area with extent; a degenerate one gets the smallest
    // window at its corner rather than a rectangle clamped into an inverted range.
    if (work.Width < 1 || work.Height < 1)
        return {Saturate(int64_t{work.X} + f.Left), Saturate(int64_t{work.Y} + f.Top), 1, 1};
    PixelRect out;
    FitAxis(r.X, r.Width, f.Left, f.Right, work.X, work.Width, out.X, out.Width);
    FitAxis(r.Y, r.Height, f.Top, f.Bottom, work.Y, work.Height, out.Y, out.Height);
    return out;
}

PixelRect WindowPlacement::Outer(const PixelRect& client, const FrameExtents& frame) {
    const FrameExtents f = NonNegative(frame);
    return {Saturate(int64_t{client.X} - f.Left), Saturate(int64_t{client.Y} - f.Top),
            Saturate(int64_t{client.Width} + f.Left + f.Right),
            Saturate(int64_t{client.Height} + f.Top + f.Bottom)};
}

int32_t WindowPlacement::Step(double scale) {
    if (!std::isfinite(scale) || scale <= 0) scale = 1;
    // nearbyint rounds halves to even in the default rounding mode (40 at 125 %), unlike
    // std::round.
    const double step = std::nearbyint(scale * 32.0);
    if (step >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(step);
}

bool WindowPlacement::Held(const PixelRect& place, std::span<const PixelRect> others,
                           int32_t step) {
    const int64_t half = std::max(1, step / 2);
    for (const PixelRect& o : others) {
        if (std::abs(int64_t{o.X} - place.X) < half && std::abs(int64_t{o.Y} - place.Y) < half)
            return true;
    }
    return false;
}

PixelRect WindowPlacement::Cascade(const PixelRect& from, const PixelRect& work, double scale,
                                   std::optional<std::span<const PixelRect>> others,
                                   const FrameExtents& frame) {
    const int32_t step = Step(scale);
    PixelRect place = FitInside(Moved(from, step, step), work, frame);
    if (!others) return place;
    for (int i = 0; i < 15; ++i) {
        if (!Held(place, *others, step)) break;
        const PixelRect next = FitInside(Moved(place, step, step), work, frame);
        if (next == place) break;  // the corner of the work area is reached
        place = next;
    }
    return place;
}

WindowSettings WindowPlacement::Save(const PixelRect& workspaceRect, bool maximized,
                                     const MonitorArea& area) {
    const PixelRect r = WorkspaceToScreen(workspaceRect, area);
    WindowSettings s;
    s.X = r.X;
    s.Y = r.Y;
    s.Width = r.Width;
    s.Height = r.Height;
    s.Maximized = maximized;
    s.ScreenCoordinates = true;
    return s;
}

std::optional<PixelRect> WindowPlacement::Restore(const WindowSettings& saved,
                                                  const MonitorLookup& monitorOf,
                                                  const FrameExtents& frame) {
    PixelRect r{saved.X, saved.Y, saved.Width, saved.Height};
    std::optional<MonitorArea> area = monitorOf(r);
    if (!area) return std::nullopt;
    if (!saved.ScreenCoordinates) {
        // An older file: the numbers are relative to the work area of the monitor they were
        // saved on, which the first look-up approximates.
        r = WorkspaceToScreen(r, *area);
        if (auto again = monitorOf(r)) area = again;
    }
    return FitInside(r, area->Work, frame);
}

std::optional<MonitorArea> WindowPlacement::Nearest(const PixelRect& rect,
                                                    std::span<const MonitorArea> monitors) {
    const auto edges = [](const PixelRect& r) {
        return win::Edges{r.X, r.Y, r.Right(), r.Bottom()};
    };
    std::vector<win::Edges> areas;
    areas.reserve(monitors.size());
    for (const MonitorArea& m : monitors)
        areas.push_back(edges(m.Monitor));
    const int i = win::NearestIndex(edges(rect), areas);
    if (i < 0) return std::nullopt;
    return monitors[static_cast<size_t>(i)];
}

PixelRect DpiSizing::Change(const PixelRect& current, uint32_t fromDpi, uint32_t toDpi,
                            const std::optional<PixelRect>& work, const FrameExtents& frame) {
    if (fromDpi == 0 || toDpi == 0) return current;
    const std::pair<int32_t, int32_t> now{current.Width, current.Height};
    if (!given_ || *given_ != now) {
        chosenWidth_ = current.Width;
        chosenHeight_ = current.Height;
        chosenDpi_ = fromDpi;
    }
    // Rounded, not cut: 1001 at 120 dpi is 1251.25 and must come back as 1001 at 96.
    auto scaled = [&](int32_t side) {
        const double v = std::nearbyint(static_cast<double>(side) * toDpi / chosenDpi_);
        return static_cast<int32_t>(
            std::clamp(v, 1.0, static_cast<double>(std::numeric_limits<int32_t>::max())));
    };
    PixelRect place{current.X, current.Y, scaled(chosenWidth_), scaled(chosenHeight_)};
    if (work) place = WindowPlacement::FitInside(place, *work, frame);
    given_ = std::pair{place.Width, place.Height};
    return place;
}

}  // namespace lumora

// Pure geometry of window placement: saving a window's rectangle in screen coordinates,
// restoring it inside a monitor's work area, cascading a new window from the one that opened
// it, and finding the monitor nearest to a rectangle.
//
// Screen coordinates are those of the virtual desktop (negative left of or above the primary
// monitor). Workspace coordinates are relative to the work area of the window's monitor, the
// form older settings files hold: workspace = screen - (Work.X - Monitor.X, Work.Y - Monitor.Y).
// Edges, distances and areas are computed in 64 bits, so rectangles near the 32-bit limits
// neither wrap nor overflow; results are held within the 32-bit range.
//
// Rectangles are client areas; the window manager draws its frame around them. A placement
// keeps the whole frame inside the work area, so the functions that fit take the frame's
// extents (none: the client area alone is fitted, as without a window manager).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "base/UserSettings.h"
#include "common/PixelRect.h"

namespace lumora {

// A monitor's full rectangle and its work area (without the taskbar), in screen coordinates.
struct MonitorArea {
    PixelRect Monitor;
    PixelRect Work;

    bool operator==(const MonitorArea&) const = default;
};

// The window manager's frame around a client area: the thickness of each side in pixels.
struct FrameExtents {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;

    bool operator==(const FrameExtents&) const = default;
};

class WindowPlacement {
public:
    using MonitorLookup = std::function<std::optional<MonitorArea>(const PixelRect&)>;

    static PixelRect WorkspaceToScreen(const PixelRect& rect, const MonitorArea& area);
    static PixelRect ScreenToWorkspace(const PixelRect& rect, const MonitorArea& area);

    // Shrinks the rectangle to the work area (sides at least 1) and moves it inside, frame and
    // all: the client area gets what the work area leaves beside the frame. A work area without
    // extent (a side under 1) gives a 1 x 1 rectangle at its corner. Negative extents count as 0.
    static PixelRect FitInside(const PixelRect& rect, const PixelRect& work,
                               const FrameExtents& frame = {});

    // The rectangle the frame covers around a client area.
    static PixelRect Outer(const PixelRect& client, const FrameExtents& frame);

    // The place of a window opened from `from`: one step (32 px times the scale, halves to
    // even) down and right, fitted inside; while a window of `others` holds that place, up to
    // 15 further steps, stopping where fitting no longer moves it.
    // The frame is the new window's (the spawner's: one window manager draws both alike).
    static PixelRect Cascade(const PixelRect& from, const PixelRect& work, double scale,
                             std::optional<std::span<const PixelRect>> others = std::nullopt,
                             const FrameExtents& frame = {});

    // True when some rectangle of `others` lies less than max(1, step / 2) from the place on
    // both axes; sizes do not matter.
    static bool Held(const PixelRect& place, std::span<const PixelRect> others, int32_t step);

    // The record for a window's restored rectangle, in screen coordinates.
    static WindowSettings Save(const PixelRect& workspaceRect, bool maximized,
                               const MonitorArea& area);

    // The rectangle to open a saved window at, fitted into the nearest monitor's work area;
    // nothing when the lookup knows no monitor (the system then picks the place). The caller
    // applies Maximized itself. The saved rectangle is the client area, as saved; only the
    // fitting takes the frame into account, so what is saved comes back unchanged.
    static std::optional<PixelRect> Restore(const WindowSettings& saved,
                                            const MonitorLookup& monitorOf,
                                            const FrameExtents& frame = {});

    // The monitor overlapping the rectangle most; with no overlap, the one at the smallest
    // squared gap. Ties keep the earlier monitor; nothing for an empty list.
    static std::optional<MonitorArea> Nearest(const PixelRect& rect,
                                              std::span<const MonitorArea> monitors);

    // The cascade step for a scale: 32 x scale rounded, halves to even; a scale that is not a
    // positive finite number counts as 1. Saturated to the 32-bit range.
    static int32_t Step(double scale);
};

// One window's size across DPI changes. The size the user chose is kept with the DPI it was
// chosen at, and each change scales that size: scaling what the last change left, which the
// work area may have clamped and rounding shortened, lost the size on a round trip (96, 192,
// 120, 96 ended at 960 x 540 instead of 1100 x 720).
class DpiSizing {
public:
    // The window's rectangle at `toDpi`: `current` is its rectangle now, at `fromDpi`; the top
    // left corner stays, then the rectangle is fitted into `work` when it is known. A size
    // other than the one the last change gave was chosen since (by the user, or the window
    // manager) and is the one scaled from then on. A DPI of 0 changes nothing.
    PixelRect Change(const PixelRect& current, uint32_t fromDpi, uint32_t toDpi,
                     const std::optional<PixelRect>& work, const FrameExtents& frame = {});

private:
    int32_t chosenWidth_ = 0, chosenHeight_ = 0;
    uint32_t chosenDpi_ = 0;
    // The size the last change gave, none before the first.
    std::optional<std::pair<int32_t, int32_t>> given_;
};

}  // namespace lumora

template <>
struct std::hash<lumora::MonitorArea> {
    size_t operator()(const lumora::MonitorArea& a) const noexcept {
        const std::hash<lumora::PixelRect> h;
        return h(a.Monitor) * 31 + h(a.Work);
    }
};

// The middle-button and pan drags of a viewer window (ViewerInput.cpp): what a press started and
// where, until its release. Nothing outside the input route reads it.
#pragma once

#include <optional>
#include <string>

#include "canvas/RectF.h"
#include "window/Window.h"

namespace lumora {

struct ViewerInputState {
    PointF PanFrom;
    bool Panning = false;
    bool MouseTracked = false;
    std::optional<std::string> MiddlePressedPath;
    bool WindowDragging = false;
    bool DragStartedMaximised = false;
    win::POINT DragCursor;
    win::RECT DragWindowRect;
};

}  // namespace lumora

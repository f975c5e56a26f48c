// Classic two-line bevels drawn by hand around buttons, fields, popups and tooltips. Each ring is
// four filled rectangles on whole pixels; the line width L follows the context's UI scale
// (1 up to scale 1.75, then 2, ...), so reliefs stay crisp at any DPI.
#pragma once

#include <imgui.h>

#include <cstdint>

namespace lumora {

enum class Relief : int32_t {
    Raised = 0,
    Sunken = 1,
    SoftRaised = 2,
    SoftSunken = 3,
};

class Bevel {
public:
    // The relief line width of the current context: 1 when it has none yet.
    static float Line();

    // L = max(1, floor(scale + 0.25)), stored for the current context; a non-finite scale gives
    // 1. Nothing is stored without a current context.
    static void SetScale(float scale);

    // The relief around min-max, corners rounded to whole pixels; the colours take the style
    // alpha. An unknown relief draws nothing.
    static void Draw(ImDrawList* drawList, ImVec2 min, ImVec2 max, Relief relief);

    // One ring of width L: top and left in `topLeft`, bottom and right in `bottomRight`. A
    // rectangle narrower or lower than 2 L (or not a number) gets nothing.
    static void Ring(ImDrawList* drawList, ImVec2 min, ImVec2 max, ImU32 topLeft,
                     ImU32 bottomRight);

    // An etched horizontal groove of `width`: a dark line and a light line below it.
    static void Etched(ImDrawList* drawList, ImVec2 start, float width);

    // The relief around the current window, edges snapped inwards to whole pixels, drawn with its
    // own clip rectangle so the window's padding clip does not hide it.
    static void Window(Relief relief);

    // Drops the context's line width (the renderer's release calls this through UiKit).
    static void ForgetContext(ImGuiContext* context);
};

}  // namespace lumora

// The Dear ImGui style of the program's look: square corners, the palette's colours and sizes
// scaled to the UI scale, with controls fitted to a 22-pixel row at scale 1.
#pragma once

#include <imgui.h>

namespace lumora {

class UiTheme {
public:
    // Sets the current context's style for `scale` (non-finite: 1; held within 0.75..4). Always
    // starts from the style the context had before the first call, so applying it again, at the
    // same or another scale, never compounds. Nothing without a current context.
    static void Apply(float scale);

    // After the fonts are built: frame padding y = max(rnd(scale), (rnd(22 scale) - fontSize) / 2)
    // so a framed control is rnd(22 scale) pixels high whenever the font allows. A non-finite or
    // non-positive font size changes nothing.
    static void FitControls(float fontSize, float scale);

    static void ForgetContext(ImGuiContext* context);
};

}  // namespace lumora

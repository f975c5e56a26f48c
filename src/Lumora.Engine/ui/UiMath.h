// Rounding and scale rules shared by the kit, the bevels, the theme and the icons.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace lumora::ui {

// Interface sizes round to the nearest integer with halves to even, so 0.5 s steps land the
// same way everywhere (nearbyint under the default rounding mode).
inline float Rnd(float x) {
    return std::nearbyint(x);
}
inline ImVec2 Rnd(ImVec2 p) {
    return ImVec2(Rnd(p.x), Rnd(p.y));
}

// Every scale that reaches the kit or the theme: a non-finite value counts as 1, the rest is
// held within 0.75..4.
inline float SanitizeScale(float scale) {
    if (!std::isfinite(scale)) return 1.0f;
    return std::clamp(scale, 0.75f, 4.0f);
}

}  // namespace lumora::ui

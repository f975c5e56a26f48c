// The viewer window's edit tools as data: one row per tool, in the order of the bar's tool
// buttons. The window registers one command per row (the row's key, title and words) and draws
// the bar's buttons from the same rows, so a tool's key, icon and editor tab live in one place.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "ui/UiIcon.h"

namespace lumora {

struct EditTool {
    std::string_view Id;     // the tool's command id
    std::string_view Title;  // tooltip and command title
    std::string_view Words;  // search keywords of the command
    std::string_view KeyName;
    int32_t Vk = 0;  // virtual-key code of its key, without modifiers
    UiIcon Icon = UiIcon::Crop;
    int32_t Tab = 0;  // editor tab: 0 Light, 1 Colour, 2 Detail, 3 Shape, 4 Texture
    bool Crop = false;
};

struct EditTools {
    static constexpr std::array<EditTool, 6> Rows{{
        {"tool-crop", "Crop", "cut trim frame aspect", "C", 'C', UiIcon::Crop, 3, true},
        {"tool-light", "Light and levels",
         "exposure contrast levels brightness gamma black white point", "L", 'L', UiIcon::Levels, 0,
         false},
        {"tool-color", "Colour", "saturation temperature tint hue grayscale invert", "U", 'U',
         UiIcon::Color, 1, false},
        {"tool-detail", "Sharpen and blur", "detail focus soften", "Q", 'Q', UiIcon::Detail, 2,
         false},
        {"tool-shape", "Turn, flip, straighten, resize",
         "rotate flip mirror straighten resize canvas", "Z", 'Z', UiIcon::RotateRight, 3, false},
        {"tool-texture", "Texture tools", "normal map channel swizzle alpha pad orm invert green",
         "X", 'X', UiIcon::Texture, 4, false},
    }};
};

}  // namespace lumora

// The fixed colours of the interface: a near-black desk, a few steps of dark blue-grey faces,
// four text brightnesses, the channel colours and the four bevel shades. Every colour is opaque;
// drawing code multiplies in the style's global alpha where it wants disabled scopes to fade.
#pragma once

#include <imgui.h>

#include <cstdint>

namespace lumora {

// 0-255 units, as the colours are chosen; the float form is what Dear ImGui takes.
inline ImVec4 PaletteRgb(int32_t r, int32_t g, int32_t b, float alpha = 1.0f) {
    return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, alpha);
}

struct Palette {
    static ImVec4 Rgb(int32_t r, int32_t g, int32_t b, float alpha = 1.0f) {
        return PaletteRgb(r, g, b, alpha);
    }

    static inline const ImVec4 Black = PaletteRgb(0, 0, 0);
    static inline const ImVec4 WindowBack = PaletteRgb(0, 0, 0);
    static inline const ImVec4 TableBorder = PaletteRgb(28, 33, 40);
    static inline const ImVec4 FaceIdle = PaletteRgb(24, 29, 35);
    static inline const ImVec4 FaceActive = PaletteRgb(28, 34, 41);
    static inline const ImVec4 Well = PaletteRgb(10, 12, 15);
    static inline const ImVec4 TableHeader = PaletteRgb(15, 18, 22);
    static inline const ImVec4 TableLine = PaletteRgb(18, 22, 27);
    static inline const ImVec4 TextBright = PaletteRgb(232, 236, 239);
    static inline const ImVec4 TextBody = PaletteRgb(169, 179, 186);
    static inline const ImVec4 TextDim = PaletteRgb(125, 137, 146);
    static inline const ImVec4 TextOff = PaletteRgb(74, 84, 94);
    static inline const ImVec4 Blue = PaletteRgb(90, 167, 255);
    static inline const ImVec4 Red = PaletteRgb(242, 107, 107);
    static inline const ImVec4 Sand = PaletteRgb(224, 189, 122);
    static inline const ImVec4 Green = PaletteRgb(79, 210, 154);
    static inline const ImVec4 Amber = PaletteRgb(240, 180, 76);
    static inline const ImVec4 FaceHover = PaletteRgb(34, 40, 49);
    static inline const ImVec4 BevelLight = PaletteRgb(118, 130, 142);
    static inline const ImVec4 BevelMid = PaletteRgb(58, 67, 78);
    static inline const ImVec4 BevelDark = PaletteRgb(11, 13, 16);
    static inline const ImVec4 BevelBlack = PaletteRgb(0, 0, 0);

    // Packs a colour with its alpha multiplied by `alpha` (no style alpha).
    static ImU32 Packed(const ImVec4& colour, float alpha = 1.0f) {
        return ImGui::ColorConvertFloat4ToU32(
            ImVec4(colour.x, colour.y, colour.z, colour.w * alpha));
    }
};

}  // namespace lumora

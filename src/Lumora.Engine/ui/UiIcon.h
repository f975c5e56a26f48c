// The names of the interface's vector icons and of the primitives they are drawn with, and one
// primitive of an icon. The drawings themselves live in UiIcons.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace lumora {

enum class UiIcon : int32_t {
    Previous = 0,
    Next = 1,
    Fit = 2,
    ActualSize = 3,
    ZoomIn = 4,
    ZoomOut = 5,
    Fullscreen = 6,
    Folder = 7,
    Save = 8,
    RotateLeft = 9,
    RotateRight = 10,
    FlipHorizontal = 11,
    FlipVertical = 12,
    Crop = 13,
    Trash = 14,
    Copy = 15,
    Info = 16,
    Channels = 17,
    Grid = 18,
    Compare = 19,
    Close = 20,
    Menu = 21,
    Check = 22,
    Left = 23,
    Right = 24,
    Up = 25,
    Down = 26,
    Levels = 27,
    Color = 28,
    Detail = 29,
    Texture = 30,
};

inline constexpr int32_t UiIconCount = 31;

// Each value's name, indexed by value.
inline constexpr std::array<std::string_view, UiIconCount> UiIconNames{
    "Previous",     "Next",    "Fit",   "ActualSize", "ZoomIn",      "ZoomOut",
    "Fullscreen",   "Folder",  "Save",  "RotateLeft", "RotateRight", "FlipHorizontal",
    "FlipVertical", "Crop",    "Trash", "Copy",       "Info",        "Channels",
    "Grid",         "Compare", "Close", "Menu",       "Check",       "Left",
    "Right",        "Up",      "Down",  "Levels",     "Color",       "Detail",
    "Texture"};

// The name of an icon, or the empty text for a value outside the enumeration.
inline std::string_view UiIconName(UiIcon icon) {
    const auto i = static_cast<int32_t>(icon);
    return i >= 0 && i < UiIconCount ? UiIconNames[i] : std::string_view();
}

enum class IconPrimitive : uint8_t {
    Path = 0,    // an open polyline: x, y pairs
    Loop = 1,    // a closed polyline: x, y pairs
    Rect = 2,    // a rectangle outline: x0, y0, x1, y1
    Fill = 3,    // a filled rectangle: x0, y0, x1, y1
    Circle = 4,  // a circle outline: centre x, centre y, radius
};

inline constexpr std::array<std::string_view, 5> IconPrimitiveNames{"Path", "Loop", "Rect", "Fill",
                                                                    "Circle"};

inline std::string_view IconPrimitiveName(IconPrimitive kind) {
    const auto i = static_cast<size_t>(kind);
    return i < IconPrimitiveNames.size() ? IconPrimitiveNames[i] : std::string_view();
}

// One primitive of an icon on the glyph box -1..1 (x right, y down). The coordinate array is
// shared, never changed after the shape is made; two shapes are equal when they share it.
struct IconShape {
    IconPrimitive Kind = IconPrimitive::Path;
    std::shared_ptr<const std::vector<float>> P;
    // 0: the colour given to the drawing; 1, 2, 3, 4: the red, green, blue or alpha channel's
    // colour (numbered like the canvas's channel views).
    uint8_t Tint = 0;

    IconShape() : P(std::make_shared<const std::vector<float>>()) {}
    IconShape(IconPrimitive kind, std::vector<float> p, uint8_t tint = 0)
        : Kind(kind), P(std::make_shared<const std::vector<float>>(std::move(p))), Tint(tint) {}

    const std::vector<float>& Values() const { return *P; }

    bool operator==(const IconShape& other) const {
        return Kind == other.Kind && Tint == other.Tint && P == other.P;
    }
};

}  // namespace lumora

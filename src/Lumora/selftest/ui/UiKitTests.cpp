// The "uikit" suite: the literal-text rule, the icon table (every icon present and drawable,
// every shape well formed and inside the glyph box) and the button look rules of the kit. Pure
// rules only: no Dear ImGui context is needed.
#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "selftest/SelfTest.h"
#include "selftest/Suites.h"
#include "ui/UiIcon.h"
#include "ui/UiIcons.h"
#include "ui/UiKit.h"

namespace lumora {

namespace {

constexpr std::array<const char*, 31> kIconNames{
    "Previous",     "Next",    "Fit",   "ActualSize", "ZoomIn",      "ZoomOut",
    "Fullscreen",   "Folder",  "Save",  "RotateLeft", "RotateRight", "FlipHorizontal",
    "FlipVertical", "Crop",    "Trash", "Copy",       "Info",        "Channels",
    "Grid",         "Compare", "Close", "Menu",       "Check",       "Left",
    "Right",        "Up",      "Down",  "Levels",     "Color",       "Detail",
    "Texture"};

bool SizeRuleHolds(const IconShape& shape) {
    const size_t n = shape.Values().size();
    switch (shape.Kind) {
        case IconPrimitive::Rect:
        case IconPrimitive::Fill:
            return n == 4;
        case IconPrimitive::Circle:
            return n == 3;
        case IconPrimitive::Path:
        case IconPrimitive::Loop:
            return n >= 4 && n % 2 == 0;
    }
    return false;
}

void CheckShapes(UiIcon icon, const std::string& name) {
    const std::vector<IconShape>& shapes = UiIcons::Shapes(icon);
    SelfTest::Check(!shapes.empty(), "has a drawing: " + name);
    for (const IconShape& shape : shapes) {
        const std::string kind(IconPrimitiveName(shape.Kind));
        SelfTest::Check(SizeRuleHolds(shape), "shape size " + name + " " + kind);
        const std::vector<float>& p = shape.Values();
        const bool inside = std::all_of(
            p.begin(), p.end(), [](float v) { return std::isfinite(v) && std::fabs(v) <= 1.25f; });
        SelfTest::Check(inside, "shape inside the glyph box " + name + " " + kind);
        if (shape.Kind == IconPrimitive::Rect || shape.Kind == IconPrimitive::Fill) {
            // at(): a rectangle short of corners ends the suite here, as a thrown suite.
            SelfTest::Check(p.at(2) >= p.at(0) && p.at(3) >= p.at(1), "rect ordered " + name);
        }
    }
}

}  // namespace

void UiKitTests::Run() {
    SelfTest::Equal("100%% sure", UiKit::Literal("100% sure"), "percent is doubled");
    SelfTest::Equal("plain", UiKit::Literal("plain"), "plain text is unchanged");
    SelfTest::Equal("%%%%", UiKit::Literal("%%"), "every percent is doubled");
    SelfTest::Equal("", UiKit::Literal(""), "empty text");

    std::vector<std::string> names;
    for (int32_t v = 0; v < UiIconCount; ++v) {
        names.emplace_back(UiIconName(static_cast<UiIcon>(v)));
    }
    for (const char* name : kIconNames) {
        SelfTest::Check(std::find(names.begin(), names.end(), name) != names.end(),
                        std::string("icon exists: ") + name);
    }
    SelfTest::Equal(31, static_cast<int32_t>(names.size()), "icon count");

    for (int32_t v = 0; v < UiIconCount; ++v) {
        const auto icon = static_cast<UiIcon>(v);
        CheckShapes(icon, std::string(UiIconName(icon)));
    }
    SelfTest::Check(UiIcons::Shapes(static_cast<UiIcon>(999)).empty(),
                    "unknown icon has no drawing");

    std::set<uint8_t> tints;
    for (const IconShape& shape : UiIcons::Shapes(UiIcon::Channels))
        tints.insert(shape.Tint);
    SelfTest::Check(tints.size() == 4, "channels use four marks");

    SelfTest::Check(!UiKit::Sunken(true, false, false), "idle button is raised");
    SelfTest::Check(UiKit::Sunken(true, true, false), "pressed button is sunken");
    SelfTest::Check(UiKit::Sunken(true, false, true), "toggled-on button is sunken");
    SelfTest::Check(!UiKit::Sunken(false, true, false) && !UiKit::Sunken(false, false, true),
                    "disabled button never sinks");
    SelfTest::Equal(0, UiKit::FaceOf(true, false, false, false), "face idle");
    SelfTest::Equal(1, UiKit::FaceOf(true, true, false, false), "face hover");
    SelfTest::Equal(2, UiKit::FaceOf(true, true, true, false), "face pressed");
    SelfTest::Equal(2, UiKit::FaceOf(true, false, false, true), "face on");
    SelfTest::Equal(0, UiKit::FaceOf(false, true, false, false), "face disabled");
}

}  // namespace lumora

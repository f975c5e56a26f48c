// Icon drawing: the shapes of UiIcons mapped onto whole pixels and drawn with draw-list paths.
// Paths are stroked directly rather than through AddLine/AddRect/AddCircle, which move points by
// half a pixel of their own: the offset here already puts odd-width lines on pixel centres and
// even-width lines on pixel edges.
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "ui/Palette.h"
#include "ui/UiIcons.h"
#include "ui/UiKit.h"
#include "ui/UiMath.h"

namespace lumora {

float UiKit::IconStroke() {
    return std::max(1.0f, ui::Rnd(1.3f * Scale()));
}

ImU32 UiKit::ChannelColor(uint8_t tint, ImU32 colour, float alpha) {
    switch (tint) {
        case 1:
            return Palette::Packed(Palette::Red, alpha);
        case 2:
            return Palette::Packed(Palette::Green, alpha);
        case 3:
            return Palette::Packed(Palette::Blue, alpha);
        case 4:
            return Palette::Packed(Palette::TextBright, 0.8f * alpha);
        default:
            return colour;
    }
}

void UiKit::DrawIcon(ImDrawList* drawList, UiIcon icon, ImVec2 centre, float size, ImU32 colour) {
    const std::vector<IconShape>& shapes = UiIcons::Shapes(icon);
    if (drawList == nullptr || shapes.empty()) return;
    if (!std::isfinite(size) || !std::isfinite(centre.x) || !std::isfinite(centre.y)) return;

    const float w = IconStroke();
    const float u = std::max(3.0f, ui::Rnd(0.6f * size));
    const float o = static_cast<int64_t>(w) % 2 == 1 ? 0.5f : 0.0f;
    const ImVec2 c = ui::Rnd(centre);
    const float alpha = ImGui::GetCurrentContext() != nullptr ? ImGui::GetStyle().Alpha : 1.0f;
    auto map = [&](float x, float y) {
        return ImVec2(ui::Rnd(x * u + c.x) + o, ui::Rnd(y * u + c.y) + o);
    };

    for (const IconShape& shape : shapes) {
        const std::vector<float>& p = shape.Values();
        const ImU32 col = ChannelColor(shape.Tint, colour, alpha);
        // A shape short of values is a fault of the table: fail before any point is queued.
        const size_t needed = shape.Kind == IconPrimitive::Circle ? 3 : 4;
        if (p.size() < needed) throw std::out_of_range("icon shape has too few values");

        switch (shape.Kind) {
            case IconPrimitive::Path:
            case IconPrimitive::Loop: {
                const size_t n = p.size() / 2;
                auto line = [&](size_t a, size_t b) {
                    drawList->PathLineTo(map(p[2 * a], p[2 * a + 1]));
                    drawList->PathLineTo(map(p[2 * b], p[2 * b + 1]));
                    drawList->PathStroke(col, 0, w);
                };
                for (size_t i = 0; i + 1 < n; ++i)
                    line(i, i + 1);
                if (shape.Kind == IconPrimitive::Loop && n > 2) line(n - 1, 0);
                break;
            }
            case IconPrimitive::Rect:
                drawList->PathRect(map(p[0], p[1]), map(p[2], p[3]));
                drawList->PathStroke(col, ImDrawFlags_Closed, w);
                break;
            case IconPrimitive::Fill: {
                ImVec2 a(ui::Rnd(p[0] * u + c.x), ui::Rnd(p[1] * u + c.y));
                ImVec2 b(ui::Rnd(p[2] * u + c.x), ui::Rnd(p[3] * u + c.y));
                // At least one pixel each way, however thin the fill is at this size.
                if (b.x <= a.x) b.x = a.x + 1;
                if (b.y <= a.y) b.y = a.y + 1;
                drawList->AddRectFilled(a, b, col);
                break;
            }
            case IconPrimitive::Circle: {
                constexpr int kSegments = 24;
                const float aMax = 2 * std::numbers::pi_v<float> * (kSegments - 1) / kSegments;
                drawList->PathArcTo(map(p[0], p[1]), p[2] * u, 0.0f, aMax, kSegments - 1);
                drawList->PathStroke(col, ImDrawFlags_Closed, w);
                break;
            }
        }
    }
}

}  // namespace lumora

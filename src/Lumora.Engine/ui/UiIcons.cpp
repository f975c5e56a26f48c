#include "ui/UiIcons.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

namespace lumora {

namespace {

using Shapes = std::vector<IconShape>;
using SharedShapes = std::shared_ptr<const Shapes>;

IconShape Path(std::vector<float> p) {
    return IconShape(IconPrimitive::Path, std::move(p));
}
IconShape Loop(std::vector<float> p) {
    return IconShape(IconPrimitive::Loop, std::move(p));
}
IconShape Fill(float x0, float y0, float x1, float y1, uint8_t tint = 0) {
    return IconShape(IconPrimitive::Fill, {x0, y0, x1, y1}, tint);
}

bool IsRectangle(IconPrimitive kind) {
    return kind == IconPrimitive::Rect || kind == IconPrimitive::Fill;
}

using Table = std::array<SharedShapes, UiIconCount>;

Table Build() {
    Table t;
    auto set = [&t](UiIcon icon, Shapes shapes) {
        t[static_cast<size_t>(icon)] = std::make_shared<const Shapes>(std::move(shapes));
    };
    auto share = [&t](UiIcon icon, UiIcon same) {
        t[static_cast<size_t>(icon)] = t[static_cast<size_t>(same)];
    };
    auto get = [&t](UiIcon icon) -> const Shapes& { return *t[static_cast<size_t>(icon)]; };

    set(UiIcon::Previous, {Path({0.45f, -1, -0.45f, 0, 0.45f, 1})});
    share(UiIcon::Left, UiIcon::Previous);
    set(UiIcon::Next, {Path({-0.45f, -1, 0.45f, 0, -0.45f, 1})});
    share(UiIcon::Right, UiIcon::Next);
    set(UiIcon::Fit, {UiIcons::Rect(-1, -0.75f, 1, 0.75f), Fill(-0.5f, -0.35f, 0.5f, 0.35f)});
    set(UiIcon::ActualSize,
        {Path({-0.95f, -0.45f, -0.7f, -0.8f, -0.7f, 0.8f}), Fill(-0.1f, -0.45f, 0.1f, -0.25f),
         Fill(-0.1f, 0.25f, 0.1f, 0.45f), Path({0.45f, -0.45f, 0.7f, -0.8f, 0.7f, 0.8f})});
    set(UiIcon::ZoomIn,
        {UiIcons::Circle(-0.25f, -0.25f, 0.65f), Path({0.3f, 0.3f, 1, 1}),
         Path({-0.65f, -0.25f, 0.15f, -0.25f}), Path({-0.25f, -0.65f, -0.25f, 0.15f})});
    {
        const Shapes& zoomIn = get(UiIcon::ZoomIn);
        set(UiIcon::ZoomOut, Shapes(zoomIn.begin(), zoomIn.begin() + 3));
    }
    set(UiIcon::Fullscreen,
        {Path({-1, -0.4f, -1, -1, -0.4f, -1}), Path({0.4f, -1, 1, -1, 1, -0.4f}),
         Path({1, 0.4f, 1, 1, 0.4f, 1}), Path({-0.4f, 1, -1, 1, -1, 0.4f})});
    set(UiIcon::Folder, {Loop({-1, -0.65f, -0.3f, -0.65f, 0, -0.3f, 1, -0.3f, 1, 0.8f, -1, 0.8f})});
    set(UiIcon::Save, {UiIcons::Rect(-1, -1, 1, 1), UiIcons::Rect(-0.5f, -1, 0.5f, -0.3f),
                       UiIcons::Rect(-0.55f, 0.1f, 0.55f, 1)});
    set(UiIcon::RotateLeft,
        {UiIcons::Arc(0.8f, -135, 135, 14), Path({-0.1f, -0.95f, -0.62f, -0.55f, -0.12f, -0.2f})});
    set(UiIcon::RotateRight, UiIcons::Mirror(get(UiIcon::RotateLeft), true));
    set(UiIcon::FlipHorizontal,
        {Path({0, -1, 0, 1}), Loop({-0.3f, -0.75f, -0.3f, 0.75f, -1, 0.75f}),
         Loop({0.3f, -0.75f, 0.3f, 0.75f, 1, 0.75f})});
    set(UiIcon::FlipVertical, UiIcons::Transpose(get(UiIcon::FlipHorizontal)));
    set(UiIcon::Crop,
        {Path({-0.5f, -1, -0.5f, 0.5f, 1, 0.5f}), Path({-1, -0.5f, 0.5f, -0.5f, 0.5f, 1})});
    set(UiIcon::Trash,
        {Path({-1, -0.55f, 1, -0.55f}), Path({-0.3f, -0.55f, -0.3f, -1, 0.3f, -1, 0.3f, -0.55f}),
         Path({-0.7f, -0.55f, -0.6f, 1, 0.6f, 1, 0.7f, -0.55f}), Path({-0.2f, -0.15f, -0.2f, 0.6f}),
         Path({0.2f, -0.15f, 0.2f, 0.6f})});
    set(UiIcon::Copy, {UiIcons::Rect(-1, -0.4f, 0.4f, 1),
                       Path({-0.4f, -0.4f, -0.4f, -1, 1, -1, 1, 0.4f, 0.4f, 0.4f})});
    set(UiIcon::Info,
        {UiIcons::Circle(0, 0, 1), Fill(-0.1f, -0.6f, 0.1f, -0.4f), Path({0, -0.1f, 0, 0.6f})});
    set(UiIcon::Channels, {Fill(-1, -1, -0.1f, -0.1f, 1), Fill(0.1f, -1, 1, -0.1f, 2),
                           Fill(-1, 0.1f, -0.1f, 1, 3), Fill(0.1f, 0.1f, 1, 1, 4)});
    set(UiIcon::Grid, {UiIcons::Rect(-1, -1, 1, 1), Path({0, -1, 0, 1}), Path({-1, 0, 1, 0})});
    set(UiIcon::Compare, {UiIcons::Rect(-1, -0.8f, 1, 0.8f), Path({0, -0.8f, 0, 0.8f}),
                          Fill(-0.7f, -0.45f, -0.3f, 0.45f)});
    set(UiIcon::Close,
        {Path({-0.65f, -0.65f, 0.65f, 0.65f}), Path({-0.65f, 0.65f, 0.65f, -0.65f})});
    set(UiIcon::Menu, {Path({-0.85f, -0.55f, 0.85f, -0.55f}), Path({-0.85f, 0, 0.85f, 0}),
                       Path({-0.85f, 0.55f, 0.85f, 0.55f})});
    set(UiIcon::Check, {Path({-0.9f, 0, -0.3f, 0.65f, 0.9f, -0.7f})});
    set(UiIcon::Up, {Path({-1, 0.35f, 0, -0.65f, 1, 0.35f})});
    set(UiIcon::Down, {Path({-1, -0.35f, 0, 0.65f, 1, -0.35f})});
    set(UiIcon::Levels, {Fill(-0.9f, 0.1f, -0.5f, 0.85f), Fill(-0.2f, -0.6f, 0.2f, 0.85f),
                         Fill(0.5f, -0.2f, 0.9f, 0.85f), Path({-1, 1, 1, 1})});
    set(UiIcon::Color, {UiIcons::Circle(-0.4f, -0.3f, 0.6f), UiIcons::Circle(0.4f, -0.3f, 0.6f),
                        UiIcons::Circle(0, 0.45f, 0.6f)});
    set(UiIcon::Detail, {UiIcons::Circle(0, 0, 0.6f), Path({0, -1, 0, -0.4f}),
                         Path({0, 0.4f, 0, 1}), Path({-1, 0, -0.4f, 0}), Path({0.4f, 0, 1, 0})});
    set(UiIcon::Texture, {UiIcons::Rect(-1, -1, 1, 1), Fill(-1, -1, 0, 0), Fill(0, 0, 1, 1)});
    return t;
}

const Table& TheTable() {
    static const Table table = Build();
    return table;
}

}  // namespace

const std::vector<IconShape>& UiIcons::Shapes(UiIcon icon) {
    static const std::vector<IconShape> none;
    const auto i = static_cast<int64_t>(icon);
    if (i < 0 || i >= UiIconCount) return none;
    const SharedShapes& shapes = TheTable()[static_cast<size_t>(i)];
    return shapes ? *shapes : none;
}

IconShape UiIcons::Rect(float x0, float y0, float x1, float y1) {
    return IconShape(IconPrimitive::Rect, {x0, y0, x1, y1});
}

IconShape UiIcons::Circle(float cx, float cy, float r) {
    return IconShape(IconPrimitive::Circle, {cx, cy, r});
}

IconShape UiIcons::Arc(float radius, float fromDegrees, float toDegrees, int segments) {
    segments = std::max(segments, 1);
    // Three decimals, halves to even: nearbyint under the default rounding mode.
    auto round3 = [](double v) { return static_cast<float>(std::nearbyint(v * 1000.0) / 1000.0); };
    std::vector<float> p;
    p.reserve(static_cast<size_t>(segments + 1) * 2);
    for (int i = 0; i <= segments; ++i) {
        const double degrees =
            fromDegrees + (static_cast<double>(toDegrees) - fromDegrees) * i / segments;
        const double radians = degrees * std::numbers::pi / 180.0;
        p.push_back(round3(std::cos(radians) * radius));
        p.push_back(round3(std::sin(radians) * radius));
    }
    return IconShape(IconPrimitive::Path, std::move(p));
}

std::vector<IconShape> UiIcons::Mirror(const std::vector<IconShape>& shapes, bool horizontal) {
    std::vector<IconShape> out;
    out.reserve(shapes.size());
    const size_t axis = horizontal ? 0 : 1;
    for (const IconShape& shape : shapes) {
        std::vector<float> p = shape.Values();
        if (shape.Kind == IconPrimitive::Circle) {
            if (axis < p.size()) p[axis] = -p[axis];
        } else {
            for (size_t i = axis; i < p.size(); i += 2)
                p[i] = -p[i];
            if (IsRectangle(shape.Kind) && p.size() >= 4 && p[axis] > p[axis + 2]) {
                std::swap(p[axis], p[axis + 2]);
            }
        }
        out.emplace_back(shape.Kind, std::move(p), shape.Tint);
    }
    return out;
}

std::vector<IconShape> UiIcons::Transpose(const std::vector<IconShape>& shapes) {
    std::vector<IconShape> out;
    out.reserve(shapes.size());
    for (const IconShape& shape : shapes) {
        std::vector<float> p = shape.Values();
        // A circle's third value is its radius, which stays; every other array is x, y pairs.
        const size_t pairs =
            shape.Kind == IconPrimitive::Circle ? std::min<size_t>(p.size(), 2) : p.size();
        for (size_t i = 0; i + 1 < pairs; i += 2)
            std::swap(p[i], p[i + 1]);
        out.emplace_back(shape.Kind, std::move(p), shape.Tint);
    }
    return out;
}

}  // namespace lumora

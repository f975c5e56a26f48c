// The viewer window's crop tool, inside the edit mode: the rectangle in pixels of the edited
// picture as it stands, the mouse (press, drag, release), applying it as one crop step, and the
// overlay drawn over the canvas. Every drag keeps the rectangle inside the picture; pictures
// smaller than the 4-pixel edge minimum get a minimum of their own size, so that the rectangle
// never grows past them and a later move always has a range to clamp into.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "panels/EditPanel.h"
#include "viewer/EditJobs.h"
#include "viewer/ViewerEdit.h"
#include "viewer/ViewerWindow.h"

namespace lumora {

namespace {

float Finite(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

// [lo, hi] even when hi < lo (then lo): std::clamp is undefined for an empty range.
float Within(float v, float lo, float hi) {
    return std::max(lo, std::min(v, hi));
}

int32_t RoundSide(float v) {
    const double r = std::nearbyint(static_cast<double>(Finite(v)));
    return static_cast<int32_t>(std::clamp(r, -2147483647.0, 2147483647.0));
}

}  // namespace

bool ViewerEdit::CropActive() const {
    return EditPanel && EditPanel->IsOpen && EditPanel->CropActive;
}

float ViewerEdit::CropAspect() const {
    if (!EditPanel) return 0.0f;
    const float a = EditPanel->AspectRatio();
    return std::isfinite(a) && a > 0.0f ? a : 0.0f;
}

PointF ViewerEdit::ImageToScreen(PointF point) const {
    const SizeF image = Window.ImageSize();
    ViewState view = Window.View;
    const RectF r = view.Layout(Window.Viewport(), image);
    const float k = image.Width > 0 ? r.Width / image.Width : 1.0f;
    return {r.X + point.X * k, Window.BarHeight() + r.Y + point.Y * k};
}

PointF ViewerEdit::ScreenToImage(PointF point) const {
    const SizeF image = Window.ImageSize();
    ViewState view = Window.View;
    const RectF r = view.Layout(Window.Viewport(), image);
    const float k = image.Width > 0 ? r.Width / image.Width : 1.0f;
    if (!(k > 0)) return {0, 0};
    return {(point.X - r.X) / k, (point.Y - Window.BarHeight() - r.Y) / k};
}

void ViewerEdit::StartCrop() {
    if (!EditOpen() || !Edit || !Edit->HasBase()) return;
    const SizeF image = Window.ImageSize();
    CropRect = {0.1f * image.Width, 0.1f * image.Height, 0.8f * image.Width, 0.8f * image.Height};
    EditPanel->CropActive = true;
    RefitCrop();
    Window.Wake(1);
}

void ViewerEdit::RefitCrop() {
    if (!CropActive()) return;
    const float a = CropAspect();
    if (a > 0 && CropRect.Width > 0 && CropRect.Height > 0) {
        const float cx = CropRect.X + CropRect.Width / 2, cy = CropRect.Y + CropRect.Height / 2;
        if (a < CropRect.Width / CropRect.Height)
            CropRect.Width = a * CropRect.Height;
        else
            CropRect.Height = CropRect.Width / a;
        CropRect.X = cx - CropRect.Width / 2;
        CropRect.Y = cy - CropRect.Height / 2;
    }
    Window.Wake(1);
}

void ViewerEdit::ApplyCrop() {
    if (!CropActive()) return;
    const int32_t x = RoundSide(CropRect.X), y = RoundSide(CropRect.Y);
    const int32_t width = std::max(1, RoundSide(CropRect.Width));
    const int32_t height = std::max(1, RoundSide(CropRect.Height));
    const SizeF image = Window.ImageSize();
    if (x == 0 && y == 0 && width >= RoundSide(image.Width) && height >= RoundSide(image.Height)) {
        // The whole picture: nothing to cut.
        EditPanel->CropActive = false;
        Window.Wake(1);
        return;
    }
    const EditStep step{.Kind = StepKind::Crop, .X = x, .Y = y, .Width = width, .Height = height};
    if (!Edit || !Edit->HasBase()) return;
    EditPanel->CropActive = false;
    History.Push(CurrentEditState().With(step));
    SyncEditFlags();
    ScheduleEditRender();
}

ViewerEdit::CropPart ViewerEdit::HitCrop(PointF point) const {
    const PointF tl = ImageToScreen({CropRect.X, CropRect.Y});
    const PointF br = ImageToScreen({CropRect.X + CropRect.Width, CropRect.Y + CropRect.Height});
    const float d = 9.0f * Window.Scale;
    const float px = point.X, py = point.Y;
    const bool nearLeft = std::fabs(px - tl.X) <= d, nearRight = std::fabs(px - br.X) <= d;
    const bool nearTop = std::fabs(py - tl.Y) <= d, nearBottom = std::fabs(py - br.Y) <= d;
    if (nearLeft && nearTop) return CropPart::TopLeft;
    if (nearRight && nearTop) return CropPart::TopRight;
    if (nearLeft && nearBottom) return CropPart::BottomLeft;
    if (nearRight && nearBottom) return CropPart::BottomRight;
    if (px >= tl.X - d && px <= br.X + d) {
        if (nearTop) return CropPart::Top;
        if (nearBottom) return CropPart::Bottom;
    }
    if (py >= tl.Y - d && py <= br.Y + d) {
        if (nearLeft) return CropPart::Left;
        if (nearRight) return CropPart::Right;
    }
    if (px > tl.X && px < br.X && py > tl.Y && py < br.Y) return CropPart::Move;
    return CropPart::New;
}

void ViewerEdit::CropPress() {
    CropGrab = HitCrop(Window.MousePos);
    const PointF p = ScreenToImage(Window.MousePos);
    CropPressPoint = {Finite(p.X), Finite(p.Y)};
    CropAtPress = CropRect;
    const CropBox& c = CropRect;
    const SizeF image = Window.ImageSize();
    switch (CropGrab) {
        case CropPart::TopLeft:
            CropAnchor = {c.X + c.Width, c.Y + c.Height};
            break;
        case CropPart::TopRight:
            CropAnchor = {c.X, c.Y + c.Height};
            break;
        case CropPart::BottomLeft:
            CropAnchor = {c.X + c.Width, c.Y};
            break;
        case CropPart::BottomRight:
            CropAnchor = {c.X, c.Y};
            break;
        default:
            CropAnchor = {Within(CropPressPoint.X, 0, image.Width),
                          Within(CropPressPoint.Y, 0, image.Height)};
            break;
    }
    Window.Wake(1);
}

void ViewerEdit::CropMove() {
    const SizeF image = Window.ImageSize();
    const float W = image.Width, H = image.Height;
    const PointF raw = ScreenToImage(Window.MousePos);
    const PointF free{Finite(raw.X), Finite(raw.Y)};
    const PointF p{Within(free.X, 0, W), Within(free.Y, 0, H)};
    const float x0 = CropAtPress.X, y0 = CropAtPress.Y, w0 = CropAtPress.Width,
                h0 = CropAtPress.Height;
    const float a = CropAspect();
    // The edge minimum, never more than the picture itself.
    const float minW = std::min(4.0f, W), minH = std::min(4.0f, H);
    CropBox& r = CropRect;
    switch (CropGrab) {
        case CropPart::TopLeft:
        case CropPart::TopRight:
        case CropPart::BottomLeft:
        case CropPart::BottomRight:
        case CropPart::New: {
            float dx = p.X - CropAnchor.X, dy = p.Y - CropAnchor.Y;
            const float sx = dx >= 0 ? 1.0f : -1.0f, sy = dy >= 0 ? 1.0f : -1.0f;
            dx = std::fabs(dx);
            dy = std::fabs(dy);
            if (a > 0) {
                if (dx / std::max(0.001f, dy) > a)
                    dy = dx / a;
                else
                    dx = dy * a;
                const float rx = sx > 0 ? W - CropAnchor.X : CropAnchor.X;
                const float ry = sy > 0 ? H - CropAnchor.Y : CropAnchor.Y;
                const float f =
                    std::min({1.0f, rx / std::max(0.001f, dx), ry / std::max(0.001f, dy)});
                dx *= f;
                dy *= f;
            }
            r.X = sx > 0 ? CropAnchor.X : CropAnchor.X - dx;
            r.Y = sy > 0 ? CropAnchor.Y : CropAnchor.Y - dy;
            r.Width = std::max(1.0f, dx);
            r.Height = std::max(1.0f, dy);
            break;
        }
        case CropPart::Left:
        case CropPart::Right: {
            float width = std::max(minW, CropGrab == CropPart::Left ? x0 + w0 - p.X : p.X - x0);
            const float c = y0 + h0 / 2;
            float height = h0;
            if (a > 0) {
                height = width / a;
                const float limit = 2 * std::min(c, H - c);
                if (height > limit) {
                    height = limit;
                    width = height * a;
                }
            }
            // Held inside the picture: an edge near the border cannot push the minimum out.
            r.X = Within(CropGrab == CropPart::Left ? x0 + w0 - width : x0, 0,
                         std::max(0.0f, W - width));
            r.Y = c - height / 2;
            r.Width = width;
            r.Height = height;
            break;
        }
        case CropPart::Top:
        case CropPart::Bottom: {
            float height = std::max(minH, CropGrab == CropPart::Top ? y0 + h0 - p.Y : p.Y - y0);
            const float c = x0 + w0 / 2;
            float width = w0;
            if (a > 0) {
                width = height * a;
                const float limit = 2 * std::min(c, W - c);
                if (width > limit) {
                    width = limit;
                    height = width / a;
                }
            }
            r.X = c - width / 2;
            r.Y = Within(CropGrab == CropPart::Top ? y0 + h0 - height : y0, 0,
                         std::max(0.0f, H - height));
            r.Width = width;
            r.Height = height;
            break;
        }
        case CropPart::Move: {
            const float offX = free.X - CropPressPoint.X, offY = free.Y - CropPressPoint.Y;
            r.X = Within(x0 + offX, 0, std::max(0.0f, W - w0));
            r.Y = Within(y0 + offY, 0, std::max(0.0f, H - h0));
            r.Width = w0;
            r.Height = h0;
            break;
        }
        case CropPart::None:
            return;
    }
    Window.Wake(1);
}

void ViewerEdit::CropRelease() {
    CropGrab = CropPart::None;
    Window.Wake(1);
}

void ViewerEdit::DrawCropOverlay() {
    const float s = Window.Scale;
    const SizeF image = Window.ImageSize();
    ViewState view = Window.View;
    const RectF layout = view.Layout(Window.Viewport(), image);
    const float top = Window.BarHeight() + layout.Y;
    const ImVec2 r0(layout.X, top), r1(layout.X + layout.Width, top + layout.Height);
    const PointF tl = ImageToScreen({CropRect.X, CropRect.Y});
    const PointF br = ImageToScreen({CropRect.X + CropRect.Width, CropRect.Y + CropRect.Height});
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    const float alpha = ImGui::GetStyle().Alpha;
    const ImU32 shade = ImGui::ColorConvertFloat4ToU32(ImVec4(0, 0, 0, 0.6f * alpha));
    const ImU32 light = IM_COL32(232, 236, 240, 255);
    list->AddRectFilled(r0, ImVec2(r1.x, tl.Y), shade);
    list->AddRectFilled(ImVec2(r0.x, br.Y), r1, shade);
    list->AddRectFilled(ImVec2(r0.x, tl.Y), ImVec2(tl.X, br.Y), shade);
    list->AddRectFilled(ImVec2(br.X, tl.Y), ImVec2(r1.x, br.Y), shade);
    list->AddRect(ImVec2(tl.X, tl.Y), ImVec2(br.X, br.Y), light, 0, 0, 1.0f);
    const ImU32 thirds = IM_COL32(255, 255, 255, 89);
    for (int i = 1; i <= 2; ++i) {
        const float x = tl.X + (br.X - tl.X) * i / 3, y = tl.Y + (br.Y - tl.Y) * i / 3;
        list->AddLine(ImVec2(x, tl.Y), ImVec2(x, br.Y), thirds, 1.0f);
        list->AddLine(ImVec2(tl.X, y), ImVec2(br.X, y), thirds, 1.0f);
    }
    const float h = std::nearbyint(4 * s);
    const float mx = (tl.X + br.X) / 2, my = (tl.Y + br.Y) / 2;
    const ImVec2 handles[] = {{tl.X, tl.Y}, {mx, tl.Y},   {br.X, tl.Y}, {tl.X, my},
                              {br.X, my},   {tl.X, br.Y}, {mx, br.Y},   {br.X, br.Y}};
    for (const ImVec2& c : handles) {
        list->AddRectFilled(ImVec2(c.x - h, c.y - h), ImVec2(c.x + h, c.y + h), light);
        list->AddRect(ImVec2(c.x - h, c.y - h), ImVec2(c.x + h, c.y + h), IM_COL32_BLACK);
    }
    const std::string size = std::to_string(RoundSide(CropRect.Width)) + " x " +
                             std::to_string(RoundSide(CropRect.Height));
    list->AddText(ImVec2(tl.X + 6 * s, std::max(tl.Y - 20 * s, top + 2)), light, size.c_str());
}

}  // namespace lumora

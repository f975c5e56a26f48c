// Compare mode: a pinned picture left of a divider and the shown one right of it (or, in the
// save-as preview, the picture left and the encoded result right), and the divider's handle.
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "canvas/GpuImage.h"
#include "canvas/ImageCanvas.h"
#include "ui/Bevel.h"
#include "ui/Palette.h"
#include "ui/UiKit.h"
#include "viewer/CompareLabels.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerInspection.h"
#include "viewer/ViewerLook.h"
#include "viewer/ViewerWindow.h"

namespace lumora {

ViewerInspection::ViewerInspection(ViewerWindow& window) : Window(window) {}

ViewerInspection::~ViewerInspection() = default;

void ViewerInspection::TogglePin() {
    if (PinnedImage) {
        Unpin();
        Window.ShowToast("Compare is off.");
    } else if (Window.CurrentImage) {
        PinnedImage = Window.CurrentImage;
        if (PinnedTexture) PinnedTexture->Release();
        PinnedTexture.reset();
        // Without a device (before the first frame or between devices) AttachGpu uploads it.
        if (Window.Canvas) PinnedTexture = Window.Canvas->Upload(*PinnedImage);
        Split = 0.5f;
        Window.ShowToast(
            "Pinned. Browse to another picture: the pinned one stays on the left of the divider.");
    }
    Window.Wake(1);
}

void ViewerInspection::Unpin() {
    if (PinnedTexture) PinnedTexture->Release();
    PinnedTexture.reset();
    PinnedImage.reset();
    DraggingSplit = false;
    Window.Wake(1);
}

bool ViewerInspection::CompareShown() const {
    return (PinnedImage != nullptr || PreviewActive) && Window.CurrentImage != nullptr &&
           !Window.Files->GridShown;
}

bool ViewerInspection::TryGrabSplit() {
    if (!CompareShown()) return false;
    const float s = Window.Scale;
    const float top = Window.BarHeight();
    const float bottom =
        float(Window.ClientHeight) - (Window.Files->StripHeight() + Window.Look->ProbeHeight());
    const float divider = std::nearbyint(Split * float(Window.ClientWidth));
    if (Window.MousePos.Y < top || Window.MousePos.Y > bottom) return false;
    if (std::fabs(Window.MousePos.X - divider) > 10 * s) return false;
    DraggingSplit = true;
    return true;
}

void ViewerInspection::DrawCompare() {
    if (!CompareShown()) return;
    const float s = UiKit::Scale();
    const float top = Window.BarHeight();
    const float bottom =
        float(Window.ClientHeight) - (Window.Files->StripHeight() + Window.Look->ProbeHeight());
    const float x = std::nearbyint(Split * float(Window.ClientWidth));
    // Part of the picture, so under every panel: drawn on the foreground it would cross the
    // export panel's text and the info panel that lie over the divider.
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    const ImU32 line = IM_COL32(232, 236, 240, 255);
    list->AddLine(ImVec2(x, top), ImVec2(x, bottom), line, std::max(1.0f, std::nearbyint(s)));

    const float half = 9 * s;
    const float middle = (top + bottom) / 2;
    const ImVec2 min(x - half, middle - half), max(x + half, middle + half);
    list->AddRectFilled(min, max, IM_COL32(24, 29, 35, 255));
    Bevel::Draw(list, min, max, Relief::Raised);
    const float textHeight = ImGui::GetTextLineHeight();
    list->AddText(ImVec2(min.x + 3 * s, std::nearbyint(middle - textHeight / 2)), line, "<>");

    const ImU32 amber = Palette::Packed(Palette::Amber);
    const float labelY = top + 4 * s;
    const char* left = PreviewActive ? "Original" : "Pinned";
    const char* right = PreviewActive ? "Result" : "Now";
    const CompareLabels at = PlaceCompareLabels(
        x, float(Window.ClientWidth), s, ImGui::CalcTextSize(left).x, ImGui::CalcTextSize(right).x);
    list->AddText(ImVec2(at.Left, labelY), amber, left);
    list->AddText(ImVec2(at.Right, labelY), amber, right);
}

CompareLabels PlaceCompareLabels(float divider, float clientWidth, float s, float leftWidth,
                                 float rightWidth) {
    // Beside the divider: the left label ends about 70 s before it, the right one starts 10 s
    // after it, each kept 6 s inside the window.
    const float margin = 6 * s, gap = 8 * s;
    CompareLabels at;
    at.Left = std::max(margin, divider - 70 * s);
    at.Right = std::max(margin, std::min(clientWidth - rightWidth - margin, divider + 10 * s));
    // Near an edge the two would meet (the divider stops at 2 % and 98 % of the width): the one
    // on the roomier side moves away, so both stay readable.
    if (at.Left + leftWidth + gap > at.Right) {
        if (divider < clientWidth / 2) {
            at.Right = at.Left + leftWidth + gap;
        } else {
            at.Left = std::max(0.0f, at.Right - gap - leftWidth);
        }
    }
    return at;
}

}  // namespace lumora

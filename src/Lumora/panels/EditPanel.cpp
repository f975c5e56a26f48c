// The edit panel: its rules, keys, window frame, header, footer and the three adjustment tabs.
// The Shape and Texture tabs are in EditPanelTools.cpp.
//
// Sections: Rules (the static rule functions), Interface (Open, AspectRatio, OnKey, callbacks),
// Frame (window, header, tab row, footer), Adjustment rows (slider rows, switches), Light, Color
// and Detail tabs.
#include "panels/EditPanel.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "panels/PanelControls.h"
#include "panels/PanelWindow.h"
#include "ui/Bevel.h"
#include "ui/Scopes.h"
#include "ui/UiFonts.h"
#include "ui/UiKit.h"
#include "ui/UiMath.h"

namespace lumora {

namespace {

constexpr int32_t kEscape = 0x1B;
constexpr int32_t kReturn = 0x0D;

const std::array<std::string, 5> kTabNames{"Light", "Color", "Detail", "Shape", "Texture"};

// The label column and the slider width of a row, at scale 1 (324 - 96 - 24).
constexpr float kLabelColumn = 96;
constexpr float kSliderWidth = 204;

int32_t Rounded(double value) {
    return static_cast<int32_t>(std::clamp(std::nearbyint(value), -2147483648.0, 2147483647.0));
}

// The other side of a kept shape: max(1, rnd(typed * other / typedSide)) within the limits.
int32_t OtherSide(int32_t typed, int32_t typedPictureSide, int32_t otherPictureSide) {
    const double other =
        static_cast<double>(typed) * static_cast<double>(otherPictureSide) / typedPictureSide;
    return EditPanel::ClampSide(std::max(1, Rounded(other)));
}

}  // namespace

// [SECTION] Rules

int32_t EditPanel::ClampSide(int32_t side) {
    return std::clamp(side, 1, kMaxSide);
}

float EditPanel::AspectRatioOf(int32_t aspect, int32_t pictureWidth, int32_t pictureHeight) {
    switch (aspect) {
        case 1:
            return pictureHeight > 0 && pictureWidth > 0
                       ? static_cast<float>(pictureWidth) / static_cast<float>(pictureHeight)
                       : 0.0f;
        case 2:
            return 1.0f;
        case 3:
            return 4.0f / 3.0f;
        case 4:
            return 1.5f;
        case 5:
            return 16.0f / 9.0f;
        default:
            return 0.0f;
    }
}

Adjustments EditPanel::WithBlackPoint(const ::lumora::Adjustments& a, int32_t value) {
    ::lumora::Adjustments next = a;
    next.BlackPoint =
        static_cast<int32_t>(std::min<int64_t>(value, static_cast<int64_t>(a.WhitePoint) - 1));
    return next;
}

Adjustments EditPanel::WithWhitePoint(const ::lumora::Adjustments& a, int32_t value) {
    ::lumora::Adjustments next = a;
    next.WhitePoint =
        static_cast<int32_t>(std::max<int64_t>(value, static_cast<int64_t>(a.BlackPoint) + 1));
    return next;
}

PlannedSize EditPanel::KeepShapeFromWidth(int32_t width, int32_t height, int32_t pictureWidth,
                                          int32_t pictureHeight) {
    const int32_t w = ClampSide(width);
    if (pictureWidth <= 0 || pictureHeight <= 0) return {w, ClampSide(height)};
    return {w, OtherSide(w, pictureWidth, pictureHeight)};
}

PlannedSize EditPanel::KeepShapeFromHeight(int32_t width, int32_t height, int32_t pictureWidth,
                                           int32_t pictureHeight) {
    const int32_t h = ClampSide(height);
    if (pictureWidth <= 0 || pictureHeight <= 0) return {ClampSide(width), h};
    return {OtherSide(h, pictureHeight, pictureWidth), h};
}

std::optional<EditStep> EditPanel::ResizeStep(int32_t width, int32_t height, int32_t pictureWidth,
                                              int32_t pictureHeight) {
    if (pictureWidth <= 0 || pictureHeight <= 0) return std::nullopt;
    const int32_t w = ClampSide(width);
    const int32_t h = ClampSide(height);
    if (w == pictureWidth && h == pictureHeight) return std::nullopt;
    EditStep step;
    step.Kind = StepKind::Resize;
    step.Width = w;
    step.Height = h;
    return step;
}

std::optional<EditStep> EditPanel::CanvasStep(int32_t width, int32_t height, int32_t pictureWidth,
                                              int32_t pictureHeight, int32_t fill) {
    if (pictureWidth <= 0 || pictureHeight <= 0) return std::nullopt;
    const int32_t w = ClampSide(width);
    const int32_t h = ClampSide(height);
    if (w == pictureWidth && h == pictureHeight) return std::nullopt;
    EditStep step;
    step.Kind = StepKind::Canvas;
    step.Width = w;
    step.Height = h;
    // Division truncates toward zero, as the engine expects: a canvas one pixel narrower keeps
    // the picture at X 0, not -1. In 64 bits, since the picture may be far larger than the canvas.
    step.X = static_cast<int32_t>((static_cast<int64_t>(w) - pictureWidth) / 2);
    step.Y = static_cast<int32_t>((static_cast<int64_t>(h) - pictureHeight) / 2);
    step.Color = FillColor(fill);
    return step;
}

int32_t EditPanel::FillColor(int32_t fill) {
    if (fill == 1) return static_cast<int32_t>(0xFF000000u);
    if (fill == 2) return static_cast<int32_t>(0xFFFFFFFFu);
    return 0;
}

int32_t EditPanel::SwizzleCode(const std::array<int32_t, 4>& sources) {
    uint32_t code = 0;
    for (size_t i = 0; i < sources.size(); ++i)
        code |= static_cast<uint32_t>(std::clamp(sources[i], 0, 6)) << (4 * i);
    return static_cast<int32_t>(code);
}

std::optional<EditStep> EditPanel::StraightenStep(float angle) {
    // Also refuses a NaN angle.
    if (!(std::fabs(angle) >= kMinStraighten) || !std::isfinite(angle)) return std::nullopt;
    EditStep step;
    step.Kind = StepKind::Straighten;
    step.Angle = angle;
    return step;
}

PlannedSize EditPanel::PowerOfTwoSize(int32_t width, int32_t height, PowerOfTwoRounding rounding) {
    return {ImageExporter::RoundPowerOfTwo(width, rounding),
            ImageExporter::RoundPowerOfTwo(height, rounding)};
}

std::string EditPanel::PowerOfTwoLine(int32_t width, int32_t height,
                                      std::optional<PlannedSize> hovered) {
    const std::string now = std::to_string(width) + "x" + std::to_string(height);
    if (!hovered) return "Now " + now;
    return now + " becomes " + std::to_string(hovered->Width) + "x" +
           std::to_string(hovered->Height);
}

// [SECTION] Interface

void EditPanel::Open() {
    IsOpen = true;
    Tab = std::clamp(Tab, 0, 4);
    seededWidth_ = 0;
    seededHeight_ = 0;
    StraightenAngle = 0;
}

float EditPanel::AspectRatio() const {
    return AspectRatioOf(Aspect, PictureWidth, PictureHeight);
}

bool EditPanel::OnKey(int32_t virtualKey, bool ctrl, bool shift) {
    if (!IsOpen) return false;
    if (virtualKey == kEscape) {
        if (CropActive) {
            Raise(CancelCrop);
        } else if (Close) {
            Close(false);
        }
        return true;
    }
    if (virtualKey == kReturn && CropActive) {
        Raise(ApplyCrop);
        return true;
    }
    if (ctrl && virtualKey == 'Z' && !shift) {
        Raise(Undo);
        return true;
    }
    if (ctrl && (virtualKey == 'Y' || (virtualKey == 'Z' && shift))) {
        Raise(Redo);
        return true;
    }
    return false;
}

void EditPanel::Raise(const std::function<void()>& callback) const {
    if (callback) callback();
}

void EditPanel::Step(const EditStep& step) const {
    if (AddStep) AddStep(step);
}

void EditPanel::Step(StepKind kind, int32_t x, int32_t color) const {
    EditStep step;
    step.Kind = kind;
    step.X = x;
    step.Color = color;
    Step(step);
}

void EditPanel::SetAdjustments(const ::lumora::Adjustments& next) {
    Adjustments = next;
}

// [SECTION] Frame

void EditPanel::Draw(float top, float bottom, float right) {
    if (!IsOpen) return;
    const float s = UiKit::Scale();
    if (!std::isfinite(top)) top = 0;
    if (!std::isfinite(right)) right = 0;
    const float width = ui::Rnd(324 * s);
    float height = bottom - top;
    if (!std::isfinite(height) || height < 200 * s) height = 200 * s;

    ImGui::SetNextWindowPos(ImVec2(right - width, top), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
    // End and the padding pop run on every path, also when a callback throws.
    PanelWindow window("##edit", kPanelFlags | ImGuiWindowFlags_NoBringToFrontOnFocus,
                       ImVec2(10 * s, 8 * s));
    if (window.Visible()) DrawContent();
}

void EditPanel::DrawContent() {
    DrawHeader();

    const int32_t shown = std::clamp(Tab, 0, 4);
    const int32_t chosen =
        UiKit::Segmented("tab", kTabNames, shown, std::nullopt, true, "edit.tab");
    if (chosen != shown) {
        Tab = chosen;
        // The crop rectangle belongs to the Shape tab; leaving it drops the rectangle.
        if (Tab != Shape && CropActive) Raise(CancelCrop);
    }
    UiKit::Separator();

    switch (std::clamp(Tab, 0, 4)) {
        case Light:
            DrawLight();
            break;
        case Color:
            DrawColor();
            break;
        case Detail:
            DrawDetail();
            break;
        case Shape:
            DrawShape();
            break;
        default:
            DrawTexture();
            break;
    }

    DrawFooter();
    Bevel::Window(Relief::Raised);
}

void EditPanel::DrawHeader() {
    const float s = UiKit::Scale();
    {
        ui::FaceScope face(UiFonts::Current().Strong);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Edit");
    }
    ImGui::SameLine(118 * s);
    {
        ui::DisabledScope off(!CanUndo);
        if (panel::SmallButton("edit", "Undo") && CanUndo) Raise(Undo);
    }
    ImGui::SameLine();
    {
        ui::DisabledScope off(!CanRedo);
        if (panel::SmallButton("edit", "Redo") && CanRedo) Raise(Redo);
    }
    ImGui::SameLine();
    if (panel::SmallButton("edit", "Reset")) Raise(Reset);
    UiKit::Separator();
}

void EditPanel::DrawFooter() {
    const float s = UiKit::Scale();
    ImGui::Dummy(ImVec2(0, 8 * s));
    UiKit::Separator();
    bool original = ShowOriginal;
    if (panel::SunkenCheckbox("edit", "Show without the colour changes", &original)) {
        ShowOriginal = original;
        Raise(ShowOriginalChanged);
    }
    ImGui::Dummy(ImVec2(0, 2 * s));
    if (panel::Button("edit", Busy ? "Working..." : "Save as...") && !Busy) Raise(SaveAs);
    ImGui::SameLine();
    const bool discard = HasChanges;
    if (panel::Button("edit", discard ? "Discard and close" : "Close") && Close) Close(discard);
}

// [SECTION] Adjustment rows

void EditPanel::SliderRow(const char* label, float width) {
    const float s = UiKit::Scale();
    // The slider starts at 96 s, or just after a label that the interface face draws wider than
    // that ("Temperature" in the monospaced face), giving up that much of its width so its right
    // edge stays where the other rows end.
    const float after = ImGui::GetStyle().WindowPadding.x + ImGui::CalcTextSize(label).x + 4 * s;
    const float column = std::max(kLabelColumn * s, after);
    panel::RowLabel(label, column);
    ImGui::SetNextItemWidth(std::max(1.0f, width * s - (column - kLabelColumn * s)));
}

void EditPanel::Slider(const char* id, const char* label, float value, float min, float max,
                       const char* format, float reset,
                       ::lumora::Adjustments (*set)(const ::lumora::Adjustments&, float)) {
    SliderRow(label, kSliderWidth);
    const std::string itemId = std::string("##") + id;
    float v = value;
    // AlwaysClamp: a Ctrl+click entry outside the range is held within it.
    const bool changed =
        ImGui::SliderFloat(itemId.c_str(), &v, min, max, format, ImGuiSliderFlags_AlwaysClamp);
    const bool resetClick = ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
    const bool finished = ImGui::IsItemDeactivatedAfterEdit();
    UiKit::Record(std::string("edit.") + id);
    if (resetClick) {
        SetAdjustments(set(Adjustments, reset));
        Raise(Changed);
        Raise(Committed);
        return;
    }
    if (changed) {
        SetAdjustments(set(Adjustments, v));
        Raise(Changed);
    }
    if (finished) Raise(Committed);
}

void EditPanel::IntSlider(const char* id, const char* label, int32_t value, int32_t min,
                          int32_t max, int32_t reset,
                          ::lumora::Adjustments (*set)(const ::lumora::Adjustments&, int32_t)) {
    SliderRow(label, kSliderWidth);
    const std::string itemId = std::string("##") + id;
    int v = value;
    const bool changed =
        ImGui::SliderInt(itemId.c_str(), &v, min, max, "%d", ImGuiSliderFlags_AlwaysClamp);
    const bool resetClick = ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
    const bool finished = ImGui::IsItemDeactivatedAfterEdit();
    UiKit::Record(std::string("edit.") + id);
    if (resetClick) {
        SetAdjustments(set(Adjustments, reset));
        Raise(Changed);
        Raise(Committed);
        return;
    }
    if (changed) {
        SetAdjustments(set(Adjustments, v));
        Raise(Changed);
    }
    if (finished) Raise(Committed);
}

void EditPanel::Switch(const char* label, bool ::lumora::Adjustments::*member) {
    bool value = Adjustments.*member;
    if (!panel::SunkenCheckbox("edit", label, &value)) return;
    ::lumora::Adjustments next = Adjustments;
    next.*member = value;
    SetAdjustments(next);
    Raise(Changed);
    Raise(Committed);
}

// [SECTION] Light, Color and Detail tabs

using Adj = ::lumora::Adjustments;

void EditPanel::DrawLight() {
    const Adj& a = Adjustments;
    Slider("exposure", "Exposure", a.Exposure, -4, 4, "%.2f EV", 0, [](const Adj& x, float v) {
        Adj n = x;
        n.Exposure = v;
        return n;
    });
    Slider("contrast", "Contrast", Adjustments.Contrast, -100, 100, "%.0f", 0,
           [](const Adj& x, float v) {
               Adj n = x;
               n.Contrast = v;
               return n;
           });
    Slider("gamma", "Midtones", Adjustments.Gamma, 0.2f, 5, "%.2f", 1, [](const Adj& x, float v) {
        Adj n = x;
        n.Gamma = v;
        return n;
    });
    IntSlider("black", "Black point", Adjustments.BlackPoint, 0, 254, 0, &WithBlackPoint);
    IntSlider("white", "White point", Adjustments.WhitePoint, 1, 255, 255, &WithWhitePoint);
    ImGui::Dummy(ImVec2(0, 4 * UiKit::Scale()));
    if (panel::Button("edit", "Auto levels")) Raise(AutoLevels);
    panel::Note("Stretches the range; no colour shift.");
}

void EditPanel::DrawColor() {
    Slider("saturation", "Saturation", Adjustments.Saturation, -100, 100, "%.0f", 0,
           [](const Adj& x, float v) {
               Adj n = x;
               n.Saturation = v;
               return n;
           });
    Slider("temperature", "Temperature", Adjustments.Temperature, -100, 100, "%.0f", 0,
           [](const Adj& x, float v) {
               Adj n = x;
               n.Temperature = v;
               return n;
           });
    Slider("tint", "Tint", Adjustments.Tint, -100, 100, "%.0f", 0, [](const Adj& x, float v) {
        Adj n = x;
        n.Tint = v;
        return n;
    });
    Slider("hue", "Hue", Adjustments.Hue, -180, 180, "%.0f deg", 0, [](const Adj& x, float v) {
        Adj n = x;
        n.Hue = v;
        return n;
    });
    ImGui::Dummy(ImVec2(0, 4 * UiKit::Scale()));
    Switch("Grayscale", &Adj::Grayscale);
    Switch("Invert colours", &Adj::Invert);
}

void EditPanel::DrawDetail() {
    Slider("sharpen", "Sharpen", Adjustments.Sharpen, 0, 300, "%.0f%%", 0,
           [](const Adj& x, float v) {
               Adj n = x;
               n.Sharpen = v;
               return n;
           });
    Slider("sharpenradius", "Radius", Adjustments.SharpenRadius, 0.3f, 10, "%.1f px", 1,
           [](const Adj& x, float v) {
               Adj n = x;
               n.SharpenRadius = v;
               return n;
           });
    Slider("blur", "Blur", Adjustments.Blur, 0, 50, "%.1f px", 0, [](const Adj& x, float v) {
        Adj n = x;
        n.Blur = v;
        return n;
    });
    ImGui::Dummy(ImVec2(0, 4 * UiKit::Scale()));
    panel::Note("Radii: pixels of the full-size picture.");
}

}  // namespace lumora

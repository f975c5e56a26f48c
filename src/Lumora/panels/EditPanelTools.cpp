// The edit panel's Shape and Texture tabs: the buttons that add geometry and texture steps, the
// resize and canvas fields, the channel rearrangement and the power-of-two sizes.
#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>

#include "edit/TextureOps.h"
#include "panels/EditPanel.h"
#include "panels/PanelControls.h"
#include "ui/Palette.h"
#include "ui/Scopes.h"
#include "ui/UiKit.h"

namespace lumora {

namespace {

const std::array<std::string, 6> kAspectNames{"Free", "Original", "1:1", "4:3", "3:2", "16:9"};
const std::array<std::string, 3> kFillNames{"Clear", "Black", "White"};
// In ChannelSource order (values 0..6).
const std::array<std::string, 7> kSourceNames{"R", "G", "B", "A", "Luma", "0", "1"};
const std::array<std::string, 7> kNoDetails{};

void Gap() {
    ImGui::Dummy(ImVec2(0, 4 * UiKit::Scale()));
}

// A grey word after a control on the same line, level with the control's text.
void NoteOnLine(std::string_view text) {
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    panel::Note(text);
}

}  // namespace

// [SECTION] Shape tab

void EditPanel::DrawShape() {
    panel::Heading("Turn and flip");
    if (panel::Button("edit", "Left")) Step(StepKind::RotateLeft);
    ImGui::SameLine();
    if (panel::Button("edit", "Right")) Step(StepKind::RotateRight);
    ImGui::SameLine();
    if (panel::Button("edit", "180")) Step(StepKind::Rotate180);
    ImGui::SameLine();
    if (panel::Button("edit", "Flip H")) Step(StepKind::FlipHorizontal);
    ImGui::SameLine();
    if (panel::Button("edit", "Flip V")) Step(StepKind::FlipVertical);

    Gap();
    panel::Heading("Straighten");
    SliderRow("Angle", 138);
    float angle = StraightenAngle;
    if (ImGui::SliderFloat("##straighten", &angle, -45, 45, "%.1f deg",
                           ImGuiSliderFlags_AlwaysClamp)) {
        StraightenAngle = angle;
    }
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right))
        StraightenAngle = 0;
    UiKit::Record("edit.straighten");
    ImGui::SameLine();
    if (panel::SmallButton("edit", "Apply")) {
        if (const auto step = StraightenStep(StraightenAngle)) {
            StraightenAngle = 0;
            Step(*step);
        }
    }

    Gap();
    panel::Heading("Crop");
    const int32_t aspect =
        UiKit::Segmented("aspect", kAspectNames, Aspect, std::nullopt, true, "edit.aspect");
    if (aspect != Aspect) {
        Aspect = aspect;
        Raise(AspectChanged);
    }
    if (CropActive) {
        if (panel::Button("edit", "Apply crop")) Raise(ApplyCrop);
        ImGui::SameLine();
        if (panel::Button("edit", "Cancel")) Raise(CancelCrop);
        panel::Note("Enter applies, Esc cancels.");
    } else {
        if (panel::Button("edit", "Crop...")) Raise(StartCrop);
        NoteOnLine("drag on the picture");
    }

    Gap();
    // A new picture size (a step applied, another picture) fills both size rows again.
    if (PictureWidth != seededWidth_ || PictureHeight != seededHeight_) {
        seededWidth_ = PictureWidth;
        seededHeight_ = PictureHeight;
        ResizeWidth = CanvasWidth = PictureWidth;
        ResizeHeight = CanvasHeight = PictureHeight;
    }
    DrawResize();
    Gap();
    DrawCanvas();
}

void EditPanel::DrawResize() {
    const float s = UiKit::Scale();
    panel::Heading("Resize");
    const bool keep = KeepShape && PictureWidth > 0 && PictureHeight > 0;
    int32_t w = ResizeWidth;
    if (panel::IntField("edit", "##rw", &w, 76 * s)) {
        const PlannedSize size =
            keep ? KeepShapeFromWidth(w, ResizeHeight, PictureWidth, PictureHeight)
                 : PlannedSize{ClampSide(w), ClampSide(ResizeHeight)};
        ResizeWidth = size.Width;
        ResizeHeight = size.Height;
    }
    ImGui::SameLine();
    ImGui::TextUnformatted("x");
    ImGui::SameLine();
    int32_t h = ResizeHeight;
    if (panel::IntField("edit", "##rh", &h, 76 * s)) {
        const PlannedSize size =
            keep ? KeepShapeFromHeight(ResizeWidth, h, PictureWidth, PictureHeight)
                 : PlannedSize{ClampSide(ResizeWidth), ClampSide(h)};
        ResizeWidth = size.Width;
        ResizeHeight = size.Height;
    }
    ImGui::SameLine();
    if (panel::SmallButton("edit", "Apply##resize")) {
        if (const auto step = ResizeStep(ResizeWidth, ResizeHeight, PictureWidth, PictureHeight))
            Step(*step);
    }
    panel::SunkenCheckbox("edit", "Keep the shape", &KeepShape);
}

void EditPanel::DrawCanvas() {
    const float s = UiKit::Scale();
    panel::Heading("Canvas size (picture stays centred)");
    int32_t w = CanvasWidth;
    if (panel::IntField("edit", "##cw", &w, 76 * s)) CanvasWidth = ClampSide(w);
    ImGui::SameLine();
    ImGui::TextUnformatted("x");
    ImGui::SameLine();
    int32_t h = CanvasHeight;
    if (panel::IntField("edit", "##ch", &h, 76 * s)) CanvasHeight = ClampSide(h);
    Fill = UiKit::Segmented("fill", kFillNames, Fill, std::nullopt, true, "edit.fill");
    ImGui::SameLine();
    if (panel::SmallButton("edit", "Apply##canvas")) {
        if (const auto step =
                CanvasStep(CanvasWidth, CanvasHeight, PictureWidth, PictureHeight, Fill))
            Step(*step);
    }
}

// [SECTION] Texture tab

void EditPanel::DrawTexture() {
    const float s = UiKit::Scale();

    panel::Heading("Normal maps");
    // The panel's width is fixed: a row of buttons that does not fit goes on in the next line
    // instead of running out of the panel (labels are wider in larger fonts).
    if (panel::Button("edit", "Invert green")) Step(StepKind::InvertChannels, 2);
    UiKit::Tip("Converts between DirectX and OpenGL normal maps.");
    panel::SameLineIfFits("Normalize");
    if (panel::Button("edit", "Normalize")) Step(StepKind::NormalizeNormals);
    panel::SameLineIfFits("Rebuild blue");
    if (panel::Button("edit", "Rebuild blue")) Step(StepKind::RebuildNormalZ);

    static constexpr const char* kInvert[] = {"Red##inv", "Green##inv", "Blue##inv", "Alpha##inv"};
    static constexpr const char* kExtract[] = {"Red##ext", "Green##ext", "Blue##ext", "Alpha##ext"};
    Gap();
    panel::Heading("Invert one channel");
    for (int32_t i = 0; i < 4; ++i) {
        if (i > 0) panel::SameLineIfFits(kInvert[i]);
        if (panel::Button("edit", kInvert[i])) Step(StepKind::InvertChannels, 1 << i);
    }
    Gap();
    panel::Heading("Show one channel as gray");
    for (int32_t i = 0; i < 4; ++i) {
        if (i > 0) panel::SameLineIfFits(kExtract[i]);
        if (panel::Button("edit", kExtract[i])) Step(StepKind::ExtractChannel, i);
    }

    Gap();
    DrawSwizzle();

    Gap();
    panel::Heading("Alpha");
    if (panel::Button("edit", "Remove (white)"))
        Step(StepKind::RemoveAlpha, 0, static_cast<int32_t>(0xFFFFFFFFu));
    panel::SameLineIfFits("Remove (black)");
    if (panel::Button("edit", "Remove (black)"))
        Step(StepKind::RemoveAlpha, 0, static_cast<int32_t>(0xFF000000u));
    if (panel::Button("edit", "From brightness")) Step(StepKind::AlphaFromLuminance);
    if (panel::Button("edit", "Premultiply")) Step(StepKind::Premultiply);
    panel::SameLineIfFits("Unpremultiply");
    if (panel::Button("edit", "Unpremultiply")) Step(StepKind::Unpremultiply);

    int32_t pad = PadPixels;
    if (panel::IntField("edit", "##pad", &pad, 70 * s)) PadPixels = std::clamp(pad, 1, 256);
    ImGui::SameLine();
    if (panel::Button("edit", "Pad edges")) Step(StepKind::PadEdges, std::clamp(PadPixels, 1, 256));
    NoteOnLine("pixels");

    Gap();
    DrawPowerOfTwo();

    Gap();
    if (panel::WrappingButton("edit", "Pack channels from several pictures...")) Raise(OpenPack);
    panel::Note("Mips are built when you save as DDS.");
}

void EditPanel::DrawSwizzle() {
    static constexpr const char* kPrefixes[] = {"R=", "G=", "B=", "A="};
    panel::Heading("Rearrange channels");
    for (size_t i = 0; i < Swizzle.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        const std::string id = "sw" + std::to_string(i);
        const int32_t shown = std::clamp(Swizzle[i], 0, 6);
        const int32_t chosen =
            UiKit::Choice(id, kPrefixes[i], kSourceNames, shown, kNoDetails, "edit.swizzle");
        // Each field under its own name as well: the four share "edit.swizzle". While its list
        // is open the last item is the list's, and the field keeps last frame's rectangle.
        if (!ImGui::IsPopupOpen((id + "-choice").c_str())) UiKit::Record("edit." + id);
        if (chosen != shown) Swizzle[i] = std::clamp(chosen, 0, 6);
    }
    if (panel::Button("edit", "Apply##swizzle")) Step(StepKind::Swizzle, SwizzleCode(Swizzle));
    ImGui::SameLine();
    if (panel::SmallButton("edit", "Swap R and B")) Swizzle = {2, 1, 0, 3};
    ImGui::SameLine();
    if (panel::SmallButton("edit", "Reset##sw")) Swizzle = {0, 1, 2, 3};
}

void EditPanel::DrawPowerOfTwo() {
    panel::Heading("Power-of-two size");
    // Without a picture there is nothing to round.
    if (PictureWidth <= 0 || PictureHeight <= 0) return;
    static constexpr struct {
        const char* Label;
        PowerOfTwoRounding Rounding;
    } kButtons[] = {{"Nearest##pow2", PowerOfTwoRounding::Nearest},
                    {"Down##pow2", PowerOfTwoRounding::Down},
                    {"Up##pow2", PowerOfTwoRounding::Up}};
    std::optional<PlannedSize> hovered;
    for (size_t i = 0; i < std::size(kButtons); ++i) {
        if (i > 0) ImGui::SameLine();
        const PlannedSize size = PowerOfTwoSize(PictureWidth, PictureHeight, kButtons[i].Rounding);
        const bool clicked = panel::Button("edit", kButtons[i].Label);
        if (ImGui::IsItemHovered()) hovered = size;
        if (clicked) {
            if (const auto step = ResizeStep(size.Width, size.Height, PictureWidth, PictureHeight))
                Step(*step);
        }
    }
    panel::Note(PowerOfTwoLine(PictureWidth, PictureHeight, hovered));
}

}  // namespace lumora

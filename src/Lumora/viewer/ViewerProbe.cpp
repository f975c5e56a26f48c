// The probe bar along the bottom: the stored pixel under the pointer, in the full-size
// picture's coordinates, and a click that copies its colour.
#include <imgui.h>

#include <cmath>
#include <cstdio>

#include "common/NumberText.h"
#include "files/ClipboardOps.h"
#include "ui/Bevel.h"
#include "ui/Palette.h"
#include "ui/UiKit.h"
#include "viewer/DrawReplay.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerLook.h"
#include "viewer/ViewerWindow.h"

namespace lumora {

namespace {

float Rnd(float v) {
    return std::nearbyint(v);
}

double Fraction(double v) {
    return v - std::floor(v);
}

// A column (or row) of `size` for a fraction in [0, 1): truncated, never past the last one.
int32_t Cell(double fraction, int32_t size) {
    const double at = std::trunc(fraction * size);
    return static_cast<int32_t>(std::min<double>(at, size - 1));
}

}  // namespace

float ViewerLook::ProbeHeight() const {
    if (!ProbeShown) return 0.0f;
    return Rnd(Rnd(22.0f * Window.Scale) + 4.0f * Window.Scale);
}

ViewerLook::ProbeSample ViewerLook::ProbeAt(PointF point) const {
    ProbeSample sample;
    const DecodedImagePtr picture = Window.CurrentImage;
    // In grid mode no picture is drawn, so there is nothing under the pointer to read.
    if (!picture || Window.Files->GridShown || picture->Width() <= 0 || picture->Height() <= 0)
        return sample;
    // Layout of a copy: asking where the picture lies must not move the view.
    ViewState view = Window.View;
    const RectF r = view.Layout(Window.Viewport(), Window.ImageSize());
    if (!(r.Width > 0) || !(r.Height > 0)) return sample;
    double u = (double(point.X) - r.X) / r.Width;
    double v = (double(point.Y) - Window.BarHeight() - r.Y) / r.Height;
    if (TilePreview) {
        // The 3 x 3 area spans u in [-1, 2). 3t + offset is u + 1 + offset; written so, a
        // corner of the centre tile stays exactly on a whole number instead of a hair below.
        if (u < -1.0 || u >= 2.0 || v < -1.0 || v >= 2.0) return sample;
        const double offset = TileShift ? 0.5 : 0.0;
        u = Fraction(u + 1.0 + offset);
        v = Fraction(v + 1.0 + offset);
    }
    if (!(u >= 0.0 && u < 1.0 && v >= 0.0 && v < 1.0)) return sample;
    // The pixels read are the decoded ones (perhaps a reduced preview); the position reported
    // is the full-size picture's.
    const int32_t column = Cell(u, picture->Width());
    const int32_t row = Cell(v, picture->Height());
    const size_t at = (size_t(row) * size_t(picture->Width()) + size_t(column)) * 4;
    const PixelBytes& pixels = picture->Pixels();
    if (at + 4 > pixels.size()) return sample;
    sample.Found = true;
    sample.X = Cell(u, std::max(1, picture->SourceWidth()));
    sample.Y = Cell(v, std::max(1, picture->SourceHeight()));
    sample.R = pixels[at];
    sample.G = pixels[at + 1];
    sample.B = pixels[at + 2];
    sample.A = pixels[at + 3];
    return sample;
}

std::string ViewerLook::HexOf(const ProbeSample& s) {
    char buf[16];
    if (s.A == 255)
        std::snprintf(buf, sizeof buf, "#%02X%02X%02X", s.R, s.G, s.B);
    else
        std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", s.R, s.G, s.B, s.A);
    return buf;
}

std::string ViewerLook::ProbeText(const ProbeSample& s) {
    auto unit = [](uint8_t v) { return NumberText::Fixed(v / 255.0, 3); };
    return "x " + std::to_string(s.X) + "  y " + std::to_string(s.Y) + "    R " +
           std::to_string(s.R) + "  G " + std::to_string(s.G) + "  B " + std::to_string(s.B) +
           "  A " + std::to_string(s.A) + "    " + HexOf(s) + "    (" + unit(s.R) + ", " +
           unit(s.G) + ", " + unit(s.B) + ", " + unit(s.A) + ")";
}

void ViewerLook::DrawProbeBar() {
    if (!ProbeShown) return;
    const float s = UiKit::Scale();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float height = ProbeHeight();
    const float row = Rnd(22 * s) - 4 * s;
    ImGui::SetNextWindowPos(ImVec2(0, display.y - height));
    ImGui::SetNextWindowSize(ImVec2(display.x, height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8 * s, 2 * s));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    ImGui::Begin("##probe", nullptr, flags);

    const ProbeSample sample = ProbeAt(Window.MousePos);
    if (sample.Found) HeldSample = sample;
    if (!(HeldSample == ProbeLineFor) || ProbeLine.empty()) {
        ProbeLineFor = HeldSample;
        if (HeldSample.Found) {
            ProbeHex = HexOf(HeldSample);
            ProbeLine = ProbeText(HeldSample);
        } else {
            ProbeHex.reset();
            ProbeLine = "Point at the picture to read a pixel. Click here to copy its colour.";
        }
    }
    const std::string& text = ProbeLine;
    ImGui::SetCursorPosY(Rnd(2 * s));
    // The swatch and the line change only with the sample: kept and replayed until then (the
    // line is the bar's only text, and laying it out is most of the bar's cost).
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImU32 ink = ImGui::GetColorU32(Palette::TextBody);
    uint64_t key = DrawReplay::Mix(DrawReplay::kSeed, text.data(), text.size());
    for (const float v : {start.x, start.y, row, s, ImGui::GetFontSize()})
        key = DrawReplay::Mix(key, v);
    key = DrawReplay::Mix(key, ImGui::GetFont());
    key = DrawReplay::Mix(key, ink);
    key = DrawReplay::Mix(key, HeldSample.Found);
    if (!ProbeReplay) ProbeReplay = std::make_shared<DrawReplay>();
    if (ProbeReplay->Replay(list, key)) {
        ImGui::Dummy(ProbeReplay->Size());
    } else {
        ProbeReplay->BeginCapture(list);
        if (HeldSample.Found) {
            const ImVec2 size(14 * s, row);
            list->AddRectFilled(start, ImVec2(start.x + size.x, start.y + size.y),
                                IM_COL32(HeldSample.R, HeldSample.G, HeldSample.B, 255));
            ImGui::Dummy(size);
            ImGui::SameLine(0, 8 * s);
        }
        UiKit::RowText(text, row);
        ProbeReplay->EndCapture(list, key, ImVec2(ImGui::GetItemRectMax().x - start.x, row));
    }
    if (ProbeHex && ImGui::IsWindowHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
        ProbeCopyRequested = true;

    Bevel::Window(Relief::SoftRaised);
    ImGui::End();
    ImGui::PopStyleVar();
}

void ViewerLook::CopyProbeIfAsked() {
    if (!ProbeCopyRequested) return;
    ProbeCopyRequested = false;
    if (!ProbeHex) return;
    const std::string hex = *ProbeHex;
    // The selection is owned by this window on the UI thread, like every other copy.
    bool copied = false;
    try {
        copied = Window.Handle() && ClipboardOps::SetText(win::X11Window(Window.Handle()), hex);
    } catch (const std::exception&) {
        copied = false;
    }
    Window.ShowToast(copied ? "Copied " + hex : "The clipboard is busy.");
    Window.Wake(1);
}

}  // namespace lumora

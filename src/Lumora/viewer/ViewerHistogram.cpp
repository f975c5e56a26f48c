// The histogram panel at the bottom right: counted once per picture on the thread pool, drawn
// from the 4 x 256 counts on a square-root scale.
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "base/Background.h"
#include "common/NumberText.h"
#include "ui/Bevel.h"
#include "ui/Palette.h"
#include "ui/UiKit.h"
#include "viewer/DrawReplay.h"
#include "viewer/HistogramBars.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerInspection.h"
#include "viewer/ViewerLook.h"
#include "viewer/ViewerMessages.h"
#include "viewer/ViewerWindow.h"
#include "viewer/WantedResult.h"

namespace lumora {

void ViewerInspection::ToggleHistogram() {
    HistogramShown = !HistogramShown;
    if (HistogramShown) StartHistogram();
    Window.Wake(1);
}

void ViewerInspection::StartHistogram() {
    const DecodedImagePtr picture = Window.CurrentImage;
    InspectionSlots& slots = *Inspection;
    if (!picture || slots.HistogramSource.load() == picture) return;
    // Wanted first, result cleared second: the order the publishing job relies on.
    slots.HistogramSource.store(picture);
    slots.HistogramResult.store(nullptr);
    ++HistogramJobs;
    const win::HWND handle = Window.Handle();
    Background::Run(
        [shared = Inspection, picture] {
            auto counts =
                std::make_shared<const Histogram>(Histogram::Compute(picture->Pixels().Span()));
            PublishIfWanted(shared->HistogramSource, shared->HistogramResult, picture,
                            std::move(counts), [](const auto& a, const auto& b) { return a == b; });
        },
        // A failed count leaves "Counting..." up; the picture itself is still shown.
        [](const std::string&) {},
        [handle] {
            if (handle) win::PostMessage(handle, viewermsg::Analysis, 0, 0);
        });
}

void ViewerInspection::DrawHistogram() {
    // Without a picture there is nothing to count: the panel would say "Counting..." for good.
    if (!HistogramShown || !Window.CurrentImage) return;
    const float s = UiKit::Scale();
    const float w = 280 * s, h = 120 * s;
    const float x = float(Window.ClientWidth) - w - 8 * s;
    const float y = float(Window.ClientHeight) -
                    (Window.Files->StripHeight() + Window.Look->ProbeHeight()) - h - 8 * s;
    ImGui::SetNextWindowPos(ImVec2(x, y));
    ImGui::SetNextWindowSize(ImVec2(w, h));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                   ImGuiWindowFlags_NoBackground;
    ImGui::Begin("##histogram", nullptr, flags);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 min = ImGui::GetWindowPos();
    const ImVec2 max(min.x + w, min.y + h);
    const std::shared_ptr<const Histogram> shown =
        Inspection->HistogramSource.load() == Window.CurrentImage
            ? Inspection->HistogramResult.load()
            : nullptr;
    if (!HistogramReplay) HistogramReplay = std::make_shared<DrawReplay>();
    uint64_t key = DrawReplay::Mix(DrawReplay::kSeed, shown.get());
    // The window's actual size too: a window's first frame may still be settling.
    const ImVec2 actual = ImGui::GetWindowSize();
    for (const float v : {min.x, min.y, w, h, actual.x, actual.y, s, ImGui::GetFontSize()})
        key = DrawReplay::Mix(key, v);
    key = DrawReplay::Mix(key, ImGui::GetFont());
    if (HistogramReplay->Replay(list, key)) {
        Bevel::Draw(list, min, max, Relief::SoftSunken);
        ImGui::End();
        return;
    }
    HistogramReplay->BeginCapture(list);
    list->AddRectFilled(min, max, IM_COL32(0, 0, 0, int(std::lround(0.82 * 255))));
    const ImU32 dim = Palette::Packed(Palette::TextDim);

    const std::shared_ptr<const Histogram>& result = shown;
    if (!result) {
        list->AddText(ImVec2(min.x + 8 * s, min.y + 6 * s), dim, "Counting...");
    } else {
        const float x0 = min.x + 4 * s;
        const float step = (w - 8 * s) / 256.0f;
        const float baseline = max.y - 6 * s;
        const float top = min.y + 18 * s;
        const float thickness = std::max(1.0f, step);
        const std::array<uint32_t, 256>* passes[] = {&result->Luma, &result->Red, &result->Green,
                                                     &result->Blue};
        static const ImU32 colours[] = {
            ImGui::ColorConvertFloat4ToU32(ImVec4(0.85f, 0.85f, 0.85f, 0.30f)),
            ImGui::ColorConvertFloat4ToU32(ImVec4(1.0f, 0.25f, 0.25f, 0.55f)),
            ImGui::ColorConvertFloat4ToU32(ImVec4(0.25f, 1.0f, 0.3f, 0.5f)),
            ImGui::ColorConvertFloat4ToU32(ImVec4(0.35f, 0.5f, 1.0f, 0.55f))};
        if (BarsFor != result) {
            // Square-root scale against the peak; a bin above the peak (an end bin) is full.
            const double peak = std::sqrt(double(std::max(1, result->Peak)));
            Bars.assign(4 * 256, 0.0f);
            for (int p = 0; p < 4; ++p)
                for (int i = 0; i < 256; ++i)
                    if (const uint32_t count = (*passes[p])[i])
                        Bars[p * 256 + i] = float(std::min(1.0, std::sqrt(double(count)) / peak));
            BarsFor = result;
        }
        // Untextured rectangles straight into the vertex buffer: a thousand stroked lines cost
        // several times the rest of the interface pass.
        const ImVec2 white = ImGui::GetFontTexUvWhitePixel();
        const std::vector<HistogramRect> rects =
            HistogramRects(Bars, 256, x0, step, thickness, baseline, baseline - top);
        const int n = static_cast<int>(rects.size());
        list->PrimReserve(n * 6, n * 4);
        for (const HistogramRect& r : rects)
            list->PrimRectUV(ImVec2(r.Left, r.Top), ImVec2(r.Right, r.Bottom), white, white,
                             colours[r.Pass]);
        const std::string label = "Histogram  " + NumberText::Grouped(result->Total) + " pixels";
        list->AddText(ImVec2(min.x + 8 * s, min.y + 3 * s), dim, label.c_str());
    }
    HistogramReplay->EndCapture(list, key, ImVec2(w, h));
    Bevel::Draw(list, min, max, Relief::SoftSunken);
    ImGui::End();
}

}  // namespace lumora

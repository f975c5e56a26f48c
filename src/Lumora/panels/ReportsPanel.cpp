#include "panels/ReportsPanel.h"

#include <imgui.h>

#include <algorithm>

#include "panels/PanelWindow.h"
#include "ui/Bevel.h"
#include "ui/UiKit.h"

namespace lumora {

namespace {

void Literal(const std::string& text) {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

}  // namespace

ReportsPanel::ReportsPanel()
    : Count([] { return 0; }),
      Text([](int32_t) { return std::string(); }),
      Send([](int32_t) {}),
      Discard([](int32_t) {}),
      Close([] {}) {}

void ReportsPanel::Open() {
    IsOpen = true;
    Index = 0;
    Message.clear();
    Busy = false;
}

void ReportsPanel::Draw() {
    if (!IsOpen) return;
    const float s = UiKit::Scale();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float width = PanelSide(std::min(700 * s, display.x - 24 * s));
    const float height = PanelSide(std::min(480 * s, display.y - 80 * s));
    ImGui::SetNextWindowPos(ImVec2(display.x / 2, 50 * s), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
    PanelWindow window("##reports", kPanelFlags, ImVec2(12 * s, 10 * s));

    // Clamped before anything else, also while Dear ImGui skips the window's items: the count
    // may shrink between frames (a discard, another window's send) and only moves the index.
    const int32_t n = std::max(0, Count ? Count() : 0);
    Index = n == 0 ? 0 : std::clamp(Index, 0, n - 1);
    if (!window.Visible()) return;

    Literal(n == 0 ? std::string("Error reports")
                   : "Error report " + std::to_string(Index + 1) + " of " + std::to_string(n));
    UiKit::Separator();

    if (n > 0) {
        WrappedLiteral(kWhatIsSent);
        // The report gives way to what follows it: a failed send's message can wrap to several
        // lines, and the panel has no scroll bar, so a region of fixed height would push the
        // buttons out of the panel.
        const ImGuiStyle& style = ImGui::GetStyle();
        float below = 2 * s + style.ItemSpacing.y + ImGui::GetFrameHeight() + style.ItemSpacing.y;
        if (!Message.empty())
            below += ImGui::CalcTextSize(Message.data(), Message.data() + Message.size(), false,
                                         ImGui::GetContentRegionAvail().x)
                         .y +
                     style.ItemSpacing.y;
        const float room = ImGui::GetContentRegionAvail().y - below;
        const float childHeight =
            PanelSide(std::min(height - 130 * s, std::max(room, ImGui::GetTextLineHeight())));
        // A report longer than the panel scrolls inside this region, never the panel itself.
        const bool shown = ImGui::BeginChild(
            "##reporttext", ImVec2(ImGui::GetContentRegionAvail().x, childHeight), true);
        struct EndChild {
            ~EndChild() { ImGui::EndChild(); }
        } endChild;
        if (shown) WrappedLiteral(Text ? Text(Index) : std::string());
    } else {
        WrappedLiteral(kNoReports);
    }
    if (!Message.empty()) WrappedLiteral(Message);
    ImGui::Dummy(ImVec2(0, 2 * s));

    if (n > 0) {
        // One id for both labels, so the button keeps its state when it turns into "Sending...".
        const bool send =
            UiKit::Pushed(ImGui::Button(Busy ? "Sending...###send" : "Send this report###send"));
        UiKit::Record("reports.send");
        if (send && !Busy && Send) Send(Index);
        ImGui::SameLine();
        const bool discard = UiKit::Pushed(ImGui::Button("Discard it"));
        UiKit::Record("reports.discard");
        if (discard && !Busy && Discard) Discard(Index);
        if (n > 1) {
            ImGui::SameLine();
            const bool next = UiKit::Pushed(ImGui::Button("Next"));
            UiKit::Record("reports.next");
            if (next) Index = (Index + 1) % n;
        }
        ImGui::SameLine();
    }
    const bool close = UiKit::Pushed(ImGui::Button("Close"));
    UiKit::Record("reports.close");
    if (close && Close) Close();

    Bevel::Window(Relief::Raised);
}

}  // namespace lumora

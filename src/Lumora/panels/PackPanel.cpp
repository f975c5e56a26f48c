#include "panels/PackPanel.h"

#include <imgui.h>

#include <algorithm>
#include <string_view>

#include "panels/PanelControls.h"
#include "panels/PanelWindow.h"
#include "ui/Bevel.h"
#include "ui/Palette.h"
#include "ui/Scopes.h"
#include "ui/UiFonts.h"
#include "ui/UiKit.h"
#include "ui/UiMath.h"

namespace lumora {

namespace {

constexpr const char* kSlotNames[] = {"Red", "Green", "Blue", "Alpha"};

// In ChannelSource order (values 0..6).
const std::array<std::string, 7> kSourceLabels{
    "its red", "its green", "its blue", "its alpha", "its brightness", "always 0", "always 1"};
const std::array<std::string, 7> kNoDetails{};

void Preset(std::array<PackPanel::Slot, 4>& slots, const std::array<const char*, 4>& labels,
            const std::array<ChannelSource, 4>& sources) {
    for (size_t i = 0; i < slots.size(); ++i) {
        slots[i].Label = labels[i];
        slots[i].Source = sources[i];
    }
}

}  // namespace

void PackPanel::Open() {
    IsOpen = true;
    Busy = false;
    Message.clear();
    const bool anyFile = std::any_of(Slots.begin(), Slots.end(),
                                     [](const Slot& slot) { return slot.File.has_value(); });
    if (!anyFile) PresetOrm();
}

void PackPanel::PresetOrm() {
    Preset(Slots, {"Occlusion", "Roughness", "Metallic", "unused"},
           {ChannelSource::Red, ChannelSource::Red, ChannelSource::Red, ChannelSource::One});
}

void PackPanel::PresetUnity() {
    Preset(Slots, {"Metallic", "Occlusion", "Detail mask", "Smoothness"},
           {ChannelSource::Red, ChannelSource::Red, ChannelSource::Zero, ChannelSource::Red});
}

bool PackPanel::IsConstant(ChannelSource source) {
    return source == ChannelSource::Zero || source == ChannelSource::One;
}

bool PackPanel::CanBuild() const {
    if (Busy) return false;
    bool anyFile = false;
    for (const Slot& slot : Slots) {
        if (slot.File) {
            anyFile = true;
        } else if (!IsConstant(slot.Source)) {
            return false;
        }
    }
    return anyFile;
}

std::string PackPanel::SlotTitle(int32_t index, const std::string& label) {
    std::string title = kSlotNames[std::clamp(index, 0, 3)];
    if (!label.empty()) title += " (" + label + ")";
    return title;
}

std::string PackPanel::FileText(const std::optional<std::string>& file) {
    if (!file) return "none yet";
    const size_t slash = file->find_last_of('/');
    return slash == std::string::npos ? *file : file->substr(slash + 1);
}

std::string PackPanel::StatusText() const {
    if (!Message.empty()) return Message;
    return CanBuild() ? "Ready." : "Choose a picture for every slot that needs one.";
}

void PackPanel::Draw() {
    if (!IsOpen) return;
    const float s = UiKit::Scale();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float width = PanelSide(std::min(640 * s, display.x - 24 * s));

    ImGui::SetNextWindowPos(ImVec2(display.x / 2, 60 * s), ImGuiCond_Always, ImVec2(0.5f, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Always);
    // End and the padding pop run on every path, also when a callback throws.
    PanelWindow window("##pack", kPanelFlags | ImGuiWindowFlags_AlwaysAutoResize,
                       ImVec2(12 * s, 10 * s));
    if (window.Visible()) DrawContent();
}

void PackPanel::DrawContent() {
    const float s = UiKit::Scale();
    {
        ui::FaceScope face(UiFonts::Current().Strong);
        ImGui::TextUnformatted("Pack channels into one picture");
    }
    UiKit::Separator();
    panel::Wrapped(
        "Each channel of the new picture takes one channel of a picture file. Pictures of other "
        "sizes are resized to the largest.");

    ImGui::Dummy(ImVec2(0, 4 * s));
    for (int32_t i = 0; i < 4; ++i)
        DrawSlot(i);
    ImGui::Dummy(ImVec2(0, 4 * s));

    if (panel::SmallButton("pack", "ORM")) PresetOrm();
    ImGui::SameLine();
    panel::Note("occlusion, roughness, metallic (Unreal, glTF)");
    if (panel::SmallButton("pack", "Unity mask")) PresetUnity();
    ImGui::SameLine();
    panel::Note("metallic, occlusion, detail mask, smoothness");

    UiKit::Separator();
    if (!Message.empty()) {
        panel::Wrapped(Message);
    } else {
        panel::Note(StatusText());
    }

    ImGui::Dummy(ImVec2(0, 4 * s));
    // CanBuild is false while busy: a second click cannot start a second pack.
    if (panel::Button("pack", Busy ? "Working..." : "Pack and save as...") && CanBuild() &&
        OnBuild) {
        OnBuild();
    }
    ImGui::SameLine();
    if (panel::Button("pack", "Cancel") && OnCancel) OnCancel();

    Bevel::Window(Relief::Raised);
}

void PackPanel::DrawSlot(int32_t index) {
    if (index < 0 || index > 3) return;
    const float s = UiKit::Scale();
    Slot& slot = Slots[static_cast<size_t>(index)];
    ui::IdScope id(index);

    const float rowStart = ImGui::GetCursorPosX();
    UiKit::RowText(SlotTitle(index, slot.Label), ui::Rnd(22 * s));
    ImGui::SameLine(rowStart + 190 * s);
    const auto shown = static_cast<int32_t>(slot.Source);
    const int32_t chosen = UiKit::Choice("src" + std::to_string(index), "", kSourceLabels, shown,
                                         kNoDetails, "pack.source");
    // Each list under its own name too: the four share "pack.source".
    const std::string popup = "src" + std::to_string(index) + "-choice";
    if (!ImGui::IsPopupOpen(popup.c_str())) UiKit::Record("pack.src" + std::to_string(index));
    if (chosen != shown) slot.Source = static_cast<ChannelSource>(std::clamp(chosen, 0, 6));
    if (IsConstant(slot.Source)) return;

    ImGui::SameLine();
    const std::string choose = "File...##" + std::to_string(index);
    if (panel::SmallButton("pack", choose.c_str()) && OnChooseFile) OnChooseFile(index);
    ImGui::SameLine();
    const std::string current = "This one##" + std::to_string(index);
    if (panel::SmallButton("pack", current.c_str()) && OnUseCurrent) OnUseCurrent(index);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    // The name as it stands: "100%s.png" is a file name, not a format.
    const std::string name = UiKit::Fit(FileText(slot.File), 130 * s);
    if (slot.File) {
        ImGui::TextUnformatted(name.c_str());
    } else {
        panel::Note(name);
    }
}

}  // namespace lumora

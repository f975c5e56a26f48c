#include "panels/SettingsPanel.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string_view>

#include "ui/Bevel.h"
#include "ui/Palette.h"
#include "ui/UiKit.h"
#include "ui/UiMath.h"

namespace lumora {

namespace {

constexpr int kEscape = 27;

struct ChoiceRow {
    const char* Label;
    // The change key, which is also the segmented control's id. Not the field's name: the
    // sampling row reports "filter".
    const char* Key;
    std::array<std::string, 4> Labels;
    size_t Count;
    std::span<const std::string_view> Values;
    std::string UserSettings::*Field;
};

const std::array<ChoiceRow, 4>& ChoiceRows() {
    static const std::array<ChoiceRow, 4> rows{{
        {"Open pictures",
         "fit",
         {"Shrink to fit", "Fill the window"},
         2,
         UserSettings::FitValues,
         &UserSettings::Fit},
        {"Sort pictures by",
         "sort",
         {"Name", "Date", "Size", "Type"},
         4,
         UserSettings::SortValues,
         &UserSettings::Sort},
        {"Mouse wheel",
         "wheel",
         {"Zoom", "Browse"},
         2,
         UserSettings::WheelValues,
         &UserSettings::Wheel},
        {"Zoomed in pictures",
         "filter",
         {"Auto", "Sharp", "Smooth"},
         3,
         UserSettings::FilteringValues,
         &UserSettings::Filtering},
    }};
    return rows;
}

struct Switch {
    const char* Label;
    bool UserSettings::*Field;
    const char* Key;
};

// In drawing order; "Reverse" beside the sort row is drawn with that row.
constexpr std::array<Switch, 5> kSwitches{{
    {"Continue at the first picture after the last", &UserSettings::Wrap, "wrap"},
    {"Checkerboard behind transparent pixels", &UserSettings::Checkerboard, "checkerboard"},
    {"Show the pixel grid when zoomed far in", &UserSettings::TexelGrid, "grid"},
    {"Hide the bar in full screen", &UserSettings::HideBarInFullscreen, "bar"},
    {"Look for a new version once a week", &UserSettings::AutoUpdate, "autoupdate"},
}};

// The position of `value` in `values`, or 0 when it is not there (the first segment shows).
int32_t IndexOf(std::span<const std::string_view> values, const std::string& value) {
    const auto it = std::find(values.begin(), values.end(), value);
    return it == values.end() ? 0 : static_cast<int32_t>(it - values.begin());
}

}  // namespace

SettingsPanel::SettingsPanel(UserSettings& settings, ChangedFn changed, MakeDefaultFn makeDefault)
    : Settings(settings), Changed(std::move(changed)), MakeDefault(std::move(makeDefault)) {}

bool SettingsPanel::OnKey(int virtualKey) {
    if (!IsOpen || virtualKey != kEscape) return false;
    IsOpen = false;
    return true;
}

void SettingsPanel::Row(const char* label, const std::function<void()>& body) {
    const float s = UiKit::Scale();
    UiKit::RowText(label, ui::Rnd(22 * s), Palette::TextBody);
    ImGui::SameLine(190 * s);
    body();
}

void SettingsPanel::Draw() {
    if (!IsOpen) return;
    const float s = UiKit::Scale();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // A display narrower than the padding still gets a window Dear ImGui accepts.
    const float width = std::max(1.0f, std::min(500 * s, display.x - 24 * s));

    ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12 * s, 10 * s));
    // End and the padding pop run on every path, also when a callback throws.
    struct Scope {
        bool Visible;
        Scope()
            : Visible(ImGui::Begin("##settings", nullptr,
                                   ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                       ImGuiWindowFlags_NoCollapse |
                                       ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings)) {}
        ~Scope() {
            ImGui::End();
            ImGui::PopStyleVar();
        }
    } scope;
    if (scope.Visible) DrawContent(width);
}

void SettingsPanel::DrawContent(float width) {
    const float s = UiKit::Scale();
    ImGui::TextUnformatted("Settings");
    UiKit::Separator();

    auto sunkenCheckbox = [this](const char* label, bool UserSettings::*field, const char* key) {
        const UiKit::FrameBox frame = UiKit::NextFrame(ImGui::GetFrameHeight());
        bool value = Settings.*field;
        const bool toggled = ImGui::Checkbox(label, &value);
        Bevel::Draw(frame.DrawList, frame.Min, frame.Max, Relief::Sunken);
        if (toggled) {
            Settings.*field = value;
            Changed(key);
        }
    };

    for (const ChoiceRow& row : ChoiceRows()) {
        Row(row.Label, [&] {
            const std::span<const std::string> labels(row.Labels.data(), row.Count);
            std::string& field = Settings.*row.Field;
            const int32_t shown = IndexOf(row.Values, field);
            const int32_t chosen = UiKit::Segmented(row.Key, labels, shown, std::nullopt, true, {});
            if (chosen != shown && chosen >= 0 && static_cast<size_t>(chosen) < row.Values.size()) {
                field = std::string(row.Values[static_cast<size_t>(chosen)]);
                Changed(row.Key);
            }
            if (row.Field == &UserSettings::Sort) {
                ImGui::SameLine(0, 8 * s);
                sunkenCheckbox("Reverse", &UserSettings::SortDescending, "sort");
            }
        });
    }

    for (const Switch& item : kSwitches)
        sunkenCheckbox(item.Label, item.Field, item.Key);

    UiKit::Separator();
    ImGui::TextDisabled("%s", "Everything else: press Ctrl+K and type what you want to do.");

    ImGui::Dummy(ImVec2(0, 2 * s));
    if (UiKit::Pushed(ImGui::Button("Make Lumora my image viewer..."))) {
        IsOpen = false;
        if (MakeDefault) MakeDefault();
    }
    ImGui::SameLine(width - 24 * s - ImGui::CalcTextSize("Close").x - 16 * s);
    if (UiKit::Pushed(ImGui::Button("Close"))) IsOpen = false;

    // A left click anywhere else closes the panel. Not in the frame it appears: the click that
    // opened it (a toolbar button, say) is still this frame's click.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsWindowAppearing() &&
        !ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows |
                                ImGuiHoveredFlags_AllowWhenBlockedByPopup |
                                ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
        IsOpen = false;
    }

    Bevel::Window(Relief::Raised);
}

}  // namespace lumora

// Index: [SECTION] Table, [SECTION] Rules, [SECTION] Keyboard, [SECTION] Titles,
// [SECTION] Popup and entries.
#include "panels/MenuBar.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "browse/FoldCase.h"
#include "ui/Bevel.h"
#include "ui/Palette.h"
#include "ui/Scopes.h"
#include "ui/UiFonts.h"
#include "ui/UiKit.h"
#include "ui/UiMath.h"
#include "ui/VirtualKeys.h"

namespace lumora {

using ui::Rnd;

namespace {

const ImVec4 kHighlight = Palette::FaceHover;  // RGB 34, 40, 49

bool MouseMoved() {
    const ImVec2 d = ImGui::GetIO().MouseDelta;
    return d.x != 0.0f || d.y != 0.0f;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Pops what the popup pushed on every path: Dear ImGui aborts on an unbalanced style stack.
class StyleVars {
public:
    void Push(ImGuiStyleVar var, ImVec2 value) {
        ImGui::PushStyleVar(var, value);
        ++count_;
    }
    void Push(ImGuiStyleVar var, float value) {
        ImGui::PushStyleVar(var, value);
        ++count_;
    }
    ~StyleVars() { ImGui::PopStyleVar(count_); }

private:
    int count_ = 0;
};

class PopupEnd {
public:
    ~PopupEnd() { ImGui::EndPopup(); }
};

}  // namespace

// [SECTION] Table

const std::vector<MenuBar::Menu>& MenuBar::Menus() {
    static const std::vector<Menu> menus = {
        {"File",
         {"open", "open-new-window", "new-window", "-", "save-as", "convert-batch", "-", "rename",
          "delete", "reveal", "open-with", "-", "close"}},
        {"Edit", {"undo", "copy-image", "copy-path", "paste", "-", "settings"}},
        {"View", {"fit",         "actual-size",   "zoom-in",      "zoom-out",      "-",
                  "grid",        "filmstrip",     "next",         "previous",      "-",
                  "channel-red", "channel-green", "channel-blue", "channel-alpha", "channel-luma",
                  "tile",        "tile-shift",    "exposure-up",  "exposure-down", "probe",
                  "-",           "fullscreen",    "hide-bar"}},
        {"Image",
         {"edit", "tool-crop", "tool-light", "tool-color", "tool-detail", "tool-shape", "-",
          "tool-texture", "pack-channels", "pin", "-", "info", "histogram"}},
        {"Help",
         {"command-box", "key-list", "-", "check-updates", "error-reports", "make-default", "-",
          "about"}},
    };
    return menus;
}

const std::array<std::string_view, 2>& MenuBar::WindowCommands() {
    static constexpr std::array<std::string_view, 2> ids = {"new-window", "open-new-window"};
    return ids;
}

MenuBar::MenuBar(const CommandRegistry& registry, RunCallback run)
    : registry_(registry), run_(std::move(run)) {}

// [SECTION] Rules

std::vector<MenuBar::Entry> MenuBar::Resolve(const std::vector<std::string>& ids,
                                             const Finder& find) {
    std::vector<Entry> out;
    for (const std::string& id : ids) {
        if (id == "-") {
            if (!out.empty() && out.back()) out.push_back(nullptr);
            continue;
        }
        if (Entry command = find ? find(id) : nullptr) out.push_back(std::move(command));
    }
    if (!out.empty() && !out.back()) out.pop_back();
    return out;
}

int32_t MenuBar::NextEnabled(const std::vector<Entry>& entries, int32_t from, int32_t direction) {
    const int64_t n = static_cast<int64_t>(entries.size());
    if (n == 0) return -1;
    const int64_t step = direction < 0 ? -1 : 1;
    // A start outside the list (nothing highlighted, or a list that shrank since) begins just
    // outside the end the search comes from.
    int64_t at = from;
    if (from < 0 || from >= n) at = step > 0 ? -1 : n;
    for (int64_t tried = 0; tried < n; ++tried) {
        at = ((at + step) % n + n) % n;
        const Entry& e = entries[static_cast<size_t>(at)];
        if (e && e->IsEnabled()) return static_cast<int32_t>(at);
    }
    return -1;
}

std::string MenuBar::PopupId(int32_t menu) {
    const auto& menus = Menus();
    const int32_t i = std::clamp(menu, 0, static_cast<int32_t>(menus.size()) - 1);
    return "##menu-" + menus[static_cast<size_t>(i)].Title;
}

std::vector<std::string> MenuBar::Problems(const IsCommand& isCommand,
                                           const std::vector<Menu>* menus) {
    const std::vector<Menu>& table = menus ? *menus : Menus();
    std::vector<std::string> problems;
    std::unordered_set<std::string> seen;  // folded ids, shared by every menu
    for (const Menu& menu : table) {
        if (menu.Ids.empty()) {
            problems.push_back(menu.Title + " is empty");
            continue;
        }
        if (menu.Ids.front() == "-") problems.push_back(menu.Title + " starts with a line");
        if (menu.Ids.back() == "-") problems.push_back(menu.Title + " ends with a line");
        for (size_t i = 0; i < menu.Ids.size(); ++i) {
            const std::string& id = menu.Ids[i];
            if (id == "-") {
                if (i > 0 && menu.Ids[i - 1] == "-")
                    problems.push_back(menu.Title + " has two lines in a row");
                continue;
            }
            if (!seen.insert(FoldCase(id)).second) problems.push_back(id + " is listed twice");
            const bool optional = std::find(WindowCommands().begin(), WindowCommands().end(), id) !=
                                  WindowCommands().end();
            if (!optional && !(isCommand && isCommand(id)))
                problems.push_back(menu.Title + " lists " + id + ", which is not a command");
        }
    }
    return problems;
}

// [SECTION] Keyboard

void MenuBar::Open(int32_t index) {
    openMenu_ = std::clamp(index, 0, MenuCount - 1);
    highlighted_ = -1;
}

void MenuBar::Close() {
    openMenu_ = -1;
    highlighted_ = -1;
}

std::vector<MenuBar::Entry> MenuBar::ResolveOpen() const {
    if (openMenu_ < 0 || openMenu_ >= MenuCount) return {};
    return Resolve(Menus()[static_cast<size_t>(openMenu_)].Ids,
                   [this](std::string_view id) { return registry_.Find(id); });
}

bool MenuBar::OnKey(int32_t virtualKey) {
    if (openMenu_ < 0) return false;
    switch (virtualKey) {
        case Vk::Shift:
        case Vk::Control:
        case Vk::Menu:
        case Vk::LeftWin:
        case Vk::RightWin:
            return false;
        default:
            break;
    }
    const std::vector<Entry> entries = ResolveOpen();
    switch (virtualKey) {
        case Vk::Return: {
            const int32_t h = highlighted_;
            if (h >= 0 && h < static_cast<int32_t>(entries.size())) {
                // Held by its own reference: the command may change the registry it came from.
                const Entry command = entries[static_cast<size_t>(h)];
                if (command && command->IsEnabled()) {
                    Close();
                    if (run_) run_(*command);
                }
            }
            return true;
        }
        case Vk::Escape:
            Close();
            return true;
        case Vk::Left:
            openMenu_ = (openMenu_ + MenuCount - 1) % MenuCount;
            highlighted_ = -1;
            return true;
        case Vk::Right:
            openMenu_ = (openMenu_ + 1) % MenuCount;
            highlighted_ = -1;
            return true;
        case Vk::Up:
            highlighted_ = NextEnabled(entries, highlighted_, -1);
            return true;
        case Vk::Down:
            highlighted_ = NextEnabled(entries, highlighted_, +1);
            return true;
        default:
            Close();
            return false;
    }
}

// [SECTION] Titles

void MenuBar::DrawTitles(float height) {
    const float s = UiKit::Scale();
    const auto& menus = Menus();
    ui::FaceScope face(UiFonts::Current().Sans);
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const float startX = ImGui::GetCursorScreenPos().x;
    float right = startX;
    for (int32_t i = 0; i < MenuCount; ++i) {
        const std::string& title = menus[static_cast<size_t>(i)].Title;
        const float textWidth = ImGui::CalcTextSize(title.c_str()).x;
        const float w = Rnd(textWidth + 14 * s);
        if (i > 0) ImGui::SameLine(0, 0);
        const bool clicked = ImGui::InvisibleButton(
            ("##menu-" + title).c_str(), ImVec2(std::max(w, 1.0f), std::max(height, 1.0f)));
        // Hovered also while the open popup blocks the rest of the window: that is how sliding
        // along the bar reaches the other titles.
        const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup);
        UiKit::Record("menu." + Lower(title));
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        titleMin_[static_cast<size_t>(i)] = min;
        titleMax_[static_cast<size_t>(i)] = max;
        right = max.x;

        if (clicked) {
            openMenu_ = openMenu_ == i ? -1 : i;
            highlighted_ = -1;
        } else if (openMenu_ >= 0 && openMenu_ != i && hovered && MouseMoved()) {
            openMenu_ = i;
            highlighted_ = -1;
        }

        const bool open = openMenu_ == i;
        float shift = 0;
        if (open) {
            drawList->AddRectFilled(min, max, Palette::Packed(Palette::Black));
            Bevel::Draw(drawList, min, max, Relief::SoftSunken);
            shift = Bevel::Line();
        } else if (hovered) {
            drawList->AddRectFilled(min, max, Palette::Packed(kHighlight));
            Bevel::Draw(drawList, min, max, Relief::SoftRaised);
        }
        const float lineHeight = ImGui::GetTextLineHeight();
        const ImVec2 at(min.x + Rnd(7 * s) + shift,
                        min.y + Rnd((max.y - min.y - lineHeight) / 2) + shift);
        const ImVec4& colour = open || hovered ? Palette::TextBright : Palette::TextBody;
        drawList->AddText(at, Palette::Packed(colour), title.data(), title.data() + title.size());
    }
    titlesWidth_ = right - startX;
}

// [SECTION] Popup and entries

void MenuBar::DrawPopup(bool allowed) {
    if (!allowed) Close();

    // A popup Dear ImGui closed by itself (a click elsewhere) closes its menu.
    if (shownPopup_ >= 0 && !ImGui::IsPopupOpen(PopupId(shownPopup_).c_str())) {
        if (shownPopup_ == openMenu_) Close();
        shownPopup_ = -1;
    }

    const float s = UiKit::Scale();
    if (openMenu_ >= 0) {
        const std::string id = PopupId(openMenu_);
        // Opening another menu's popup at the same level replaces the one shown.
        if (shownPopup_ != openMenu_) ImGui::OpenPopup(id.c_str());
        const std::vector<Entry> entries = ResolveOpen();
        const size_t m = static_cast<size_t>(openMenu_);
        ImGui::SetNextWindowPos(ImVec2(titleMin_[m].x, titleMax_[m].y));
        StyleVars vars;
        vars.Push(ImGuiStyleVar_WindowPadding, ImVec2(Rnd(3 * s), Rnd(3 * s)));
        vars.Push(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
        const int32_t menu = openMenu_;
        if (ImGui::BeginPopup(id.c_str(), ImGuiWindowFlags_NoSavedSettings)) {
            PopupEnd end;
            shownPopup_ = menu;
            DrawEntries(entries);
            Bevel::Window(Relief::Raised);
        } else {
            shownPopup_ = -1;
        }
        return;
    }
    if (shownPopup_ >= 0) {
        // No menu open but its popup still up (Esc, a key, DrawPopup(false)): closed without
        // being drawn again. Dear ImGui's Begin of a popup at zero alpha returns false, so a
        // CloseCurrentPopup inside it never runs; the popup is closed at its level instead.
        ImGuiContext& g = *ImGui::GetCurrentContext();
        const ImGuiID id = ImGui::GetID(PopupId(shownPopup_).c_str());
        for (int level = 0; level < g.OpenPopupStack.Size; ++level) {
            if (g.OpenPopupStack[level].PopupId == id) {
                ImGui::ClosePopupToLevel(level, true);
                break;
            }
        }
        shownPopup_ = -1;
    }
}

void MenuBar::DrawEntries(const std::vector<Entry>& entries) {
    const float s = UiKit::Scale();
    ui::FaceScope face(UiFonts::Current().Sans);
    const float pad = 10 * s;
    const float gap = 28 * s;
    const float rowHeight = Rnd(22 * s);
    float widest = 180 * s;
    for (const Entry& e : entries) {
        if (!e) continue;
        const std::string shortcut = e->Shortcut();
        widest = std::max(widest, pad + pad + ImGui::CalcTextSize(e->Title.c_str()).x + gap +
                                      ImGui::CalcTextSize(shortcut.c_str()).x);
    }
    const float menuWidth = Rnd(widest);
    const float lineHeight = ImGui::GetTextLineHeight();

    // The menu draws its own highlight, so Dear ImGui's hovered and pressed rows stay clear.
    ui::ColourScope hoveredColour(ImGuiCol_HeaderHovered, ImVec4(0, 0, 0, 0));
    ui::ColourScope activeColour(ImGuiCol_HeaderActive, ImVec4(0, 0, 0, 0));
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const int32_t index = static_cast<int32_t>(i);
        if (!entry) {
            ImGui::Dummy(ImVec2(menuWidth, 3 * s));
            const ImVec2 at = ImGui::GetCursorScreenPos();
            Bevel::Etched(drawList, ImVec2(at.x + 4 * s, at.y), menuWidth - 8 * s);
            ImGui::Dummy(ImVec2(menuWidth, 2 * Bevel::Line() + 4 * s));
            continue;
        }
        const bool enabled = entry->IsEnabled();
        bool clicked = false;
        {
            ui::DisabledScope disabled(!enabled);
            clicked = ImGui::Selectable(("##" + entry->Id).c_str(), false, 0,
                                        ImVec2(menuWidth, rowHeight));
            if (ImGui::IsItemHovered() && MouseMoved()) highlighted_ = index;
        }
        UiKit::Record("menu." + entry->Id);
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        const bool lit = enabled && index == highlighted_;
        if (lit) drawList->AddRectFilled(min, max, Palette::Packed(kHighlight));
        const float textY = min.y + Rnd((rowHeight - lineHeight) / 2);
        const ImU32 titleColour = !enabled ? Palette::Packed(Palette::TextDim, 0.75f)
                                  : lit    ? Palette::Packed(Palette::TextBright)
                                           : Palette::Packed(Palette::TextBody);
        drawList->AddText(ImVec2(min.x + pad, textY), titleColour, entry->Title.data(),
                          entry->Title.data() + entry->Title.size());
        const std::string shortcut = entry->Shortcut();
        if (!shortcut.empty()) {
            const float w = ImGui::CalcTextSize(shortcut.c_str()).x;
            drawList->AddText(ImVec2(max.x - pad - w, textY),
                              Palette::Packed(Palette::TextDim, enabled ? 1.0f : 0.75f),
                              shortcut.data(), shortcut.data() + shortcut.size());
        }
        if (clicked && enabled) {
            const Entry chosen = entry;
            Close();
            if (run_) run_(*chosen);
        }
    }
}

}  // namespace lumora

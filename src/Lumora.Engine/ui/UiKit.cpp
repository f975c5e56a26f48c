// The kit's scale, text helpers, tooltips, faces and reliefs. The controls are in
// UiKitControls.cpp, icon drawing in UiKitIcons.cpp.
#include "ui/UiKit.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "ui/Palette.h"
#include "ui/Scopes.h"
#include "ui/UiFonts.h"
#include "ui/UiMath.h"
#include "ui/UiTheme.h"

namespace lumora {

namespace {

float g_scale = 1.0f;
UiKit::Recorder g_recorder;

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // "…"

float TextWidth(std::string_view text) {
    if (text.empty()) return 0.0f;
    return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

// Byte offsets where the code points of `text` start, as Dear ImGui's own text loop steps
// through them (so a cut never splits what it draws as one glyph), and the end.
std::vector<size_t> CodePointStarts(std::string_view text) {
    std::vector<size_t> starts;
    starts.reserve(text.size() + 1);
    const char* end = text.data() + text.size();
    size_t i = 0;
    while (i < text.size()) {
        starts.push_back(i);
        unsigned int c = 0;
        const int n = ImTextCharFromUtf8(&c, text.data() + i, end);
        i += static_cast<size_t>(std::max(n, 1));
    }
    starts.push_back(text.size());
    return starts;
}

// Non-finite widths: NaN has no room at all, +inf room for everything.
float CleanWidth(float width) {
    return std::isnan(width) ? 0.0f : width;
}

}  // namespace

// [SECTION] Scale

void UiKit::SetScale(float scale) {
    g_scale = ui::SanitizeScale(scale);
    Bevel::SetScale(g_scale);
}

float UiKit::Scale() {
    return g_scale;
}

// [SECTION] Text

std::string UiKit::Literal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(c);
        if (c == '%') out.push_back('%');
    }
    return out;
}

std::string UiKit::Fit(std::string_view text, float width) {
    width = CleanWidth(width);
    if (text.empty() || TextWidth(text) <= width) return std::string(text);
    if (width <= TextWidth(kEllipsis)) return std::string();
    const std::vector<size_t> starts = CodePointStarts(text);
    const size_t count = starts.size() - 1;
    auto fits = [&](size_t k) {
        std::string candidate(text.substr(0, starts[k]));
        candidate += kEllipsis;
        return TextWidth(candidate) <= width;
    };
    // The whole text does not fit, so at most count - 1 code points stay; none is the floor
    // (the ellipsis alone fits here).
    size_t lo = 0;
    size_t hi = count - 1;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo + 1) / 2;
        if (fits(mid)) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    std::string out(text.substr(0, starts[lo]));
    out += kEllipsis;
    return out;
}

std::string UiKit::FitStart(std::string_view text, float width) {
    width = CleanWidth(width);
    if (text.empty() || TextWidth(text) <= width) return std::string(text);
    const std::vector<size_t> starts = CodePointStarts(text);
    const size_t count = starts.size() - 1;
    auto withSuffix = [&](size_t k) {
        std::string candidate(kEllipsis);
        candidate += text.substr(starts[count - k]);
        return candidate;
    };
    auto fits = [&](size_t k) { return TextWidth(withSuffix(k)) <= width; };
    if (count < 2 || !fits(1)) return std::string();
    size_t lo = 1;
    size_t hi = count - 1;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo + 1) / 2;
        if (fits(mid)) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return withSuffix(lo);
}

void UiKit::Tip(std::string_view text, std::string_view detail) {
    if (text.empty() || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    const float s = g_scale;
    const float r = 3 * s;
    const ImVec2 itemMin = ImGui::GetItemRectMin();
    const ImVec2 anchor(itemMin.x + 4 * s, itemMin.y + 4 * s);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const float dx = mouse.x - anchor.x;
    const float dy = mouse.y - anchor.y;
    const bool near = dx * dx + dy * dy <= (8 * s) * (8 * s);

    const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
    if (window != nullptr && window->ClipRect.Contains(anchor)) {
        const ImU32 colour =
            near ? Palette::Packed(Palette::TextBright) : Palette::Packed(Palette::TextDim, 0.7f);
        ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(anchor.x - r, anchor.y - r),
                                                      ImVec2(anchor.x + r, anchor.y + r), colour);
    }
    if (!near) return;

    ui::FaceScope face(UiFonts::Current().Sans);
    ImGui::BeginTooltip();
    struct EndTooltip {
        ~EndTooltip() { ImGui::EndTooltip(); }
    } endTooltip;
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 36);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (!detail.empty()) {
        ImGui::SameLine(0, 16 * s);
        ui::ColourScope dim(ImGuiCol_Text, Palette::TextDim);
        ImGui::TextUnformatted(detail.data(), detail.data() + detail.size());
    }
    ImGui::PopTextWrapPos();
    Bevel::Window(Relief::Raised);
}

void UiKit::RowText(std::string_view text, float rowHeight, std::optional<ImVec4> colour) {
    if (!std::isfinite(rowHeight) || rowHeight < 0) rowHeight = 0;
    const float offset = std::max(0.0f, ui::Rnd((rowHeight - ImGui::GetTextLineHeight()) / 2));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    if (!text.empty()) {
        ImGui::GetWindowDrawList()->AddText(ImVec2(p.x, p.y + offset),
                                            ImGui::GetColorU32(colour.value_or(Palette::TextBody)),
                                            text.data(), text.data() + text.size());
    }
    ImGui::Dummy(ImVec2(std::max(1.0f, TextWidth(text)), rowHeight));
}

// [SECTION] Faces and reliefs

ImVec4 UiKit::Face(int32_t state) {
    if (state == 2) return Palette::WindowBack;
    if (state == 1) return Palette::FaceHover;
    return Palette::FaceIdle;
}

int32_t UiKit::FaceOf(bool enabled, bool hovered, bool pressed, bool on) {
    if (!enabled) return 0;
    if (pressed || on) return 2;
    return hovered ? 1 : 0;
}

bool UiKit::Sunken(bool enabled, bool pressed, bool on) {
    return enabled && (pressed || on);
}

bool UiKit::Pressed() {
    return ImGui::IsItemActive() &&
           ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
}

void UiKit::ItemRelief(Relief relief) {
    Bevel::Draw(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                relief);
}

bool UiKit::Pushed(bool clicked) {
    ItemRelief(Pressed() ? Relief::Sunken : Relief::Raised);
    return clicked;
}

UiKit::FrameBox UiKit::NextFrame(float width) {
    FrameBox box;
    box.DrawList = ImGui::GetWindowDrawList();
    box.Min = ImGui::GetCursorScreenPos();
    box.Max = ImVec2(box.Min.x + width, box.Min.y + ImGui::GetFrameHeight());
    return box;
}

void UiKit::Separator() {
    ImGui::Separator();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const float top = ui::Rnd(min.y) + 1;
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(min.x, top),
                                              ImVec2(max.x, top + Bevel::Line()),
                                              ImGui::GetColorU32(Palette::BevelMid));
}

// [SECTION] Recording

void UiKit::SetRecorder(Recorder recorder) {
    g_recorder = std::move(recorder);
}

void UiKit::Record(std::string_view name) {
    if (!g_recorder) return;
    g_recorder(std::string(name), ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void UiKit::ForgetContext(ImGuiContext* context) {
    Bevel::ForgetContext(context);
    UiTheme::ForgetContext(context);
    UiFonts::ForgetContext(context);
}

}  // namespace lumora

// Sections: [SECTION] Input (show, characters, keys, paste, submit) and [SECTION] Drawing (glyph
// and layout caches, the window, the field with its mouse handling, the buttons).
#include "panels/TextPrompt.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/Utf8Text.h"
#include "panels/PanelWindow.h"
#include "panels/Utf16Text.h"
#include "ui/Bevel.h"
#include "ui/Palette.h"
#include "ui/UiKit.h"
#include "ui/VirtualKeys.h"

namespace lumora {

namespace {

// A paste is cut to this many units before it meets the text's own limit, so a clipboard of
// megabytes never reaches the editor whole.
constexpr size_t kPasteUnits = 1024;

bool IsHigh(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}
bool IsControl(uint32_t u) {
    return u < 32 || u == 127;
}

float Rnd(float v) {
    return std::round(v);
}

// The clipboard's text without controls (line breaks and tabs vanish, spaces stay), at most
// kPasteUnits units, never ending in half a pair.
std::u16string PasteUnits(std::string_view clipboard) {
    const std::string valid = ValidUtf8(clipboard);
    std::u16string out;
    size_t i = 0;
    while (i < valid.size()) {
        const uint32_t c = NextCodePoint(valid, i);
        if (IsControl(c)) continue;
        const size_t units = c >= 0x10000 ? 2 : 1;
        if (out.size() + units > kPasteUnits) break;
        if (units == 2) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

}  // namespace

// [SECTION] Input

std::string TextPrompt::Text() const {
    return Utf8FromUtf16(edit_.Text());
}

std::optional<PromptLine> TextPrompt::Status() const {
    if (refusal_) return PromptLine{false, *refusal_};
    return liveLine_;
}

void TextPrompt::Show(PromptRequest request) {
    request_ = std::move(request);
    edit_.SetMaxLength(request_.MaxLength);
    edit_.Set(Utf16FromUtf8(request_.Text));
    if (request_.Selection) edit_.Select(request_.Selection->first, request_.Selection->second);
    refusal_.reset();
    pendingHigh_ = 0;
    layoutValid_ = false;
    drawnWidth_.reset();
    firstVisible_ = 0;
    open_ = true;
    const auto live = request_.LiveLine;
    liveLine_ = live ? std::optional<PromptLine>(live(Text())) : std::nullopt;
}

void TextPrompt::Changed() {
    refusal_.reset();
    // A copy: the callback may show another request, which replaces the one it belongs to.
    const auto live = request_.LiveLine;
    liveLine_ = live ? std::optional<PromptLine>(live(Text())) : std::nullopt;
}

bool TextPrompt::OnChar(uint16_t unit) {
    if (!open_) return false;
    if (IsHigh(unit)) {
        pendingHigh_ = unit;  // one already waiting never got its pair and is dropped
        return true;
    }
    if (IsLow(unit)) {
        const uint16_t high = pendingHigh_;
        pendingHigh_ = 0;
        if (high == 0) return true;  // a lone low surrogate is no character
        edit_.Insert(std::u16string{static_cast<char16_t>(high), static_cast<char16_t>(unit)});
        Changed();
        return true;
    }
    // Anything else ends a pending pair, so a later stray low surrogate cannot complete it into
    // a character that was never typed.
    pendingHigh_ = 0;
    if (IsControl(unit)) return true;
    edit_.Insert(std::u16string(1, static_cast<char16_t>(unit)));
    Changed();
    return true;
}

bool TextPrompt::OnKey(int32_t virtualKey, bool ctrl, bool shift) {
    if (!open_) return false;
    switch (virtualKey) {
        case Vk::Return:
            Submit();
            break;
        case Vk::Escape:
            Close();
            break;
        case Vk::Back:
            edit_.Backspace(ctrl);
            Changed();
            break;
        case Vk::Delete:
            edit_.Delete(ctrl);
            Changed();
            break;
        case Vk::Left:
            edit_.Left(ctrl, shift);
            break;
        case Vk::Right:
            edit_.Right(ctrl, shift);
            break;
        case Vk::Up:
        case Vk::Down:
            edit_.Vertical(KeyLines(), virtualKey == Vk::Up ? -1 : 1, shift);
            break;
        case Vk::Home: {
            const TextEdit::Lines lines = KeyLines();
            const int32_t to =
                ctrl ? 0 : TextEdit::LineStart(lines, edit_.CaretLine(lines), edit_.Length());
            edit_.Select(shift ? edit_.Anchor() : to, to);
            break;
        }
        case Vk::End:
            edit_.End(KeyLines(), shift, ctrl);
            break;
        case 'A':
            if (ctrl) edit_.Select(0, edit_.Length());
            break;
        case 'C':
            if (ctrl && edit_.HasSelection() && SetClipboardText)
                SetClipboardText(Utf8FromUtf16(edit_.SelectedText()));
            break;
        case 'X':
            // The selection goes only once it is safely on the clipboard.
            if (ctrl && edit_.HasSelection() && SetClipboardText &&
                SetClipboardText(Utf8FromUtf16(edit_.SelectedText()))) {
                edit_.DeleteSelection();
                Changed();
            }
            break;
        case 'V':
            if (ctrl) Paste();
            break;
        case Vk::Insert:
            // The other paste key of X11 and terminal users.
            if (shift && !ctrl) Paste();
            break;
        default:
            break;
    }
    return true;
}

void TextPrompt::Paste() {
    if (!GetClipboardText) return;
    const std::optional<std::string> clipboard = GetClipboardText();
    if (!clipboard || clipboard->empty()) return;
    edit_.Insert(PasteUnits(*clipboard));
    Changed();
}

void TextPrompt::Submit() {
    if (!open_) return;
    const std::string text = Text();
    // Copies of the callbacks: either may show another request, replacing the one that holds
    // them while they run.
    const auto check = request_.Check;
    std::optional<std::string> refusal = check ? check(text) : std::nullopt;
    if (refusal) {
        refusal_ = std::move(refusal);
        return;
    }
    refusal_.reset();
    open_ = false;
    const auto accept = request_.Accept;
    if (accept) accept(text);
}

// [SECTION] Drawing

float TextPrompt::Advance(char16_t unit) const {
    // A pair is drawn by Dear ImGui (16-bit ImWchar) as one fallback glyph: the high half
    // counts as that glyph, the low half as nothing.
    if (IsLow(unit)) return 0;
    if (IsHigh(unit)) return fallbackAdvance_;
    const auto it = glyphs_.find(unit);
    return it != glyphs_.end() ? it->second : fallbackAdvance_;
}

void TextPrompt::MeasureText() {
    ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    if (std::fabs(size - fontSize_) > 0.01f) {
        glyphs_.clear();
        fontSize_ = size;
        ++glyphGeneration_;
    }
    const float scale = font->FontSize > 0 ? size / font->FontSize : 1.0f;
    // What Dear ImGui draws for a code point it cannot hold or find: its U+FFFD, else its
    // fallback glyph ("?" with the program's glyph ranges).
    const float fallback = font->GetCharAdvance(static_cast<ImWchar>(0xFFFD)) * scale;
    if (fallback != fallbackAdvance_) {
        fallbackAdvance_ = fallback;
        ++glyphGeneration_;
    }
    bool added = false;
    for (char16_t u : edit_.Text()) {
        if (IsHigh(u) || IsLow(u) || glyphs_.count(u) != 0) continue;
        glyphs_.emplace(u, font->GetCharAdvance(static_cast<ImWchar>(u)) * scale);
        added = true;
    }
    if (added) ++glyphGeneration_;
}

const TextEdit::Lines& TextPrompt::Layout(float width) {
    if (!layoutValid_ || layoutVersion_ != edit_.Version() || layoutWidth_ != width ||
        layoutGlyphs_ != glyphGeneration_) {
        lines_ = TextEdit::Wrap(edit_.Text(), width, [this](char16_t u) { return Advance(u); });
        layoutValid_ = true;
        layoutVersion_ = edit_.Version();
        layoutWidth_ = width;
        layoutGlyphs_ = glyphGeneration_;
    }
    return lines_;
}

TextEdit::Lines TextPrompt::KeyLines() {
    if (!drawnWidth_) return TextEdit::Lines{0};
    return Layout(*drawnWidth_);
}

void TextPrompt::Draw() {
    if (!open_) return;
    const float s = UiKit::Scale();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float asked = std::isfinite(request_.Width) ? request_.Width : 480.0f;
    // A display narrower than the margins still gets a prompt of one pixel, never a negative one.
    const float w = std::max(1.0f, std::min(s * asked, display.x - 24 * s));
    ImGui::SetNextWindowPos(ImVec2(display.x / 2, 90 * s), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(w, 0), ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10 * s, 8 * s));
    ImGui::Begin("##text-prompt", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleVar();
    WindowEnd end;
    // The prompt holds the keyboard, so it must be seen: the window draws it before its panels,
    // and a click on a panel behind it would otherwise bring that panel over it.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());

    const float inner = std::max(1.0f, w - 20 * s);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(request_.Title.c_str());
    ImGui::PopTextWrapPos();
    DrawField(inner);

    const std::optional<PromptLine> status = Status();
    const ImVec4 colour = !status      ? ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled)
                          : status->Ok ? Palette::Green
                                       : Palette::Red;
    const std::string& line = status ? status->Text : request_.Hint;
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(line.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();

    ImGui::Dummy(ImVec2(0, 2 * s));
    DrawButtons(inner);
    Bevel::Window(Relief::Raised);
}

void TextPrompt::DrawField(float width) {
    MeasureText();
    const float s = UiKit::Scale();
    const TextEdit::Measure measure = [this](char16_t u) { return Advance(u); };
    drawnWidth_ = width - 12 * s;
    const TextEdit::Lines lines = Layout(*drawnWidth_);
    const std::u16string& text = edit_.Text();
    const int32_t n = edit_.Length();
    const int32_t count = static_cast<int32_t>(lines.size());
    const int32_t visible = std::max(1, std::min(count, request_.Lines));
    const float lineHeight = ImGui::GetTextLineHeight();
    const float height = visible == 1 ? Rnd(22 * s) : Rnd(8 * s + visible * lineHeight);

    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + width, min.y + height);
    ImGui::InvisibleButton("##field", ImVec2(width, height));
    UiKit::Record("prompt.field");
    const float textLeft = min.x + 6 * s;
    const float textTop = min.y + Rnd((height - visible * lineHeight) / 2);

    // Mouse: a press places the caret (Shift extends, a double click takes the word), a drag
    // extends the selection; the line-end flag keeps a caret at a break inside a word on its
    // own line.
    const bool pressed = ImGui::IsItemActivated();
    if (pressed || (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left))) {
        const ImVec2 mouse = ImGui::GetIO().MousePos;
        // In doubles and clamped before the cast: a pointer far off the field (or a line height
        // of 0) must not overflow the line number.
        double rows = lineHeight > 0 ? std::floor((double{mouse.y} - textTop) / lineHeight) : 0;
        if (!std::isfinite(rows)) rows = 0;
        rows = std::max(-1.0, std::min(rows, static_cast<double>(count)));
        const int32_t line = firstVisible_ + static_cast<int32_t>(rows);
        bool atLineEnd = false;
        const int32_t index =
            TextEdit::HitTest(text, lines, line, mouse.x - textLeft, measure, atLineEnd);
        if (pressed && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            edit_.SelectWord(index);
        } else {
            edit_.MoveTo(index, !pressed || ImGui::GetIO().KeyShift, atLineEnd);
        }
    }

    // Scroll so that the caret's line stays in view.
    const int32_t caretLine = edit_.CaretLine(lines);
    firstVisible_ = std::min(firstVisible_, caretLine);
    if (firstVisible_ + visible <= caretLine) firstVisible_ = caretLine - visible + 1;
    firstVisible_ = std::max(0, std::min(firstVisible_, std::max(0, count - visible)));

    ImDrawList* drawList = ImGui::GetWindowDrawList();
    drawList->AddRectFilled(min, max, ImGui::GetColorU32(Palette::Well));
    Bevel::Draw(drawList, min, max, Relief::Sunken);
    drawList->PushClipRect(ImVec2(min.x + 2 * s, min.y + 2 * s),
                           ImVec2(max.x - 2 * s, max.y - 2 * s), true);
    const ImU32 textColour = ImGui::GetColorU32(Palette::TextBright);
    const ImU32 selectionColour = ImGui::GetColorU32(ImGuiCol_TextSelectedBg);
    const float caretWidth = std::max(1.0f, Rnd(s));
    const auto span = [&](int32_t from, int32_t to) {
        float x = 0;
        for (int32_t i = from; i < to; ++i)
            x += Advance(text[static_cast<size_t>(i)]);
        return x;
    };
    for (int32_t i = firstVisible_; i < std::min(count, firstVisible_ + visible); ++i) {
        const int32_t start = TextEdit::LineStart(lines, i, n);
        const int32_t stop = TextEdit::LineEnd(lines, i, n);
        const float y = textTop + static_cast<float>(i - firstVisible_) * lineHeight;
        const int32_t selFrom = std::max(edit_.SelectionStart(), start);
        const int32_t selTo = std::min(edit_.SelectionEnd(), stop);
        if (selFrom < selTo)
            drawList->AddRectFilled(ImVec2(Rnd(textLeft + span(start, selFrom)), y),
                                    ImVec2(Rnd(textLeft + span(start, selTo)), y + lineHeight),
                                    selectionColour);
        const std::string shown = Utf8FromUtf16(std::u16string_view(text).substr(
            static_cast<size_t>(start), static_cast<size_t>(stop - start)));
        drawList->AddText(ImVec2(textLeft, y), textColour, shown.data(),
                          shown.data() + shown.size());
        if (i == caretLine) {
            const int32_t caret = std::max(start, std::min(edit_.Caret(), stop));
            const float x = Rnd(textLeft + span(start, caret));
            drawList->AddRectFilled(ImVec2(x, y), ImVec2(x + caretWidth, y + lineHeight),
                                    textColour);
        }
    }
    drawList->PopClipRect();
}

void TextPrompt::DrawButtons(float width) {
    const float s = UiKit::Scale();
    const ImGuiStyle& style = ImGui::GetStyle();
    // Copies: a submit run at once may show another request while this one is being drawn.
    const std::string label = request_.AcceptLabel;
    const std::string cancel = "Cancel";
    const float acceptWidth =
        ImGui::CalcTextSize(label.data(), label.data() + label.size()).x + 2 * style.FramePadding.x;
    const float cancelWidth = ImGui::CalcTextSize(cancel.c_str()).x + 2 * style.FramePadding.x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                         std::max(0.0f, width - acceptWidth - cancelWidth - 6 * s));

    const bool accepted =
        UiKit::Pushed(ImGui::Button((label + "##prompt-accept").c_str(), ImVec2(acceptWidth, 0)));
    UiKit::Record("prompt.accept");
    UiKit::Tip(label, "Enter");
    ImGui::SameLine(0, 6 * s);
    const bool cancelled =
        UiKit::Pushed(ImGui::Button((cancel + "##prompt-cancel").c_str(), ImVec2(cancelWidth, 0)));
    UiKit::Record("prompt.cancel");
    UiKit::Tip("Close without changing anything", "Esc");

    if (cancelled) Close();
    if (accepted) {
        std::function<void()> submit = [this] {
            if (open_) Submit();
        };
        if (Defer) {
            Defer(std::move(submit));
        } else {
            submit();
        }
    }
}

}  // namespace lumora

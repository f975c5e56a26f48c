// The viewer window's one modal text field: a small window at the top centre with a title, a
// wrapping text field, a status line and two buttons. A caller fills a PromptRequest and calls
// Show; while open the prompt takes every key and typed unit, edits through a TextEdit, asks the
// request's live line after each edit, and on Enter or the accept button asks its check: a
// refusal is shown in red until the next edit, otherwise the prompt closes and the request's
// Accept receives the text. Esc or Cancel closes without handing anything over.
//
// The window wires three functions: the clipboard pair (text as UTF-8; Ctrl+V and Shift+Insert,
// Ctrl+C and Ctrl+X do nothing without them) and Defer, which runs the accept button's submit
// (after the frame, in the window; at once by default). Only Draw needs a Dear ImGui frame;
// everything else runs without a context. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "commands/PromptRequest.h"
#include "panels/TextEdit.h"

namespace lumora {

class TextPrompt {
public:
    // The clipboard's text, or none when it holds no text.
    std::function<std::optional<std::string>()> GetClipboardText;
    // Puts a text on the clipboard; false when that failed.
    std::function<bool(const std::string&)> SetClipboardText;
    // Runs an action; the prompt must outlive it.
    std::function<void(std::function<void()>)> Defer = [](std::function<void()> action) {
        action();
    };

    bool IsOpen() const { return open_; }
    // The request shown (kept after closing until the next Show).
    const PromptRequest& Request() const { return request_; }
    const TextEdit& Edit() const { return edit_; }
    std::string Text() const;
    // The refusal of the last submit (Ok false) until the next edit, else the live line.
    std::optional<PromptLine> Status() const;
    // The wrapped line shown at the top of the field (it scrolls to keep the caret in view).
    int32_t FirstVisibleLine() const { return firstVisible_; }

    // Opens with the request's text (cut to its MaxLength) and selection, or the caret at the
    // end; asks the live line once.
    void Show(PromptRequest request);
    // Closes without handing anything over (Esc and Cancel do this).
    void Close() { open_ = false; }
    // A typed UTF-16 unit; false when closed. A surrogate pair arrives whole (a high surrogate
    // waits for its low one; any other unit drops it); controls (below 32, 127) are ignored.
    bool OnChar(uint16_t unit);
    // A key (Windows virtual-key code) while open: every key is taken (true). False when closed.
    bool OnKey(int32_t virtualKey, bool ctrl, bool shift);
    // Asks the check: a refusal keeps the prompt open, otherwise it closes and Accept gets the
    // text. Nothing on a closed prompt, so a late deferred submit cannot hand the text twice.
    void Submit();
    // After an edit: clears the refusal and asks the live line again.
    void Changed();
    // Draws the prompt when open, inside the window's Dear ImGui frame.
    void Draw();

private:
    void Paste();
    // The wrapped lines of the current text at the last drawn width: one line before the first
    // frame of a request.
    TextEdit::Lines KeyLines();
    const TextEdit::Lines& Layout(float width);
    float Advance(char16_t unit) const;
    void MeasureText();
    void DrawField(float width);
    void DrawButtons(float width);

    PromptRequest request_;
    TextEdit edit_;
    bool open_ = false;
    std::optional<std::string> refusal_;
    std::optional<PromptLine> liveLine_;
    uint16_t pendingHigh_ = 0;
    int32_t firstVisible_ = 0;

    // Layout cache: valid while the text version, the width and the glyph table are those it
    // was made for.
    TextEdit::Lines lines_{0};
    bool layoutValid_ = false;
    int32_t layoutVersion_ = 0;
    float layoutWidth_ = 0;
    uint64_t layoutGlyphs_ = 0;
    // The wrap width of the last drawn frame; none before the first frame of a request.
    std::optional<float> drawnWidth_;

    // Glyph cache: advances of measured units at fontSize_, and what a unit not measured yet
    // (or a high surrogate) counts as. glyphGeneration_ moves whenever the table changes.
    std::unordered_map<char16_t, float> glyphs_;
    float fontSize_ = 0;
    float fallbackAdvance_ = 0;
    uint64_t glyphGeneration_ = 0;
};

}  // namespace lumora

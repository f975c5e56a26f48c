// The program's own model of one editable text: the text, a caret and a selection anchor, moves
// by character, word and wrapped line, deletion and insertion under a length limit, word wrapping
// to a width and hit testing of a click. It draws nothing and knows no keys (the text prompt maps
// those onto it). Every index is a position between UTF-16 units, 0..length, and the caret and
// the anchor never stand between the two halves of a surrogate pair. UI thread only.
//
// Wrapped lines are a list of line starts: the first is 0 and line i runs from start i to start
// i + 1 (the last line to the text's end); a line broken after a space ends with that space. The
// operations that take lines accept any list (stale, empty or out of range): starts are clamped
// into the text and an empty list counts as one line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lumora {

class TextEdit {
public:
    using Lines = std::vector<int32_t>;
    // The width of one UTF-16 unit.
    using Measure = std::function<float(char16_t)>;

    // [SECTION] State
    const std::u16string& Text() const { return text_; }
    int32_t Length() const { return static_cast<int32_t>(text_.size()); }
    // The most units the text may hold; applies to Set and Insert, not to the text already held.
    int32_t MaxLength() const { return maxLength_; }
    // A limit below 0 counts as 0.
    void SetMaxLength(int32_t maxLength) { maxLength_ = maxLength < 0 ? 0 : maxLength; }
    int32_t Caret() const { return caret_; }
    int32_t Anchor() const { return anchor_; }
    // Moves only when the text changes, never with the selection; layout caches compare it.
    int32_t Version() const { return version_; }
    // The caret stands exactly at the start of a wrapped line and is shown at the end of the
    // line before instead (a break inside a word gives both places the same index).
    bool CaretAtLineEnd() const { return caretAtLineEnd_; }

    bool HasSelection() const { return anchor_ != caret_; }
    int32_t SelectionStart() const { return anchor_ < caret_ ? anchor_ : caret_; }
    int32_t SelectionEnd() const { return anchor_ < caret_ ? caret_ : anchor_; }
    std::u16string SelectedText() const;

    // [SECTION] Editing
    // Replaces the whole text, cut to MaxLength (one unit shorter when the cut would keep half a
    // surrogate pair). With anchor >= 0 selects anchor..caret (caret < 0: the anchor), otherwise
    // puts both at the end.
    void Set(const std::u16string& text, int32_t anchor = -1, int32_t caret = -1);
    // Both clamped into the text and moved off the middle of a pair; clears CaretAtLineEnd.
    void Select(int32_t anchor, int32_t caret);
    // Caret to index (the anchor follows unless extending); CaretAtLineEnd = atLineEnd when the
    // caret really is at index.
    void MoveTo(int32_t index, bool extend, bool atLineEnd);
    // Replaces the selection by as much of `text` as fits under MaxLength, never half a pair;
    // the caret ends after it.
    void Insert(const std::u16string& text);
    // False when nothing is selected.
    bool DeleteSelection();
    void Backspace(bool word);
    void Delete(bool word);
    void Left(bool word, bool extend);
    void Right(bool word, bool extend);
    // Caret to the end of its wrapped line (before a breaking space; at the end of a line cut
    // inside a word with CaretAtLineEnd set) or, with wholeText, to the end of the text.
    void End(const Lines& lines, bool extend, bool wholeText);
    // Caret one wrapped line up (direction < 0) or down (> 0) at the same column in units; past
    // the first line to 0, past the last to the end.
    void Vertical(const Lines& lines, int32_t direction, bool extend);
    // The wrapped line the caret is shown on (CaretAtLineEnd honoured).
    int32_t CaretLine(const Lines& lines) const;
    // Selects the run of units of one kind around index (the last unit when index is the end).
    void SelectWord(int32_t index);
    // One character left (direction < 0) or right; a surrogate pair is one character.
    int32_t Step(int32_t index, int32_t direction) const;
    // An index in the middle of a pair moves to the pair's start.
    int32_t Fix(int32_t index) const;

    // [SECTION] Plain text
    // 0: Unicode White_Space; 1: a word unit (Lu, Ll, Lt, Lm, Lo, Nd, "_", any surrogate);
    // 2: anything else.
    static int32_t Kind(char16_t unit);
    static int32_t WordLeft(const std::u16string& text, int32_t index);
    static int32_t WordRight(const std::u16string& text, int32_t index);
    // Line starts for `width`: breaks after the last space (U+0020) that fits, inside a word
    // that alone does not fit, never inside a pair; spaces may hang past the width; every line
    // holds at least one character. A width that is not a number never breaks.
    static Lines Wrap(const std::u16string& text, float width, const Measure& measure);
    // The last line whose start is at most index.
    static int32_t LineOf(const Lines& lines, int32_t index);
    // Where line `line` starts and where the next begins (the text's length after the last
    // line), both clamped into a text of `length` units.
    static int32_t LineStart(const Lines& lines, int32_t line, int32_t length);
    static int32_t LineEnd(const Lines& lines, int32_t line, int32_t length);
    // The index nearest to x on `line` (clamped to the lines that exist). Past the end of a line
    // broken after a space: before that space; past the end of a line cut inside a word: the
    // line's end with atLineEnd true. A pair is one character and never hit in its middle.
    static int32_t HitTest(const std::u16string& text, const Lines& lines, int32_t line, float x,
                           const Measure& measure, bool& atLineEnd);

private:
    void Erase(int32_t from, int32_t to);

    std::u16string text_;
    int32_t maxLength_ = 1024;
    int32_t caret_ = 0;
    int32_t anchor_ = 0;
    int32_t version_ = 0;
    bool caretAtLineEnd_ = false;
};

}  // namespace lumora

#include "panels/TextEdit.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

namespace lumora {

namespace {

constexpr char16_t kSpace = u' ';

bool IsHigh(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

int32_t Clamp(int32_t index, int32_t length) {
    return std::max(0, std::min(index, length));
}

// A measured width that is not a number or below 0 counts as 0, so one odd glyph cannot stop
// every later break (NaN compares false) or pull the line width back.
float Width(const TextEdit::Measure& measure, char16_t unit) {
    const float w = measure ? measure(unit) : 0.0f;
    return std::isfinite(w) && w > 0 ? w : 0.0f;
}

int32_t LineCount(const TextEdit::Lines& lines) {
    return std::max<int32_t>(1, static_cast<int32_t>(lines.size()));
}

// Start of line i, clamped into the text; line 0 always starts at 0 and a line past the last
// starts at the end. Stale or hand-made lists therefore never index outside the text.
int32_t StartOf(const TextEdit::Lines& lines, int32_t i, int32_t length) {
    if (i <= 0) return 0;
    if (i >= static_cast<int32_t>(lines.size())) return length;
    return Clamp(lines[static_cast<size_t>(i)], length);
}

// Where line i ends: the next line's start, or the text's end for the last line; never before
// the line's own start.
int32_t NextOf(const TextEdit::Lines& lines, int32_t i, int32_t length) {
    return std::max(StartOf(lines, i, length), StartOf(lines, i + 1, length));
}

}  // namespace

// [SECTION] State

std::u16string TextEdit::SelectedText() const {
    return text_.substr(static_cast<size_t>(SelectionStart()),
                        static_cast<size_t>(SelectionEnd() - SelectionStart()));
}

int32_t TextEdit::Fix(int32_t index) const {
    const int32_t n = Length();
    if (index > 0 && index < n && IsLow(text_[static_cast<size_t>(index)]) &&
        IsHigh(text_[static_cast<size_t>(index - 1)]))
        return index - 1;
    return index;
}

int32_t TextEdit::Step(int32_t index, int32_t direction) const {
    const int32_t n = Length();
    const int32_t i = Clamp(index, n);
    if (direction < 0) {
        if (i == 0) return 0;
        if (i >= 2 && IsLow(text_[static_cast<size_t>(i - 1)]) &&
            IsHigh(text_[static_cast<size_t>(i - 2)]))
            return i - 2;
        return i - 1;
    }
    if (i >= n) return n;
    if (i + 1 < n && IsHigh(text_[static_cast<size_t>(i)]) &&
        IsLow(text_[static_cast<size_t>(i + 1)]))
        return i + 2;
    return i + 1;
}

// [SECTION] Editing

void TextEdit::Set(const std::u16string& text, int32_t anchor, int32_t caret) {
    size_t keep = std::min(text.size(), static_cast<size_t>(maxLength_));
    // A cut between the halves of a pair would leave a lone high surrogate, which no file name
    // or UTF-8 text can hold: the whole pair goes.
    if (keep > 0 && keep < text.size() && IsHigh(text[keep - 1]) && IsLow(text[keep])) --keep;
    text_.assign(text, 0, keep);
    ++version_;
    if (anchor >= 0) {
        Select(anchor, caret < 0 ? anchor : caret);
    } else {
        Select(Length(), Length());
    }
}

void TextEdit::Select(int32_t anchor, int32_t caret) {
    const int32_t n = Length();
    anchor_ = Fix(Clamp(anchor, n));
    caret_ = Fix(Clamp(caret, n));
    caretAtLineEnd_ = false;
}

void TextEdit::MoveTo(int32_t index, bool extend, bool atLineEnd) {
    Select(extend ? anchor_ : index, index);
    caretAtLineEnd_ = atLineEnd && caret_ == index;
}

void TextEdit::Erase(int32_t from, int32_t to) {
    text_.erase(static_cast<size_t>(from), static_cast<size_t>(to - from));
    ++version_;
    caret_ = anchor_ = from;
    caretAtLineEnd_ = false;
}

bool TextEdit::DeleteSelection() {
    if (!HasSelection()) return false;
    Erase(SelectionStart(), SelectionEnd());
    return true;
}

void TextEdit::Insert(const std::u16string& text) {
    DeleteSelection();
    const int64_t room = static_cast<int64_t>(maxLength_) - Length();
    if (room <= 0 || text.empty()) return;
    size_t take = text.size();
    if (static_cast<int64_t>(take) > room) {
        take = static_cast<size_t>(room);
        if (IsHigh(text[take - 1])) --take;  // a pair is never split
        if (take == 0) return;
    }
    text_.insert(static_cast<size_t>(caret_), text, 0, take);
    ++version_;
    caret_ = anchor_ = caret_ + static_cast<int32_t>(take);
    caretAtLineEnd_ = false;
}

void TextEdit::Backspace(bool word) {
    if (DeleteSelection() || caret_ == 0) return;
    Erase(word ? WordLeft(text_, caret_) : Step(caret_, -1), caret_);
}

void TextEdit::Delete(bool word) {
    if (DeleteSelection() || caret_ >= Length()) return;
    const int32_t from = caret_;
    const int32_t to = word ? WordRight(text_, caret_) : Step(caret_, 1);
    Erase(from, to);
}

void TextEdit::Left(bool word, bool extend) {
    if (HasSelection() && !extend) {
        Select(SelectionStart(), SelectionStart());
        return;
    }
    const int32_t to = word ? WordLeft(text_, caret_) : Step(caret_, -1);
    Select(extend ? anchor_ : to, to);
}

void TextEdit::Right(bool word, bool extend) {
    if (HasSelection() && !extend) {
        Select(SelectionEnd(), SelectionEnd());
        return;
    }
    const int32_t to = word ? WordRight(text_, caret_) : Step(caret_, 1);
    Select(extend ? anchor_ : to, to);
}

int32_t TextEdit::CaretLine(const Lines& lines) const {
    int32_t l = LineOf(lines, caret_);
    if (caretAtLineEnd_ && l > 0 && caret_ == StartOf(lines, l, Length())) --l;
    return l;
}

void TextEdit::End(const Lines& lines, bool extend, bool wholeText) {
    const int32_t n = Length();
    if (wholeText) {
        MoveTo(n, extend, false);
        return;
    }
    const int32_t l = CaretLine(lines);
    const bool last = l >= LineCount(lines) - 1;
    const int32_t start = StartOf(lines, l, n);
    const int32_t next = NextOf(lines, l, n);
    if (!last && next > start && text_[static_cast<size_t>(next - 1)] == kSpace) {
        MoveTo(next - 1, extend, false);
        return;
    }
    // At a break inside a word the end of this line is also the start of the next one: the
    // flag keeps the caret shown here.
    MoveTo(next, extend, !last);
}

void TextEdit::Vertical(const Lines& lines, int32_t direction, bool extend) {
    if (direction == 0) return;
    const int32_t n = Length();
    const int32_t l = CaretLine(lines);
    const int32_t t = direction < 0 ? l - 1 : l + 1;
    const int32_t lastLine = LineCount(lines) - 1;
    if (t < 0) {
        MoveTo(0, extend, false);
        return;
    }
    if (t > lastLine) {
        MoveTo(n, extend, false);
        return;
    }
    // The column counts units, not pixels: the caret keeps its place in the text's rhythm,
    // which is what a file name's fixed parts want.
    const int32_t column = std::max(0, caret_ - StartOf(lines, l, n));
    const int32_t next = NextOf(lines, t, n);
    const int32_t position =
        static_cast<int32_t>(std::min<int64_t>(int64_t{StartOf(lines, t, n)} + column, next));
    MoveTo(Fix(position), extend, position == next && t != lastLine);
}

void TextEdit::SelectWord(int32_t index) {
    const int32_t n = Length();
    if (n == 0) {
        Select(0, 0);
        return;
    }
    const int32_t i = std::min(Clamp(index, n), n - 1);
    const int32_t kind = Kind(text_[static_cast<size_t>(i)]);
    int32_t from = i;
    while (from > 0 && Kind(text_[static_cast<size_t>(from - 1)]) == kind)
        --from;
    int32_t to = i + 1;
    while (to < n && Kind(text_[static_cast<size_t>(to)]) == kind)
        ++to;
    Select(from, to);
}

// [SECTION] Plain text

int32_t TextEdit::Kind(char16_t unit) {
    // Every surrogate is a word unit, so a character beyond the BMP joins the word around it
    // and a word step never lands inside a pair.
    if (unit >= 0xD800 && unit <= 0xDFFF) return 1;
    if (unit == u'_') return 1;
    if (u_isUWhiteSpace(unit)) return 0;
    switch (u_charType(unit)) {
        case U_UPPERCASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER:
        case U_OTHER_LETTER:
        case U_DECIMAL_DIGIT_NUMBER:
            return 1;
        default:
            return 2;
    }
}

int32_t TextEdit::WordLeft(const std::u16string& text, int32_t index) {
    int32_t i = Clamp(index, static_cast<int32_t>(text.size()));
    while (i > 0 && Kind(text[static_cast<size_t>(i - 1)]) == 0)
        --i;
    if (i == 0) return 0;
    const int32_t kind = Kind(text[static_cast<size_t>(i - 1)]);
    while (i > 0 && Kind(text[static_cast<size_t>(i - 1)]) == kind)
        --i;
    return i;
}

int32_t TextEdit::WordRight(const std::u16string& text, int32_t index) {
    const int32_t n = static_cast<int32_t>(text.size());
    int32_t i = Clamp(index, n);
    if (i >= n) return n;
    const int32_t kind = Kind(text[static_cast<size_t>(i)]);
    if (kind != 0) {
        while (i < n && Kind(text[static_cast<size_t>(i)]) == kind)
            ++i;
    }
    while (i < n && Kind(text[static_cast<size_t>(i)]) == 0)
        ++i;
    return i;
}

TextEdit::Lines TextEdit::Wrap(const std::u16string& text, float width, const Measure& measure) {
    Lines lines{0};
    const int32_t n = static_cast<int32_t>(text.size());
    int32_t lineStart = 0;
    int32_t candidate = -1;
    float lineWidth = 0;
    for (int32_t i = 0; i < n; ++i) {
        const char16_t unit = text[static_cast<size_t>(i)];
        const float w = Width(measure, unit);
        if (lineWidth + w > width && i > lineStart && unit != kSpace) {
            int32_t at = candidate > lineStart ? candidate : i;
            if (at == i && IsLow(unit) && IsHigh(text[static_cast<size_t>(i - 1)])) at = i - 1;
            if (at > lineStart) {
                lines.push_back(at);
                lineStart = at;
                candidate = -1;
                // The units carried to the new line are measured again from the break.
                lineWidth = 0;
                for (int32_t k = at; k < i; ++k)
                    lineWidth += Width(measure, text[static_cast<size_t>(k)]);
            }
        }
        lineWidth += w;
        if (unit == kSpace) candidate = i + 1;
    }
    return lines;
}

int32_t TextEdit::LineOf(const Lines& lines, int32_t index) {
    // The first line always starts at 0, whatever the list says; later starts are compared as
    // given, so an unsorted list still yields a line that exists.
    int32_t line = 0;
    for (int32_t i = 1; i < static_cast<int32_t>(lines.size()); ++i) {
        if (lines[static_cast<size_t>(i)] > index) break;
        line = i;
    }
    return line;
}

int32_t TextEdit::LineStart(const Lines& lines, int32_t line, int32_t length) {
    return StartOf(lines, line, length);
}

int32_t TextEdit::LineEnd(const Lines& lines, int32_t line, int32_t length) {
    return NextOf(lines, line, length);
}

int32_t TextEdit::HitTest(const std::u16string& text, const Lines& lines, int32_t line, float x,
                          const Measure& measure, bool& atLineEnd) {
    const int32_t n = static_cast<int32_t>(text.size());
    const int32_t lastLine = LineCount(lines) - 1;
    const int32_t l = std::max(0, std::min(line, lastLine));
    const int32_t start = StartOf(lines, l, n);
    const int32_t next = NextOf(lines, l, n);
    int32_t end = next;
    bool flag = false;
    if (l < lastLine && next > start) {
        if (text[static_cast<size_t>(next - 1)] == kSpace) {
            end = next - 1;  // a click past the end lands before the breaking space
        } else {
            flag = true;
        }
    }
    float left = 0;
    int32_t i = start;
    while (i < end) {
        // A pair is walked as one character of both halves' width, so a click never lands
        // between its halves.
        int32_t after = i + 1;
        if (after < n && IsHigh(text[static_cast<size_t>(i)]) &&
            IsLow(text[static_cast<size_t>(after)]))
            ++after;
        float w = 0;
        for (int32_t k = i; k < after; ++k)
            w += Width(measure, text[static_cast<size_t>(k)]);
        if (left + w / 2 > x) {
            atLineEnd = false;
            return i;
        }
        left += w;
        i = after;
    }
    atLineEnd = flag;
    return end;
}

}  // namespace lumora

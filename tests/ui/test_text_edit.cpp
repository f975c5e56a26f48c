// The text-editing model on its own: character kinds and word steps, wrapping with equal and
// real-looking advances, hit testing at gaps and past line ends, the line moves End, Vertical
// and CaretLine, and the limits (cuts that never split a pair, bad limits and indices, stale
// line lists).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "panels/TextEdit.h"
#include "panels/Utf16Text.h"

namespace lumora {
namespace {

using Lines = TextEdit::Lines;

const std::u16string kEmoji = u"\U0001F600";

float One(char16_t) {
    return 1.0f;
}

// Proportional advances like a real font's: narrow i and l, wide m and w, a pair's halves 7 and
// 0 (the high half is drawn as one fallback glyph).
float Proportional(char16_t u) {
    switch (u) {
        case u'i':
        case u'l':
            return 3;
        case u'm':
        case u'w':
            return 11;
        case u' ':
            return 4;
        default:
            if (u >= 0xDC00 && u <= 0xDFFF) return 0;
            return 7;
    }
}

std::string U8(const std::u16string& s) {
    return Utf8FromUtf16(s);
}

// Line starts are usable whatever the width: 0 first, strictly rising, inside the text, never
// between the halves of a pair.
void ExpectValidLines(const std::u16string& text, const Lines& lines) {
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(0, lines[0]);
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_GT(lines[i], lines[i - 1]);
        EXPECT_LT(lines[i], static_cast<int32_t>(text.size()));
        const char16_t u = text[static_cast<size_t>(lines[i])];
        EXPECT_FALSE(u >= 0xDC00 && u <= 0xDFFF) << "break inside a pair at " << lines[i];
    }
}

TEST(TextEditKind, UnicodeClasses) {
    struct Case {
        char16_t unit;
        int32_t kind;
    };
    const Case cases[] = {
        {u' ', 0},   {u'\t', 0},  {0x00A0, 0}, {0x3000, 0}, {0x2028, 0}, {u'a', 1},
        {u'Z', 1},   {0x00E9, 1}, {0x01C5, 1}, {0x02B0, 1}, {0x4E2D, 1}, {u'5', 1},
        {0x0663, 1}, {u'_', 1},   {0xD83D, 1}, {0xDE00, 1}, {u'.', 2},   {u'-', 2},
        {0x0301, 2}, {0x00BD, 2}, {0x200B, 2}, {u'$', 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.kind, TextEdit::Kind(c.unit)) << std::hex << static_cast<int>(c.unit);
}

TEST(TextEditWords, WordStepsTable) {
    struct Case {
        std::u16string text;
        int32_t from;
        int32_t left;
        int32_t right;
    };
    const Case cases[] = {
        {u"foo bar baz", 11, 8, 11},
        {u"foo bar baz", 8, 4, 11},
        {u"foo bar baz", 4, 0, 8},
        {u"foo bar baz", 0, 0, 4},
        {u"foo.bar baz", 0, 0, 3},
        {u"foo.bar baz", 3, 0, 4},  // the dot is a word of its own kind
        {u"foo   ", 6, 0, 6},       // trailing blanks are skipped to the word
        {u"   foo", 0, 0, 3},       // on blanks a right step only skips them
        {u"a_b c", 0, 0, 4},        // the underscore joins
        {u"caf\u00E9 ol\u00E9", 8, 5, 8},
        {u"\u4E2D\u6587 x", 0, 0, 3},
        {u"x" + kEmoji + u"y z", 0, 0, 5},  // a pair is a word unit
        {u"x" + kEmoji + u"y z", 5, 0, 6},
        {u"foo", -3, 0, 3},  // indices are clamped
        {u"foo", 99, 0, 3},
        {u"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.left, TextEdit::WordLeft(c.text, c.from)) << U8(c.text) << " @" << c.from;
        EXPECT_EQ(c.right, TextEdit::WordRight(c.text, c.from)) << U8(c.text) << " @" << c.from;
    }
}

TEST(TextEditWords, CtrlMovesAndDeletes) {
    TextEdit e;
    e.Set(u"foo bar baz");
    std::vector<int32_t> stops;
    for (int i = 0; i < 4; ++i) {
        e.Left(true, false);
        stops.push_back(e.Caret());
    }
    EXPECT_EQ((std::vector<int32_t>{8, 4, 0, 0}), stops);
    e.Right(true, true);
    EXPECT_EQ("foo ", U8(e.SelectedText()));

    e.Set(u"foo bar ");
    e.Backspace(true);
    EXPECT_EQ("foo ", U8(e.Text()));
    e.Set(u"foo bar ", 0);
    e.Delete(true);
    EXPECT_EQ("bar ", U8(e.Text()));
    EXPECT_EQ(0, e.Caret());

    e.Set(u"abc.def_ghi.jkl");
    e.SelectWord(6);
    EXPECT_EQ("def_ghi", U8(e.SelectedText()));
    e.SelectWord(3);
    EXPECT_EQ(".", U8(e.SelectedText()));
    e.Set(u"");
    e.SelectWord(4);
    EXPECT_FALSE(e.HasSelection());
    EXPECT_EQ(0, e.Caret());
}

TEST(TextEditWrap, TableWithEqualAdvances) {
    struct Case {
        std::u16string text;
        float width;
        Lines starts;
    };
    const Case cases[] = {
        {u"hello world foo", 8, {0, 6, 12}},
        {u"hello world foo", 12, {0, 12}},
        {u"abcdefghij", 4, {0, 4, 8}},
        {u"", 10, {0}},
        {u"abc", 10, {0}},
        {u"ab" + kEmoji + u"cd", 3, {0, 2, 5}},
        {u"ab" + kEmoji + u"cd", 1, {0, 1, 2, 4, 5}},  // the pair stays whole at any width
        {u"abcd    efgh", 4, {0, 8}},
        {u"abc", 0.5f, {0, 1, 2}},
        {u"abc", 0, {0, 1, 2}},
        {u"abc", -5, {0, 1, 2}},
        {u"a b", std::numeric_limits<float>::infinity(), {0}},
        {u"a b c", std::numeric_limits<float>::quiet_NaN(), {0}},
    };
    for (const Case& c : cases) {
        const Lines lines = TextEdit::Wrap(c.text, c.width, One);
        EXPECT_EQ(c.starts, lines) << U8(c.text) << " / " << c.width;
        ExpectValidLines(c.text, lines);
    }
}

TEST(TextEditWrap, RealAdvancesRemeasureFromTheBreak) {
    // "mmm iii": mmm = 33, space 4, iii = 9. At width 40 "mmm " fits (37) and "i" would make
    // 40 (fits), the next "i" makes 43: the break goes after the space and the new line already
    // holds the two i's (6) measured again, so the third fits too.
    EXPECT_EQ((Lines{0, 4}), TextEdit::Wrap(u"mmm iii", 40, Proportional));
    // A long word alone is cut where the width runs out: 11 + 11 + 11 > 30.
    EXPECT_EQ((Lines{0, 2, 4}), TextEdit::Wrap(u"mmmmm", 30, Proportional));
    // Narrow letters pack more per line than wide ones.
    EXPECT_EQ((Lines{0, 10, 12}), TextEdit::Wrap(u"iiiiiiiiiiwww", 30, Proportional));
    // A pair measures 7 + 0 and moves whole to the next line.
    const std::u16string pair = u"aaaa" + kEmoji;
    EXPECT_EQ((Lines{0, 4}), TextEdit::Wrap(pair, 30, Proportional));
    // A measure that answers NaN or a negative width for a unit counts it as 0 wide.
    const auto odd = [](char16_t u) {
        return u == u'x' ? std::numeric_limits<float>::quiet_NaN() : (u == u'y' ? -50.0f : 1.0f);
    };
    EXPECT_EQ((Lines{0, 5}), TextEdit::Wrap(u"axybcd", 3, odd));
}

TEST(TextEditWrap, EveryWidthGivesValidLines) {
    const std::u16string texts[] = {u"hello world foo", u"a" + kEmoji + kEmoji + u" b  c", u"    ",
                                    kEmoji + kEmoji + kEmoji};
    for (const auto& text : texts)
        for (float width = -1; width < 60; width += 0.5f)
            ExpectValidLines(text, TextEdit::Wrap(text, width, Proportional));
}

TEST(TextEditHitTest, GapsAndLineEnds) {
    const std::u16string hello = u"hello world foo";
    const Lines l1 = TextEdit::Wrap(hello, 8, One);  // 0, 6, 12
    const std::u16string key = u"abcdefghij";
    const Lines k = TextEdit::Wrap(key, 4, One);  // 0, 4, 8
    const std::u16string pair = u"a" + kEmoji + u"b";
    struct Case {
        const std::u16string* text;
        const Lines* lines;
        int32_t line;
        float x;
        int32_t index;
        bool atLineEnd;
    };
    const Lines one{0};
    const Case cases[] = {
        {&hello, &l1, 0, 2.4f, 2, false},
        {&hello, &l1, 0, 2.6f, 3, false},
        {&hello, &l1, 0, -10, 0, false},
        {&hello, &l1, 0, 100, 5, false},  // before the breaking space
        {&hello, &l1, 1, 0.2f, 6, false},
        {&hello, &l1, 1, 100, 11, false},
        {&hello, &l1, 2, 100, 15, false},  // the last line ends at the text's end
        {&key, &k, 0, 100, 4, true},       // a cut inside a word keeps its own line
        {&key, &k, 1, 3.4f, 7, false},
        {&key, &k, 9, 100, 10, false},     // below the last line
        {&key, &k, -4, 0.4f, 0, false},    // above the first
        {&pair, &one, 0, 1.4f, 1, false},  // a pair is hit as one character of width 2
        {&pair, &one, 0, 1.9f, 1, false},
        {&pair, &one, 0, 2.1f, 3, false},
        {&hello, &l1, 0, std::numeric_limits<float>::quiet_NaN(), 5, false},
    };
    for (const Case& c : cases) {
        bool atLineEnd = !c.atLineEnd;
        EXPECT_EQ(c.index, TextEdit::HitTest(*c.text, *c.lines, c.line, c.x, One, atLineEnd))
            << U8(*c.text) << " line " << c.line << " x " << c.x;
        EXPECT_EQ(c.atLineEnd, atLineEnd) << U8(*c.text) << " line " << c.line << " x " << c.x;
    }
}

TEST(TextEditLines, EndVerticalAndCaretLine) {
    const std::u16string key = u"abcdefghij";
    const Lines k = TextEdit::Wrap(key, 4, One);
    TextEdit e;
    e.Set(key, 1);
    e.End(k, false, false);
    EXPECT_EQ(4, e.Caret());
    EXPECT_EQ(4, e.Anchor());  // the anchor follows when not extending
    EXPECT_TRUE(e.CaretAtLineEnd());
    EXPECT_EQ(0, e.CaretLine(k));
    // End again stays: the flag keeps the caret on its line.
    e.End(k, false, false);
    EXPECT_EQ(4, e.Caret());
    EXPECT_EQ(0, e.CaretLine(k));
    // Down from the end of line 0 keeps column 4, which is the end of line 1, shown there.
    e.Vertical(k, 1, false);
    EXPECT_EQ(8, e.Caret());
    EXPECT_TRUE(e.CaretAtLineEnd());
    EXPECT_EQ(1, e.CaretLine(k));
    // Without the flag the same index belongs to the next line.
    e.Select(8, 8);
    EXPECT_EQ(2, e.CaretLine(k));

    e.Set(key, 1);
    e.End(k, true, false);
    EXPECT_EQ(1, e.Anchor());
    EXPECT_EQ("bcd", U8(e.SelectedText()));
    e.End(k, true, true);
    EXPECT_EQ("bcdefghij", U8(e.SelectedText()));
    EXPECT_FALSE(e.CaretAtLineEnd());
    e.End(k, false, true);
    EXPECT_FALSE(e.HasSelection());

    const std::u16string hello = u"hello world foo";
    const Lines l1 = TextEdit::Wrap(hello, 8, One);
    e.Set(hello, 7);
    e.End(l1, false, false);
    EXPECT_EQ(11, e.Caret());  // before the space that breaks line 1
    EXPECT_FALSE(e.CaretAtLineEnd());
    e.Vertical(l1, 1, false);  // column 5 on "foo" is its end, the last line
    EXPECT_EQ(15, e.Caret());
    EXPECT_FALSE(e.CaretAtLineEnd());
    e.Vertical(l1, -1, true);  // column 3 on line 1
    EXPECT_EQ(9, e.Caret());
    EXPECT_EQ(15, e.Anchor());
    e.Vertical(l1, 0, false);  // no direction, no move
    EXPECT_EQ(9, e.Caret());
}

TEST(TextEditLines, VerticalNeverLandsInsideAPair) {
    // Line 0 "abc", line 1 "d" + pair: column 2 on line 1 is the pair's middle.
    const std::u16string text = u"abcd" + kEmoji;
    const Lines lines{0, 3};
    TextEdit e;
    e.Set(text, 2);
    e.Vertical(lines, 1, false);
    EXPECT_EQ(4, e.Caret());
}

TEST(TextEditLines, StaleOrBogusLineListsStayInsideTheText) {
    const Lines bogus[] = {{}, {0, 50, 3}, {5, -2, 1}, {0, 2, 2, 2}};
    for (const Lines& lines : bogus) {
        TextEdit e;
        e.Set(u"abcd");
        for (int32_t d : {-1, 1, 1, -1}) {
            e.Vertical(lines, d, false);
            EXPECT_GE(e.Caret(), 0);
            EXPECT_LE(e.Caret(), 4);
        }
        e.End(lines, true, false);
        EXPECT_LE(e.Caret(), 4);
        bool atEnd = false;
        for (int32_t line = -1; line < 5; ++line) {
            const int32_t i = TextEdit::HitTest(e.Text(), lines, line, 2.5f, One, atEnd);
            EXPECT_GE(i, 0);
            EXPECT_LE(i, 4);
        }
        const int32_t l = e.CaretLine(lines);
        EXPECT_GE(l, 0);
        EXPECT_LE(l, std::max<int32_t>(0, static_cast<int32_t>(lines.size()) - 1));
    }
}

TEST(TextEditLimits, CutsNeverSplitAPair) {
    TextEdit e;
    e.SetMaxLength(3);
    e.Set(u"ab" + kEmoji);  // the cut at 3 would keep a lone high surrogate
    EXPECT_EQ("ab", U8(e.Text()));
    e.Set(u"a" + kEmoji + u"b");
    EXPECT_EQ(u"a" + kEmoji, e.Text());
    e.Set(u"");
    e.Insert(u"ab" + kEmoji);
    EXPECT_EQ("ab", U8(e.Text()));
    e.SetMaxLength(4);
    e.Insert(kEmoji);
    EXPECT_EQ(u"ab" + kEmoji, e.Text());
    EXPECT_EQ(4, e.Caret());

    // A full text with a selection: the selection goes, then as much as fits.
    e.SetMaxLength(5);
    e.Set(u"abcde", 1, 3);
    e.Insert(u"XYZW");
    EXPECT_EQ("aXYde", U8(e.Text()));
    EXPECT_EQ(3, e.Caret());
}

TEST(TextEditLimits, BadLimitsAndIndices) {
    TextEdit e;
    e.SetMaxLength(-7);
    EXPECT_EQ(0, e.MaxLength());
    e.Set(u"abc");
    EXPECT_EQ("", U8(e.Text()));
    e.Insert(u"x");
    EXPECT_EQ("", U8(e.Text()));

    e.SetMaxLength(10);
    e.Set(u"abc", 99, -5);  // caret below 0 means "the anchor"
    EXPECT_EQ(3, e.Anchor());
    EXPECT_EQ(3, e.Caret());
    e.Select(-4, 40);
    EXPECT_EQ(0, e.Anchor());
    EXPECT_EQ(3, e.Caret());
    EXPECT_EQ(0, e.Step(-9, -1));
    EXPECT_EQ(3, e.Step(99, 1));

    // MoveTo keeps the line-end flag only when the caret really is where it was asked to be.
    e.MoveTo(99, false, true);
    EXPECT_EQ(3, e.Caret());
    EXPECT_FALSE(e.CaretAtLineEnd());
    e.MoveTo(2, false, true);
    EXPECT_TRUE(e.CaretAtLineEnd());
    e.Left(false, false);
    EXPECT_FALSE(e.CaretAtLineEnd());
}

TEST(TextEditLimits, VersionMovesOnlyWithTheText) {
    TextEdit e;
    e.Set(u"abc");
    int32_t v = e.Version();
    e.Select(0, 2);
    e.Left(true, true);
    e.SelectWord(1);
    e.MoveTo(1, true, false);
    e.Backspace(false);  // removes the selection: a change
    EXPECT_EQ(v + 1, e.Version());
    v = e.Version();
    e.Select(0, 0);
    e.Backspace(false);  // nothing to remove
    e.Delete(false);     // removes the first character
    EXPECT_EQ(v + 1, e.Version());
    v = e.Version();
    EXPECT_FALSE(e.DeleteSelection());
    e.Insert(u"");
    EXPECT_EQ(v, e.Version());
}

}  // namespace
}  // namespace lumora

// The program's own text box: the editing model (caret, selection, length limit, surrogate
// pairs, word steps), wrapping and hit testing on wrapped lines, the modal prompt driven by keys,
// typed units and a fake clipboard, and the rename prompt built by the rename rules. Every group
// works on its own editor or prompt; nothing here draws.
#include <optional>
#include <string>

#include "files/RenameRules.h"
#include "panels/TextEdit.h"
#include "panels/TextPrompt.h"
#include "panels/Utf16Text.h"
#include "selftest/SelfTest.h"
#include "selftest/Suites.h"
#include "ui/VirtualKeys.h"

namespace lumora {

namespace {

// U+1F600 as its surrogate pair.
const std::u16string kEmoji = u"\U0001F600";

std::string U8(const std::u16string& units) {
    return Utf8FromUtf16(units);
}

// Every UTF-16 unit is 1 wide, so a pair is 2.
float One(char16_t) {
    return 1.0f;
}

void TypeText(TextPrompt& prompt, const std::u16string& text) {
    for (char16_t u : text)
        prompt.OnChar(static_cast<uint16_t>(u));
}

void Editing() {
    TextEdit e;
    e.Set(u"hello world");
    SelfTest::Check(e.Caret() == 11 && !e.HasSelection(),
                    "a new text puts the caret at the end, nothing selected");
    e.Select(0, 11);
    SelfTest::Check(
        U8(e.SelectedText()) == "hello world" && e.SelectionStart() == 0 && e.SelectionEnd() == 11,
        "Ctrl+A selects everything");
    e.Insert(u"x");
    SelfTest::Check(U8(e.Text()) == "x" && e.Caret() == 1 && !e.HasSelection(),
                    "typing over a selection replaces it");
    e.Set(u"hello world", 0, 5);
    SelfTest::Check(U8(e.SelectedText()) == "hello",
                    "a box can open with part of the text selected (Rename's name without the "
                    "extension)");
    e.Insert(u"HELLO there");
    SelfTest::Check(U8(e.Text()) == "HELLO there world" && e.Caret() == 11,
                    "pasting replaces the selection and leaves the caret after it");

    e.Set(u"abcdef");
    e.Left(false, true);
    e.Left(false, true);
    SelfTest::Check(U8(e.SelectedText()) == "ef" && e.Anchor() == 6 && e.Caret() == 4,
                    "Shift+Left grows the selection from the caret");
    e.Right(false, true);
    SelfTest::Check(U8(e.SelectedText()) == "f", "Shift+Right shrinks it again");
    e.Left(false, false);
    SelfTest::Check(!e.HasSelection() && e.Caret() == 5,
                    "Left without Shift drops the selection at its start");
    e.Select(1, 4);
    e.Right(false, false);
    SelfTest::Check(!e.HasSelection() && e.Caret() == 4,
                    "Right without Shift drops the selection at its end");

    e.Select(1, 3);
    e.Backspace(false);
    SelfTest::Check(U8(e.Text()) == "adef" && e.Caret() == 1,
                    "Backspace removes the selection only");
    e.Backspace(false);
    SelfTest::Check(U8(e.Text()) == "def" && e.Caret() == 0,
                    "Backspace removes the character before the caret");
    e.Backspace(false);
    SelfTest::Check(U8(e.Text()) == "def" && e.Caret() == 0, "Backspace at the start does nothing");
    e.Select(1, 2);
    e.Delete(false);
    SelfTest::Check(U8(e.Text()) == "df" && e.Caret() == 1, "Delete removes the selection only");
    e.Delete(false);
    SelfTest::Check(U8(e.Text()) == "d" && e.Caret() == 1,
                    "Delete removes the character after the caret");
    e.Delete(false);
    SelfTest::Check(U8(e.Text()) == "d", "Delete at the end does nothing");
    SelfTest::Check(!e.DeleteSelection(), "deleting with nothing selected reports it");

    e.SetMaxLength(5);
    e.Set(u"");
    e.Insert(u"abcdefgh");
    SelfTest::Check(U8(e.Text()) == "abcde", "a paste stops at the box's limit");
    e.Insert(u"z");
    SelfTest::Check(U8(e.Text()) == "abcde", "nothing is added once the box is full");
    e.SetMaxLength(3);
    e.Set(u"");
    e.Insert(u"ab" + kEmoji);
    SelfTest::Check(U8(e.Text()) == "ab", "the limit never cuts a surrogate pair in half");

    e.SetMaxLength(100);
    e.Set(u"a" + kEmoji + u"b");
    e.Left(false, false);
    e.Left(false, false);
    SelfTest::Check(e.Caret() == 1, "Left steps over a surrogate pair as one character");
    e.Select(2, 2);
    SelfTest::Check(e.Caret() == 1, "a caret is never placed inside a surrogate pair");
    e.Set(u"a" + kEmoji + u"b");
    e.Backspace(false);
    e.Backspace(false);
    SelfTest::Check(U8(e.Text()) == "a", "Backspace removes a whole surrogate pair");

    const int32_t v = e.Version();
    e.Select(0, 1);
    SelfTest::Check(e.Version() == v, "selecting does not count as a change of the text");
    e.Insert(u"b");
    SelfTest::Check(e.Version() > v, "typing does");
}

void Words() {
    SelfTest::Equal(8, TextEdit::WordLeft(u"foo bar baz", 11),
                    "Ctrl+Left goes to the start of the word");
    SelfTest::Equal(4, TextEdit::WordLeft(u"foo bar baz", 8),
                    "Ctrl+Left skips the spaces before the word too");
    SelfTest::Equal(0, TextEdit::WordLeft(u"foo", 2), "Ctrl+Left stops at the start");
    SelfTest::Equal(4, TextEdit::WordRight(u"foo bar", 0),
                    "Ctrl+Right goes past the word and the spaces after it");
    SelfTest::Equal(3, TextEdit::WordRight(u"foo.bar baz", 0), "punctuation ends a word");
    SelfTest::Equal(7, TextEdit::WordRight(u"foo bar", 4), "Ctrl+Right stops at the end");

    TextEdit e;
    e.Set(u"foo bar baz");
    e.Backspace(true);
    SelfTest::Check(U8(e.Text()) == "foo bar " && e.Caret() == 8,
                    "Ctrl+Backspace removes the word before the caret");
    e.Select(0, 0);
    e.Delete(true);
    SelfTest::Check(U8(e.Text()) == "bar " && e.Caret() == 0,
                    "Ctrl+Delete removes the word after the caret");
    e.Set(u"hello world");
    e.SelectWord(7);
    SelfTest::Check(U8(e.SelectedText()) == "world",
                    "a double click selects the word under the pointer");
    e.SelectWord(5);
    SelfTest::Check(U8(e.SelectedText()) == " ", "on a space it selects the run of spaces");
    e.SelectWord(11);
    SelfTest::Check(U8(e.SelectedText()) == "world", "past the end it selects the last word");
    e.Set(u"FX1.abc_def.xyz");
    e.SelectWord(6);
    SelfTest::Check(U8(e.SelectedText()) == "abc_def",
                    "a double click in a key selects one part (dots end it, underscores do not)");
}

void Wrapping() {
    struct Case {
        std::u16string text;
        float width;
        TextEdit::Lines starts;
        const char* message;
    };
    const Case cases[] = {
        {u"hello world foo", 8, {0, 6, 12}, "words wrap after the last space that fits"},
        {u"abcdefghij", 4, {0, 4, 8}, "a key with no spaces wraps inside the word"},
        {u"", 10, {0}, "a short text is one line"},
        {u"abc", 10, {0}, "a short text is one line"},
        {u"ab" + kEmoji + u"cd", 3, {0, 2, 5}, "a wrap never splits a surrogate pair"},
        {u"abcd    efgh", 4, {0, 8}, "spaces that do not fit hang at the end of their line"},
        {u"abc", 0.5f, {0, 1, 2}, "every line holds at least one character, however narrow"},
    };
    for (const Case& c : cases)
        SelfTest::Check(TextEdit::Wrap(c.text, c.width, One) == c.starts, c.message);

    const std::u16string hello = u"hello world foo";
    const std::u16string key = u"abcdefghij";
    const TextEdit::Lines l1 = TextEdit::Wrap(hello, 8, One);
    const TextEdit::Lines k = TextEdit::Wrap(key, 4, One);
    bool atEnd = true;
    int32_t index = TextEdit::HitTest(hello, l1, 0, 2.4f, One, atEnd);
    SelfTest::Check(index == 2 && !atEnd, "a click goes to the nearest gap between characters");
    SelfTest::Equal(6, TextEdit::HitTest(hello, l1, 1, 0.2f, One, atEnd),
                    "a click on the second line counts from that line's start");
    index = TextEdit::HitTest(hello, l1, 0, 100, One, atEnd);
    SelfTest::Check(index == 5 && !atEnd,
                    "past the end of a line that wraps after a space, the caret goes before that "
                    "space");
    index = TextEdit::HitTest(key, k, 0, 100, One, atEnd);
    SelfTest::Check(index == 4 && atEnd,
                    "past the end of a line cut inside a word, the caret stays at that line's end");
    index = TextEdit::HitTest(key, k, 9, 100, One, atEnd);
    SelfTest::Check(index == 10 && !atEnd, "below the last line is the end of the text");

    TextEdit e;
    e.Set(key, 1);
    e.End(k, false, false);
    SelfTest::Check(e.Caret() == 4 && e.CaretAtLineEnd() && e.CaretLine(k) == 0,
                    "End stays on its line in a wrapped key");
    int32_t s = TextEdit::LineStart(k, e.CaretLine(k), e.Length());
    e.Select(s, s);
    SelfTest::Check(e.Caret() == 0, "Home goes to the line's start");
    e.Select(5, 5);
    s = TextEdit::LineStart(k, e.CaretLine(k), e.Length());
    e.Select(e.Anchor(), s);
    SelfTest::Check(e.Caret() == 4 && e.Anchor() == 5, "Shift+Home selects to the line's start");
    e.End(k, true, true);
    SelfTest::Check(e.Caret() == 10 && e.Anchor() == 5,
                    "Ctrl+Shift+End selects to the end of the text");
    e.Select(0, 0);
    SelfTest::Check(e.Caret() == 0 && !e.HasSelection(), "Ctrl+Home goes to the start of the text");
    e.Set(hello, 1);
    e.End(l1, false, false);
    SelfTest::Equal(5, e.Caret(), "End on a line that wraps after a space stops before the space");
    e.Set(key, 1);
    e.Vertical(k, 1, false);
    SelfTest::Equal(5, e.Caret(), "Down keeps the column");
    e.Vertical(k, 1, true);
    SelfTest::Check(e.Caret() == 9 && U8(e.SelectedText()) == "fghi", "Shift+Down selects a line");
    e.Vertical(k, 1, false);
    SelfTest::Equal(10, e.Caret(), "Down on the last line goes to the end");
    e.Select(5, 5);
    e.Vertical(k, -1, false);
    SelfTest::Equal(1, e.Caret(), "Up keeps the column");
    e.Vertical(k, -1, false);
    SelfTest::Equal(0, e.Caret(), "Up on the first line goes to the start");
    SelfTest::Equal(2, TextEdit::LineOf(k, 9),
                    "an index belongs to the last line starting at or before it");
    SelfTest::Equal(10, TextEdit::LineEnd(k, 2, static_cast<int32_t>(key.size())),
                    "the last line ends at the end of the text");
}

void Box() {
    std::optional<std::string> copied;
    std::optional<std::string> result;
    TextPrompt prompt;
    prompt.SetClipboardText = [&](const std::string& text) {
        copied = text;
        return true;
    };
    PromptRequest r1;
    r1.Title = "Test";
    r1.Text = "abc";
    r1.Check = [](const std::string& text) -> std::optional<std::string> {
        if (text.find('!') != std::string::npos) return "No shouting.";
        return std::nullopt;
    };
    r1.Accept = [&](const std::string& text) { result = text; };
    prompt.Show(r1);
    const TextEdit& edit = prompt.Edit();

    SelfTest::Check(prompt.IsOpen() && prompt.Text() == "abc" && edit.Caret() == 3,
                    "the box opens with its text and the caret at the end");
    prompt.OnChar('d');
    SelfTest::Check(prompt.Text() == "abcd", "typed characters go in at the caret");
    prompt.OnChar(0x09);
    prompt.OnChar(0x7F);
    SelfTest::Equal("abcd", prompt.Text(), "control characters are not typed");
    prompt.OnKey(Vk::Left, false, true);
    prompt.OnKey(Vk::Left, false, true);
    SelfTest::Equal("cd", U8(edit.SelectedText()), "Shift+Left selects");
    prompt.OnKey('C', true, false);
    SelfTest::Equal("cd", copied.value_or(""), "Ctrl+C copies the selection");
    copied.reset();
    prompt.OnKey('X', true, false);
    SelfTest::Check(prompt.Text() == "ab" && copied == "cd",
                    "Ctrl+X copies and removes the selection");
    prompt.OnKey('A', true, false);
    prompt.GetClipboardText = [] { return std::optional<std::string>("x \r\ny\tz"); };
    prompt.OnKey('V', true, false);
    SelfTest::Equal("x yz", prompt.Text(),
                    "Ctrl+V replaces the selection and drops line breaks and tabs, keeping "
                    "spaces");
    prompt.OnKey(Vk::Home, false, false);
    SelfTest::Equal(0, edit.Caret(), "Home before the first frame goes to the start");
    prompt.OnKey(Vk::End, false, true);
    SelfTest::Equal("x yz", U8(edit.SelectedText()), "Shift+End selects to the end");
    prompt.OnKey(Vk::Delete, false, false);
    SelfTest::Equal("", prompt.Text(), "Delete removes the selection");
    prompt.GetClipboardText = [] { return std::optional<std::string>(std::string(5000, 'k')); };
    prompt.OnKey('V', true, false);
    SelfTest::Equal(1024, edit.Length(), "a paste is cut at the box's limit");

    prompt.OnKey('A', true, false);
    prompt.OnKey(Vk::Back, false, false);
    TypeText(prompt, u"hi!");
    prompt.OnKey(Vk::Return, false, false);
    const std::optional<PromptLine> status = prompt.Status();
    SelfTest::Check(
        prompt.IsOpen() && !result && status && !status->Ok && status->Text == "No shouting.",
        "Enter on a wrong text keeps the box open and shows why in red");
    prompt.OnKey(Vk::Back, false, false);
    SelfTest::Check(!prompt.Status(), "editing clears the error");
    prompt.OnKey(Vk::Return, false, false);
    SelfTest::Check(!prompt.IsOpen() && result == "hi",
                    "Enter on a good text closes the box and hands the text over");
    const bool keyTaken = prompt.OnKey('A', false, false);
    const bool charTaken = prompt.OnChar('a');
    SelfTest::Check(!keyTaken && !charTaken, "a closed box takes no keys");

    PromptRequest r2;
    r2.Title = "Test";
    r2.Text = "abc";
    r2.Accept = [&](const std::string& text) { result = "esc:" + text; };
    prompt.Show(r2);
    const bool taken = prompt.OnKey('F', false, false);
    SelfTest::Check(taken && prompt.Text() == "abc",
                    "every key goes to the box, none to the window's shortcuts");
    prompt.OnKey(Vk::Escape, false, false);
    SelfTest::Check(!prompt.IsOpen() && result == "hi",
                    "Esc closes the box and hands nothing over");

    PromptRequest r3;
    r3.Title = "Test";
    prompt.Show(r3);
    prompt.OnChar(0xD83D);
    prompt.OnChar(0xDE00);
    SelfTest::Equal(U8(kEmoji), prompt.Text(),
                    "a character typed as a surrogate pair arrives whole");
}

void Rename() {
    std::optional<std::string> result;
    TextPrompt prompt;
    const auto conflict = [](const std::string& name) -> std::optional<std::string> {
        if (name == "taken") return "There is already a file called taken.jpg.";
        return std::nullopt;
    };
    prompt.Show(RenameRules::Request("holiday photo", ".jpg", conflict,
                                     [&](const std::string& name) { result = name; }));
    SelfTest::Check(
        prompt.Text() == "holiday photo" && U8(prompt.Edit().SelectedText()) == "holiday photo",
        "Rename opens with the name selected and the extension left out");
    TypeText(prompt, u"taken");
    prompt.OnKey(Vk::Return, false, false);
    std::optional<PromptLine> status = prompt.Status();
    SelfTest::Check(prompt.IsOpen() && status && !status->Ok &&
                        status->Text.find("already") != std::string::npos,
                    "a name in use is refused in red");
    prompt.OnKey('A', true, false);
    TypeText(prompt, u"a:b");
    prompt.OnKey(Vk::Return, false, false);
    status = prompt.Status();
    SelfTest::Check(prompt.IsOpen() && status && !status->Ok,
                    "a name Windows cannot use is refused");
    prompt.OnKey('A', true, false);
    TypeText(prompt, u"beach");
    prompt.OnKey(Vk::Return, false, false);
    SelfTest::Check(!prompt.IsOpen() && result == "beach",
                    "a good name is handed over without the extension");

    prompt.Show(RenameRules::Request(
        "a", ".png", [](const std::string&) { return std::optional<std::string>(); },
        [](const std::string&) {}));
    prompt.GetClipboardText = [] { return std::optional<std::string>(std::string(400, 'n')); };
    prompt.OnKey('A', true, false);
    prompt.OnKey('V', true, false);
    SelfTest::Equal(255, prompt.Edit().Length(), "a file name stops at 255 characters");
}

}  // namespace

void TextBoxTests::Run() {
    Editing();
    Words();
    Wrapping();
    Box();
    Rename();
}

}  // namespace lumora

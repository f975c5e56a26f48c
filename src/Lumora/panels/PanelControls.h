// Small form pieces shared by the edit, pack and export panels: labelled rows, sunken check
// boxes and whole-number fields, buttons that draw pressed while held, grey notes and headings.
// Every control records its rectangle as "<panel>.<id>" (a leading "##" dropped from the id), so
// the self-test and the exercise runs can place clicks on items the panels draw; with no
// recorder installed recording does nothing. UI thread only, inside a Dear ImGui window.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace lumora::panel {

// "<panel>.<id>" without a leading "##" in the id.
std::string RecordName(std::string_view panel, std::string_view id);

// The label in the muted text colour, vertically centred in a row of rnd(22 s), then the cursor
// on the same line at `column` (window coordinates) for the row's control.
void RowLabel(std::string_view label, float column);

// A check box whose frame gets a sunken relief. True when toggled (the value is then changed).
bool SunkenCheckbox(std::string_view panel, const char* label, bool* value);

// A whole-number field without step buttons, `width` wide, framed sunken. True when the typed
// number changed the value.
bool IntField(std::string_view panel, const char* id, int32_t* value, float width);

// Buttons drawn pressed while held (UiKit::Pushed). True when clicked.
bool Button(std::string_view panel, const char* label);
bool SmallButton(std::string_view panel, const char* label);

// For a row of buttons: the next button, with this label, goes on the line of the last item
// when it fits there before the window's right edge, else it starts a new line. Labels are
// translated and scaled, so a row that fits at one size does not at another.
void SameLineIfFits(const char* label);
// A button whose label is broken into lines where it would be wider than the window's content
// region; recorded (and identified) under the whole label as Button is.
bool WrappingButton(std::string_view panel, const char* label);

// Texts drawn as they are (never read as a format): a grey note, a heading, wrapped text.
void Note(std::string_view text);
void Heading(std::string_view text);
void Wrapped(std::string_view text, const ImVec4* colour = nullptr);

}  // namespace lumora::panel

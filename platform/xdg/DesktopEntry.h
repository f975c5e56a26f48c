// Desktop entry files (.desktop applications and .thumbnailer entries): the quoting rules for
// the values we write, a reader of one group's keys, and whether an application entry can
// open anything.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumora::xdg {

// A string value escaped for a key file: backslash, newline, tab and carriage return.
std::string EscapeValue(const std::string& text);
// One argument of an Exec line: in double quotes with ", `, $ and \ escaped by a backslash and
// % doubled, then escaped as a value. Every path is quoted, so no path can add arguments or
// field codes to the command.
std::string QuoteExecArgument(const std::string& argument);

// Strict UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool IsUtf8(const std::string& s);
// A key file value with its escapes (\s \n \t \r \\) undone.
std::string DesktopValue(const std::string& raw);

// The keys of group in a key file (values unescaped; localised keys kept under their full
// name); nothing when the file cannot be read or lacks the group. The first of duplicate keys
// wins, as the desktop's own readers do.
std::optional<std::map<std::string, std::string>> ReadGroup(const std::string& path,
                                                            const std::string& group);
// The text without blanks, tabs and CRs at either end.
std::string Trim(const std::string& s);
// The ";"-separated items of a list value, each trimmed; empty items left out.
std::vector<std::string> SplitList(const std::string& value);

// The file of a desktop id in $XDG_DATA_HOME/applications then each $XDG_DATA_DIRS entry's
// applications folder ("a-b.desktop" is also looked for as a/b.desktop); nothing when absent.
std::optional<std::string> FindDesktopFile(const std::string& id);
// An executable regular file at path, or a name found executable on $PATH.
bool IsExecutableFound(const std::string& nameOrPath);
// The full path IsExecutableFound finds; empty when none.
std::string ExecutablePath(const std::string& nameOrPath);
// Whether an Exec line can name a program at this path so that GLib finds it. A "%" must be
// doubled in Exec, and GLib (2.74) looks for the doubled name, so such a path would give an
// entry that never loads.
bool ExecCanName(const std::string& program);

}  // namespace lumora::xdg

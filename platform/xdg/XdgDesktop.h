// The program's place on an XDG desktop (freedesktop.org desktop entry, mime-apps and
// thumbnailer conventions), for the current user only.
//
// Offers:
//   Apply                 rebuilds the program's own files and lines from a DesktopState:
//                         $XDG_DATA_HOME/applications/lumora.desktop, its lines in
//                         $XDG_CONFIG_HOME/mimeapps.list, $XDG_DATA_HOME/thumbnailers/
//                         lumora.thumbnailer; nothing else on the desktop is changed, and
//                         no other program's default moves
//   Associations.h        the effective defaults and thumbnailers, read once per command
//   MimePackage.h         the MIME types the desktop lacks
//   MimeApps.h, DesktopEntry.h, XdgDirs.h: the pieces these stand on (the MIME types of the
//   picture formats come from the caller, which reads them from the format table)
//
// The environment is read on every call, so tests point HOME and XDG_* at a scratch folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "xdg/Associations.h"

namespace lumora::xdg {

// The desktop ids and file names the program owns.
inline constexpr const char* DesktopId = "lumora.desktop";
inline constexpr const char* ThumbnailerFile = "lumora.thumbnailer";

struct DesktopState {
    // The application entry; none removes it.
    bool Application = false;
    std::string Name;
    std::string Comment;
    std::string Program;             // full path of the program
    std::string Icon;                // full path of the icon file; empty: no Icon line
    std::vector<std::string> Types;  // MimeType= of the entry
    // Types whose [Added Associations] line lists lumora.desktop.
    std::vector<std::string> OpenWithTypes;
    // Types whose [Default Applications] line names lumora.desktop (added only where the type
    // has no line yet).
    std::vector<std::string> DefaultTypes;
    // The thumbnailer entry; none removes it.
    bool Thumbnailer = false;
    std::string ThumbnailerProgram;           // full path of lumora-thumbnailer
    std::vector<std::string> ThumbnailTypes;  // MimeType= of the entry
    // Folders and files that earlier runs of Apply created and that were not there before
    // (what Apply returned): each folder goes once it is empty, the user's mimeapps.list once
    // our removals empty it. Everything else that was there before stays.
    std::vector<std::string> Created;
};

std::string DesktopFilePath();
std::string MimeAppsPath();
std::string ThumbnailerPath();

// The text of the two entries Apply writes.
std::string DesktopFileText(const DesktopState& state);
std::string ThumbnailerText(const DesktopState& state);

// Brings the desktop's files in line with state, judged on `desktop` (read before anything
// changed): lumora.desktop, the program's lines in the user's mimeapps.list, lumora.thumbnailer
// and the MIME package. Returns what DesktopState::Created should hold from now on: the
// folders and files Apply (this run or an earlier one) created that are still there.
//
// Where state asks for more than the desktop allows, the desktop wins. The program may join
// every list, but takes the first place (the default `gio mime` names) only for the types state
// claims:
//   - a type another program opens through an association (GLib puts the user's added
//     associations first) gets the line "type=<that program>;lumora.desktop;", so it keeps the
//     first place; where the user's own line for the type lists others but not that program,
//     our id at its end would come first: such a type gets no line;
//   - every line is checked against GLib's rules before it is written: a type whose default
//     would change gets none;
//   - a type whose line the user removed ([Removed Associations] naming lumora.desktop) gets
//     nothing back: no added line, no default, no place in the entry's MimeType;
//   - the thumbnailer leaves out every type that another program's thumbnailer serves, in the
//     user's folder or the system's.
// The user's applications folder gets no mimeinfo.cache: update-desktop-database is never run,
// since a cache made where there was none puts every user application ahead of the system's
// defaults. Throws std::system_error when a file cannot be written or removed (files already
// written stay).
std::vector<std::string> Apply(const DesktopState& state, const Associations& desktop);
// The same over the desktop as it is now.
std::vector<std::string> Apply(const DesktopState& state);

// The MimeType list the thumbnailer gets for state on `desktop` (see Apply).
std::vector<std::string> ThumbnailTypes(const DesktopState& state, const Associations& desktop);

}  // namespace lumora::xdg

// The program's place on an XDG desktop (freedesktop.org desktop entry, mime-apps and
// thumbnailer conventions), for the current user only.
//
// Offers:
//   Apply                 rebuilds the program's own files and lines from a DesktopState:
//                         $XDG_DATA_HOME/applications/lumora.desktop, its lines in
//                         $XDG_CONFIG_HOME/mimeapps.list, $XDG_DATA_HOME/thumbnailers/
//                         lumora.thumbnailer; nothing else on the desktop is changed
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
};

std::string DesktopFilePath();
std::string MimeAppsPath();
std::string ThumbnailerPath();

// The text of the two entries Apply writes.
std::string DesktopFileText(const DesktopState& state);
std::string ThumbnailerText(const DesktopState& state);

// Brings the desktop's files in line with state, judged on `desktop` (read before anything
// changed): lumora.desktop, the program's lines in the user's mimeapps.list, lumora.thumbnailer
// and the MIME package; afterwards runs update-desktop-database when it is on $PATH.
//
// Where state asks for more than the desktop allows, the desktop wins:
//   - an "open with" line for a type that another program opens by default through an
//     association (not a [Default Applications] entry) would put the program ahead of it,
//     since GLib takes the user's added associations first: such a type gets no line, and is
//     left out of the entry's MimeType too (a user mimeinfo.cache would do the same);
//   - a type whose line the user removed ([Removed Associations] naming lumora.desktop) gets
//     none back;
//   - the thumbnailer leaves out every type that another program's thumbnailer serves, in the
//     user's folder or the system's.
// An empty mimeapps.list left by our removals is removed. Throws std::system_error when a file
// cannot be written or removed (files already written stay).
void Apply(const DesktopState& state, const Associations& desktop);
// The same over the desktop as it is now.
void Apply(const DesktopState& state);

// The MimeType list the entry gets for state on `desktop` (see Apply), and the thumbnailer's.
std::vector<std::string> OpenWithTypes(const DesktopState& state, const Associations& desktop);
std::vector<std::string> ThumbnailTypes(const DesktopState& state, const Associations& desktop);

}  // namespace lumora::xdg

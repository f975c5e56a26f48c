// The program's place on an XDG desktop (freedesktop.org desktop entry, mime-apps and
// thumbnailer conventions), for the current user only.
//
// Offers:
//   Apply                 rebuilds the program's own files and lines from a DesktopState:
//                         $XDG_DATA_HOME/applications/lumora.desktop, its lines in
//                         $XDG_CONFIG_HOME/mimeapps.list, $XDG_DATA_HOME/thumbnailers/
//                         lumora.thumbnailer; nothing else on the desktop is changed
//   UserDefault, MergedDefault, MachineDefault
//                         the default application of a MIME type by the mime-apps rules
//   UserThumbnailers, SystemThumbnailers
//                         the thumbnailer entries that list a type
//   MimeApps.h, DesktopEntry.h, XdgDirs.h: the pieces these stand on (the MIME types of the
//   picture formats come from the caller, which reads them from the format table)
//
// The environment is read on every call, so tests point HOME and XDG_* at a scratch folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// Brings the desktop's files in line with state; afterwards runs update-desktop-database when
// it is on $PATH. Throws std::system_error when a file cannot be written or removed (files
// already written stay).
void Apply(const DesktopState& state);

// The effective default desktop id of type: the first listed entry that is installed, from
// the desktop-specific then the plain mimeapps.list of each folder in the mime-apps order.
// UserDefault reads only the user's own lists ($XDG_CONFIG_HOME, $XDG_DATA_HOME/applications),
// MachineDefault only $XDG_CONFIG_DIRS and $XDG_DATA_DIRS, MergedDefault all of them.
std::optional<std::string> UserDefault(const std::string& type);
std::optional<std::string> MergedDefault(const std::string& type);
std::optional<std::string> MachineDefault(const std::string& type);

// File names of the .thumbnailer entries that list one of types, in name order:
// $XDG_DATA_HOME/thumbnailers, or the thumbnailers folders of $XDG_DATA_DIRS in their order.
std::vector<std::string> UserThumbnailers(const std::vector<std::string>& types);
std::vector<std::string> SystemThumbnailers(const std::vector<std::string>& types);

}  // namespace lumora::xdg

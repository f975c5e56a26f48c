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
//   FileUndo.h            what one command changed, so that a refused one is put back
//   MimeApps.h, DesktopEntry.h, XdgDirs.h: the pieces these stand on (the MIME types of the
//   picture formats come from the caller, which reads them from the format table)
//
// The environment is read on every call, so tests point HOME and XDG_* at a scratch folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "xdg/Associations.h"
#include "xdg/FileUndo.h"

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
    // our removals empty it (the file a link there leads to, the link staying), lumora.desktop
    // only when it is on this record. Everything else that was there before stays.
    std::vector<std::string> Created;
    // The whole lines earlier runs added to the user's mimeapps.list, each "[group]type=value"
    // as written (what Apply returned). Such a line goes whole while it reads so, wherever
    // GLib moved it; one the user changed since only loses our id. None: a record from before
    // lines were kept, where the groups marked as the program's own tell which lines are ours.
    std::optional<std::vector<std::string>> Lines;
    // The user's own lines that earlier runs extended by our id, each "[group]type" (what Apply
    // returned): such a line only loses our id again. Every other line that names us is the
    // user's (a synced list, a default they chose) and stays as written. None: a record from
    // before these were kept, where every line naming us that is not on Lines counts as one.
    std::optional<std::vector<std::string>> Joined;
    // The SHA-256 (hex) of the lumora.desktop text the last run wrote (what Apply returned).
    // An entry on Created that no longer reads so was edited since (a menu editor's Name= or
    // Exec=): it is the user's from then on, kept as it is and never removed. None: a record
    // from before the text was kept, where the entry on Created is ours whatever it says.
    std::optional<std::string> EntryHash;
    // The folders made for the program's data folder (the store's record of them), and, in the
    // entry's text, every folder registering made for the program's files: the entry carries
    // them (X-Lumora-Made) so that they go with it also once the data folder is deleted.
    std::vector<std::string> DataFolders;
    std::vector<std::string> Made;
};

// What Apply leaves on record for the next run (see DesktopState), and what it has to say.
struct DesktopRecord {
    std::vector<std::string> Created;
    std::vector<std::string> Lines;
    std::vector<std::string> Joined;
    std::string EntryHash;  // empty: no entry of ours
    // Sentences for the user about what was left alone (an edited lumora.desktop).
    std::vector<std::string> Notes;
};

std::string DesktopFilePath();
std::string MimeAppsPath();
std::string ThumbnailerPath();

// The text of the two entries Apply writes.
std::string DesktopFileText(const DesktopState& state);
std::string ThumbnailerText(const DesktopState& state);

// Throws DesktopFileError (a sentence naming the file) when registering would overwrite a file
// of the user's: a lumora.desktop that is not on `created` (Lumora did not write it), or a
// mimeapps.list that is a link into a folder that does not exist. Checked before anything is
// written; Apply checks the same. With `desktop`, also a mimeapps.list of the user's that the
// desktop cannot read (a line that is no group, key or comment): our lines in it would open
// nothing, so registering would report a success the desktop never sees.
void CheckOwnFiles(const std::vector<std::string>& created);
void CheckOwnFiles(const std::vector<std::string>& created, const Associations& desktop);

// Brings the desktop's files in line with state, judged on `desktop` (read before anything
// changed): lumora.desktop, the program's lines in the user's mimeapps.list, lumora.thumbnailer
// and the MIME package. Returns what DesktopState::Created and Lines should hold from now on:
// the folders and files Apply (this run or an earlier one) created that are still there, and
// the whole lines of ours the list still holds.
//
// Where state asks for more than the desktop allows, the desktop wins. The program may join
// every list, but takes the first place (the default `gio mime` names) only for the types state
// claims, in every session the desktop serves (Associations::Sessions: no desktop, and each
// desktop with a list of its own):
//   - a type another program opens through an association (GLib puts the user's added
//     associations first) gets the line "type=<that program>;lumora.desktop;", so it keeps the
//     first place; where the user's own line for the type lists others but not that program,
//     our id at its end would come first, and where two sessions open it with two different
//     programs no one line keeps both: such a type gets no line;
//   - every line is checked against GLib's rules before it is written: a type whose default
//     would change gets none;
//   - a type that some mimeapps.list removed us from ([Removed Associations] naming
//     lumora.desktop, in any folder GLib reads: Associations::Removed) gets nothing back: no
//     added line, no default, no place in the entry's MimeType;
//   - the thumbnailer leaves out every type that another program's thumbnailer serves, in the
//     user's folder or the system's.
// The user's applications folder gets no mimeinfo.cache: update-desktop-database is never run,
// since a cache made where there was none puts every user application ahead of the system's
// defaults. Every file is written out beside itself before any is put in place, so a folder
// that may not be written (a read-only ~/.config, a thumbnailers folder of root's) or a full
// disk stops the run before anything shows; a failure after that (the MIME database's rebuild)
// puts back what the run changed. Throws std::system_error when a file cannot be written or
// removed, DesktopFileError as CheckOwnFiles (before anything is written); after a throw the
// home is as it was, folders this run made included. A lumora.desktop the user edited since
// (see EntryHash) is kept, and a sentence on Notes says so.
// `changed`, when given, says after a throw whether some desktop file is left changed (it
// could not be put back), so the caller keeps what it needs to take it back later. `undo`,
// when given, receives every change of a run that succeeds (the folders it made included), so
// the caller can take the run back when its own next step fails.
// `prepared`, when given, is called once every file is written beside its place and before
// the first is put there, with what the run may leave of ours: Created, the paths it may make
// that are not there now (the MIME database's files included), and Lines and Joined as they
// will stand. A caller that keeps the record writes it then, so that a run stopped half-way
// (killed, a power loss) leaves its files on record for unregistering; a throw from it ends
// the run with nothing changed.
DesktopRecord Apply(const DesktopState& state, const Associations& desktop, bool* changed = nullptr,
                    FileUndo* undo = nullptr,
                    const std::function<void(const DesktopRecord&)>& prepared = nullptr);
// The same over the desktop as it is now.
DesktopRecord Apply(const DesktopState& state);

// What of the program's the desktop holds, told by what it holds, for a command that has no
// record of it (the data folder deleted, the store damaged or replaced): an entry, thumbnailer
// entry or MIME package that reads exactly as Apply writes it, and the lines of the groups of
// the user's list that open with MimeApps::OwnMark. Created names, for Apply, the entry, the
// list when it holds nothing but groups of ours, the MIME database when our package is the only
// one it is built from, and the thumbnailers and mime folders (each goes only once empty; the
// applications folder, every program's, stays);
// Lines holds the marked lines. The thumbnailer entry and the package need no record: Apply
// removes them by name. A line naming the program outside a marked group cannot be told from
// the user's own, nor an entry that does not read as ours: neither is found.
struct OwnFound {
    bool Any = false;  // some file or line of ours is there
    std::vector<std::string> Created;
    std::vector<std::string> Lines;
};
OwnFound FindOwn(const Associations& desktop);

// The MimeType list the thumbnailer gets for state on `desktop` (see Apply).
std::vector<std::string> ThumbnailTypes(const DesktopState& state, const Associations& desktop);

}  // namespace lumora::xdg

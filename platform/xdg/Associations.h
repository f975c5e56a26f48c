// One look at the desktop's association files, taken once per command: the mimeapps.list
// files of every folder, the legacy defaults.list, the mimeinfo.cache files, the installed
// desktop entries, the shared MIME database's aliases and parents, and the thumbnailer entries.
// Every file is read and parsed once; the questions below are answered from memory.
//
// The effective default of a type follows the freedesktop MIME applications associations as
// GLib applies them (checked against `gio mime` on scratch trees):
//   - folders in order: $XDG_CONFIG_HOME, $XDG_CONFIG_DIRS, $XDG_DATA_HOME/applications,
//     $XDG_DATA_DIRS/applications;
//   - in each: <desktop>-mimeapps.list for each $XDG_CURRENT_DESKTOP name (only its
//     [Default Applications] counts), mimeapps.list, then in the applications folders
//     defaults.list ([Default Applications] only) and mimeinfo.cache ([MIME Cache] as added
//     associations);
//   - the desktop-specific lists make the default differ from one session to the next, so a
//     question may name the session (the desktop names it reads lists for) to judge it in;
//   - every [Default Applications] entry of every folder comes first, then the added
//     associations folder by folder, where a [Removed Associations] entry hides the same id in
//     later files and folders (and for the parent types tried after), and an id that an
//     earlier applications folder installs hides the same id's associations here;
//   - the first listed id that is installed wins: its entry is an application whose TryExec
//     and Exec program are found (Hidden=true does not count: GLib still opens with it);
//   - the type is unaliased first and its parents are tried after it; keys are unaliased;
//   - a file with a line that is neither a group, a key nor a comment is ignored whole, as is a
//     value that is not UTF-8; a key given twice counts with its last value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumora::xdg {

class Associations {
public:
    // Which folders a question looks at: the user's own ($XDG_CONFIG_HOME and
    // $XDG_DATA_HOME/applications), the system's (the rest) or all.
    enum class Scope { User, System, All };

    struct Found {
        std::string Id;
        bool FromDefault = false;  // a [Default Applications] entry, not an association
        std::string Type;          // the type it was found for: the asked one or a parent
    };

    // The desktop names a session reads desktop-specific lists for, in order
    // ($XDG_CURRENT_DESKTOP's names, lower-cased); empty: no desktop.
    using Session = std::vector<std::string>;

    // Reads the desktop's files now, from the environment as it is.
    static Associations Read();
    // The same desktop with the user's mimeapps.list reading as `text` instead, and with the
    // entry of `installed` (when given) in the user's applications folder: what GLib will see
    // once that text and that entry are written. Only the list is parsed again.
    Associations WithUserList(const std::string& text, const std::string& installed = {}) const;

    // The installed id that opens `type` by default within `scope`; nothing when none does.
    // Associations of `passOver` are skipped (its defaults still count): a program's own "open
    // with" entries are no claim to the default.
    // Judged in the current session.
    std::optional<Found> DefaultOf(const std::string& type, Scope scope,
                                   const std::string& passOver = {}) const;
    // The same in another session.
    std::optional<Found> DefaultIn(const Session& session, const std::string& type, Scope scope,
                                   const std::string& passOver = {}) const;
    // Every session this tree can serve, the current one first: no desktop, and each desktop
    // with a <desktop>-mimeapps.list in some folder (a name GLib can ask for: no capitals).
    // Another session reads the same files as one of these, so a default that stays in all of
    // them stays wherever the user logs in.
    const std::vector<Session>& Sessions() const { return sessions_; }
    // The entry of id is installed: some folder's copy is an application whose TryExec and
    // Exec program are found.
    bool IsInstalled(const std::string& id) const;
    // The shared MIME database's main name of a type (the type itself when it is no alias).
    std::string Unalias(const std::string& type) const;
    // Some mimeapps.list GLib takes removals from names id under [Removed Associations] for
    // type (aliases count): the user's, the system's and the legacy one in each applications
    // folder, whether or not an added line of the same file or an earlier folder hides the
    // removal. A desktop-specific list's removals do not count: GLib refuses them there.
    bool Removed(const std::string& type, const std::string& id) const;

    // The .thumbnailer file names (in $XDG_DATA_HOME/thumbnailers, then each
    // $XDG_DATA_DIRS/thumbnailers; names in order within a folder; a name seen once) whose
    // MimeType lists one of types (aliases count), leaving out those named in `except`. An
    // entry without Exec, or whose TryExec is not found, is passed over as the desktop's
    // thumbnail factory passes it over: it serves nothing.
    std::vector<std::string> ThumbnailersOf(const std::vector<std::string>& types, Scope scope,
                                            const std::set<std::string>& except = {}) const;

    // The text of the user's mimeapps.list ($XDG_CONFIG_HOME/mimeapps.list) as read, and
    // whether it was there. Reading throws DesktopFileError when it is there but cannot be
    // read, is not UTF-8 or is larger than MaxListBytes: such a list is never rewritten.
    const std::string& UserListText() const { return userListText_; }
    bool UserListExisted() const { return userListExisted_; }
    // The number (from 1) of the first line of the user's list as read that GLib's key-file
    // reader rejects (neither blank, a comment, a group nor a key, or a key before any group):
    // GLib then reads none of the file. Nothing when it reads.
    std::optional<size_t> UserListBadLine() const { return userListBadLine_; }

    static constexpr int64_t MaxListBytes = 8 << 20;

private:
    struct Tweaks {
        std::vector<std::string> defaults, additions, removals;
        std::vector<std::string> named;  // every id a [Removed Associations] line names
    };
    struct Folder {
        std::string path;
        bool user = false;
        bool config = false;
        std::map<std::string, Tweaks> tweaks;     // by unaliased type
        std::map<std::string, std::string> apps;  // desktop id -> file (applications folders)
        // The [Default Applications] entries of each <desktop>-mimeapps.list, by desktop name,
        // then by unaliased type.
        std::map<std::string, std::map<std::string, std::vector<std::string>>> desktopDefaults;
    };
    struct Thumbnailer {
        std::string name;
        bool user = false;
        std::vector<std::string> types;
    };

    void ReadFolder(Folder& folder);
    void ReadList(Folder& folder, const std::string& text, const std::string& addedGroup,
                  bool tweaksAllowed);
    void ReadDesktopList(Folder& folder, const std::string& desktop, const std::string& text);
    void ReadMimeDatabase();
    void ReadThumbnailers();
    bool Masked(size_t folder, const std::string& id) const;
    std::vector<std::string> WithParents(const std::string& type) const;
    bool InScope(const Folder& f, Scope scope) const;

    std::vector<Folder> folders_;
    std::map<std::string, std::string> aliases_;               // alias -> main type
    std::map<std::string, std::vector<std::string>> parents_;  // type -> parents
    std::vector<Thumbnailer> thumbnailers_;
    Session current_;
    std::vector<Session> sessions_;
    mutable std::map<std::string, bool> installed_;  // answers so far, by id
    std::string userListText_;
    bool userListExisted_ = false;
    std::optional<size_t> userListBadLine_;
};

}  // namespace lumora::xdg

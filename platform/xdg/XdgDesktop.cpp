// The program's desktop files.
//
//   [SECTION] Paths and entry texts
//   [SECTION] The lines of the user's list
//   [SECTION] Apply
#include "xdg/XdgDesktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>

#include "posix/Folders.h"
#include "xdg/DesktopEntry.h"
#include "xdg/MimeApps.h"
#include "xdg/MimePackage.h"
#include "xdg/XdgDirs.h"

namespace lumora::xdg {

namespace {

std::string JoinList(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& i : items)
        out += EscapeValue(i) + ";";
    return out;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw std::system_error(errno, std::generic_category(), "cannot remove " + path);
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

void AddOnce(std::vector<std::string>& list, const std::string& item) {
    if (!Contains(list, item)) list.push_back(item);
}

// The folder of a file we are about to write, with every folder made for it noted in `made`.
// Desktop folders are read by the desktop's other programs but written by the user alone:
// 0755 whatever the umask.
void MakeFolderOf(const std::string& path, std::vector<std::string>& made) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    std::vector<std::string> now;
    const int err = MakeFolders(folder, 0755, &now);
    for (const std::string& f : now)
        AddOnce(made, f);
    if (err != 0) throw std::system_error(err, std::generic_category(), "cannot create " + folder);
}

// Writes only when the content differs, so a repeated registration leaves the files (and
// their times) alone.
void Put(const std::string& path, const std::string& text, std::vector<std::string>& made) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && MimeApps::Load(path).Text() == text) return;
    MakeFolderOf(path, made);
    WriteFileAtomically(path, text);
}

std::string IdOf(const std::optional<Associations::Found>& found) {
    return found ? found->Id : std::string();
}

}  // namespace

// [SECTION] Paths and entry texts

std::string DesktopFilePath() {
    return DataHome() + "/applications/" + DesktopId;
}

std::string MimeAppsPath() {
    return ConfigHome() + "/mimeapps.list";
}

std::string ThumbnailerPath() {
    return DataHome() + "/thumbnailers/" + ThumbnailerFile;
}

std::string DesktopFileText(const DesktopState& s) {
    // TryExec hides the entry once the program has moved or gone, instead of offering a
    // command that fails. The icon is the file shipped beside the program.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           EscapeValue(s.Name) + "\nComment=" + EscapeValue(s.Comment) +
           (s.Icon.empty() ? std::string() : "\nIcon=" + EscapeValue(s.Icon)) +
           "\nExec=" + QuoteExecArgument(s.Program) + " %f\nTryExec=" + EscapeValue(s.Program) +
           "\nMimeType=" + JoinList(s.Types) +
           "\nTerminal=false\nCategories=Graphics;Viewer;\nNoDisplay=false\n";
}

std::string ThumbnailerText(const DesktopState& s) {
    return "[Thumbnailer Entry]\nTryExec=" + EscapeValue(s.ThumbnailerProgram) +
           "\nExec=" + QuoteExecArgument(s.ThumbnailerProgram) +
           " -s %s %i %o\nMimeType=" + JoinList(s.ThumbnailTypes) + "\n";
}

std::vector<std::string> ThumbnailTypes(const DesktopState& state, const Associations& desktop) {
    // Our own entry, in the user's folder or shipped system-wide, is no other program's.
    static const std::set<std::string> ours{ThumbnailerFile, "lumora-thumbnailer.thumbnailer"};
    std::vector<std::string> types;
    for (const std::string& t : state.ThumbnailTypes)
        if (desktop.ThumbnailersOf({t}, Associations::Scope::All, ours).empty()) types.push_back(t);
    return types;
}

// [SECTION] The lines of the user's list

namespace {

// Edits `list` (the user's list as read into `desktop`) to hold our lines for state, and
// returns the types that may not name us anywhere: those the user removed us from and those
// where we would move another program's default.
//
// GLib takes, per type, the [Default Applications] entries of every folder first, then the
// added associations folder by folder, the user's list first; the first installed id opens
// the file. So a line of ours is harmless where a default entry for the type itself decides,
// or where the program that opens the type now is named ahead of us on the same line.
std::vector<std::string> EditList(const DesktopState& state, const Associations& desktop,
                                  MimeApps& list) {
    std::vector<std::string> shut, claimed, wanted;
    for (const auto* from : {&state.Types, &state.OpenWithTypes, &state.DefaultTypes})
        for (const std::string& t : *from)
            if (desktop.RemovedByUser(t, DesktopId)) AddOnce(shut, t);
    for (const std::string& t : state.DefaultTypes)
        if (!Contains(shut, t)) AddOnce(claimed, t);
    for (const std::string& t : state.OpenWithTypes)
        if (!Contains(shut, t)) AddOnce(wanted, t);

    // What no longer applies goes first; the defaults are then judged without it.
    list.RemoveExcept(MimeApps::AddedGroup, DesktopId, wanted);
    list.RemoveExcept(MimeApps::DefaultGroup, DesktopId, claimed);
    // Our entry is judged as installed: it is written with the list.
    const std::string entry = state.Application ? std::string(DesktopId) : std::string();
    const Associations base = desktop.WithUserList(list.Text(), entry);

    std::vector<std::string> listed;
    for (const std::string& t : wanted) {
        const std::optional<std::vector<std::string>> line =
            list.Effective(MimeApps::AddedGroup, t);
        // Listed already (by an earlier run, or by the user): the default it gives stands.
        if (line && Contains(*line, DesktopId)) {
            listed.push_back(t);
            continue;
        }
        const std::optional<Associations::Found> owner =
            Contains(claimed, t) ? std::nullopt : base.DefaultOf(t, Associations::Scope::All);
        const bool decidedElsewhere = !owner || owner->Id == DesktopId ||
                                      (owner->FromDefault && owner->Type == base.Unalias(t));
        if (decidedElsewhere || (line && Contains(*line, owner->Id))) {
            list.Add(MimeApps::AddedGroup, t, DesktopId);
        } else if (!line || line->empty()) {
            list.Add(MimeApps::AddedGroup, t, DesktopId, owner->Id);
        } else {
            // The user's line lists others but not the program in effect: ours at its end
            // would come before that program.
            continue;
        }
        listed.push_back(t);
    }
    // A type that already has a default line keeps it: the claim rules decided it may be
    // claimed, but the line is the user's (or names us already).
    for (const std::string& t : claimed)
        if (!list.HasLine(MimeApps::DefaultGroup, t))
            list.Add(MimeApps::DefaultGroup, t, DesktopId);

    // GLib's own rules have the last word (masked ids, removals, parent types): a type we do
    // not claim whose default the new list would take from another program loses its line.
    const Associations after = desktop.WithUserList(list.Text(), entry);
    std::vector<std::string> keep;
    for (const std::string& t : listed) {
        const std::string was = IdOf(base.DefaultOf(t, Associations::Scope::All));
        if (!Contains(claimed, t) && !was.empty() &&
            was != IdOf(after.DefaultOf(t, Associations::Scope::All))) {
            AddOnce(shut, t);
            continue;
        }
        keep.push_back(t);
    }
    if (keep.size() != listed.size()) list.RemoveExcept(MimeApps::AddedGroup, DesktopId, keep);
    for (const std::string& t : wanted)
        if (!Contains(listed, t)) AddOnce(shut, t);
    return shut;
}

}  // namespace

// [SECTION] Apply

std::vector<std::string> Apply(const DesktopState& state) {
    return Apply(state, Associations::Read());
}

std::vector<std::string> Apply(const DesktopState& state, const Associations& desktop) {
    if (DataHome().empty() || ConfigHome().empty())
        throw std::system_error(ENOENT, std::generic_category(),
                                "the home folder is unknown (HOME is not set)");
    std::vector<std::string> made;
    for (const std::string& p : state.Created)
        if (Exists(p)) AddOnce(made, p);

    const std::string listPath = MimeAppsPath();
    MimeApps list = MimeApps::Parse(desktop.UserListText());
    const std::string before = list.Text();
    const std::vector<std::string> shut = EditList(state, desktop, list);

    if (state.Application) {
        DesktopState entry = state;
        entry.Types.clear();
        for (const std::string& t : state.Types)
            if (!Contains(shut, t) && !Contains(shut, desktop.Unalias(t))) entry.Types.push_back(t);
        Put(DesktopFilePath(), DesktopFileText(entry), made);
    } else {
        RemoveFile(DesktopFilePath());
    }

    const std::string after = list.Text();
    if (after.empty() && Contains(made, listPath)) {
        // A list that registering created and our removals emptied: it was never the user's.
        // One that was there before stays, even empty (and a link stays a link).
        RemoveFile(listPath);
    } else if (after != before) {
        if (!desktop.UserListExisted()) AddOnce(made, listPath);
        MakeFolderOf(listPath, made);
        WriteFileAtomically(listPath, after);
    }

    DesktopState thumbs = state;
    thumbs.ThumbnailTypes = ThumbnailTypes(state, desktop);
    if (state.Thumbnailer && !thumbs.ThumbnailTypes.empty())
        Put(ThumbnailerPath(), ThumbnailerText(thumbs), made);
    else
        RemoveFile(ThumbnailerPath());

    if (state.Application)
        InstallMimePackage(MimePackageText(), made);
    else
        RemoveMimePackage(made);

    // What we made and left empty goes, deepest first; a folder that holds anything now is
    // kept (and stays on the record until it is empty).
    std::sort(made.begin(), made.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::vector<std::string> left;
    for (const std::string& p : made) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode) && ::rmdir(p.c_str()) == 0) continue;
        left.push_back(p);
    }
    std::sort(left.begin(), left.end());
    return left;
}

}  // namespace lumora::xdg

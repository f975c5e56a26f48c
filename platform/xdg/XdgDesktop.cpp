// The program's desktop files.
//
//   [SECTION] Paths and entry texts
//   [SECTION] What the desktop allows
//   [SECTION] Apply
#include "xdg/XdgDesktop.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>

#include "xdg/DesktopEntry.h"
#include "xdg/MimeApps.h"
#include "xdg/MimePackage.h"
#include "xdg/XdgDirs.h"

extern char** environ;

namespace lumora::xdg {

namespace {

std::string JoinList(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& i : items)
        out += EscapeValue(i) + ";";
    return out;
}

void RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw std::system_error(errno, std::generic_category(), "cannot remove " + path);
}

// Writes only when the content differs, so a repeated registration leaves the files (and
// their times) alone.
void Put(const std::string& path, const std::string& text) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && MimeApps::Load(path).Text() == text) return;
    WriteFileAtomically(path, text);
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A type whose "open with" line would take the default from the program that has it now: that
// program holds it through an association, and the user's list does not already name it ahead
// of where our id would go. A type we claim, or one nobody else opens, is never held back.
bool HeldBack(const std::string& type, const DesktopState& state, const Associations& desktop,
              const MimeApps& list) {
    if (Contains(state.DefaultTypes, type)) return false;
    const std::optional<std::vector<std::string>> removed =
        list.Effective("Removed Associations", type);
    if (removed && Contains(*removed, DesktopId)) return true;
    const std::optional<Associations::Found> owner =
        desktop.DefaultOf(type, Associations::Scope::All, DesktopId);
    if (!owner || owner->FromDefault || owner->Id == DesktopId) return false;
    const std::optional<std::vector<std::string>> line = list.Effective(MimeApps::AddedGroup, type);
    return !(line && Contains(*line, owner->Id));
}

void RunQuietly(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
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
    // command that fails.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           EscapeValue(s.Name) + "\nComment=" + EscapeValue(s.Comment) +
           "\nExec=" + QuoteExecArgument(s.Program) + " %f\nTryExec=" + EscapeValue(s.Program) +
           "\nMimeType=" + JoinList(s.Types) +
           "\nTerminal=false\nCategories=Graphics;Viewer;\nNoDisplay=false\n";
}

std::string ThumbnailerText(const DesktopState& s) {
    return "[Thumbnailer Entry]\nTryExec=" + EscapeValue(s.ThumbnailerProgram) +
           "\nExec=" + QuoteExecArgument(s.ThumbnailerProgram) +
           " -s %s %i %o\nMimeType=" + JoinList(s.ThumbnailTypes) + "\n";
}

// [SECTION] What the desktop allows

std::vector<std::string> OpenWithTypes(const DesktopState& state, const Associations& desktop) {
    const MimeApps list = MimeApps::Parse(desktop.UserListText());
    std::vector<std::string> types;
    for (const std::string& t : state.Types)
        if (!HeldBack(t, state, desktop, list)) types.push_back(t);
    return types;
}

std::vector<std::string> ThumbnailTypes(const DesktopState& state, const Associations& desktop) {
    // Our own entry, in the user's folder or shipped system-wide, is no other program's.
    static const std::set<std::string> ours{ThumbnailerFile, "lumora-thumbnailer.thumbnailer"};
    std::vector<std::string> types;
    for (const std::string& t : state.ThumbnailTypes)
        if (desktop.ThumbnailersOf({t}, Associations::Scope::All, ours).empty()) types.push_back(t);
    return types;
}

// [SECTION] Apply

void Apply(const DesktopState& state) {
    Apply(state, Associations::Read());
}

void Apply(const DesktopState& state, const Associations& desktop) {
    if (DataHome().empty() || ConfigHome().empty())
        throw std::system_error(ENOENT, std::generic_category(),
                                "the home folder is unknown (HOME is not set)");
    const std::string listPath = MimeAppsPath();
    MimeApps list = MimeApps::Parse(desktop.UserListText());
    const std::string before = list.Text();

    if (state.Application) {
        DesktopState entry = state;
        entry.Types = OpenWithTypes(state, desktop);
        Put(DesktopFilePath(), DesktopFileText(entry));
    } else {
        RemoveFile(DesktopFilePath());
    }

    std::vector<std::string> openWith;
    for (const std::string& t : state.OpenWithTypes)
        if (!HeldBack(t, state, desktop, list)) openWith.push_back(t);
    list.RemoveExcept(MimeApps::AddedGroup, DesktopId, openWith);
    list.RemoveExcept(MimeApps::DefaultGroup, DesktopId, state.DefaultTypes);
    for (const std::string& t : openWith)
        list.Add(MimeApps::AddedGroup, t, DesktopId);
    // A type that already has a default line keeps it: the claim rules decided it may be
    // claimed, but the line is the user's (or names us already).
    for (const std::string& t : state.DefaultTypes)
        if (!list.HasLine(MimeApps::DefaultGroup, t))
            list.Add(MimeApps::DefaultGroup, t, DesktopId);
    const std::string after = list.Text();
    if (after.empty() && !before.empty() && desktop.UserListExisted()) {
        // Our removals emptied it: a list that says nothing is no file the user had.
        RemoveFile(listPath);
    } else if (after != before) {
        WriteFileAtomically(listPath, after);
    }

    DesktopState thumbs = state;
    thumbs.ThumbnailTypes = ThumbnailTypes(state, desktop);
    if (state.Thumbnailer && !thumbs.ThumbnailTypes.empty())
        Put(ThumbnailerPath(), ThumbnailerText(thumbs));
    else
        RemoveFile(ThumbnailerPath());

    if (state.Application)
        InstallMimePackage(MimePackageText());
    else
        RemoveMimePackage();

    if (IsExecutableFound("update-desktop-database"))
        RunQuietly({"update-desktop-database", "-q", DataHome() + "/applications"});
}

}  // namespace lumora::xdg

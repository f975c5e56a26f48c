// The program's desktop files and the mime-apps reads.
//
//   [SECTION] Paths and entry texts
//   [SECTION] Apply
//   [SECTION] Default applications
//   [SECTION] Thumbnailers
#include "xdg/XdgDesktop.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "xdg/DesktopEntry.h"
#include "xdg/MimeApps.h"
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
    const MimeApps current = MimeApps::Load(path);
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && current.Text() == text) return;
    WriteFileAtomically(path, text);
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

// mimeapps.list files in the mime-apps order, the desktop-specific ones first in each folder.
std::vector<std::string> ListFiles(bool user, bool machine) {
    std::vector<std::string> folders;
    if (user && !ConfigHome().empty()) folders.push_back(ConfigHome());
    if (machine)
        for (const std::string& d : ConfigDirs())
            folders.push_back(d);
    if (user && !DataHome().empty()) folders.push_back(DataHome() + "/applications");
    if (machine)
        for (const std::string& d : DataDirs())
            folders.push_back(d + "/applications");
    const std::vector<std::string> desktops = CurrentDesktops();
    std::vector<std::string> files;
    for (const std::string& f : folders) {
        for (const std::string& d : desktops)
            files.push_back(f + "/" + d + "-mimeapps.list");
        files.push_back(f + "/mimeapps.list");
    }
    return files;
}

std::optional<std::string> DefaultOver(const std::string& type, bool user, bool machine) {
    for (const std::string& file : ListFiles(user, machine)) {
        const MimeApps list = MimeApps::Load(file);
        for (const std::string& id : list.Entries(MimeApps::DefaultGroup, type))
            if (FindDesktopFile(id)) return id;
    }
    return std::nullopt;
}

std::vector<std::string> ThumbnailersIn(const std::vector<std::string>& folders,
                                        const std::vector<std::string>& types) {
    std::vector<std::string> found;
    for (const std::string& folder : folders) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
            const std::string name = e.path().filename().string();
            if (name.size() > 12 && name.compare(name.size() - 12, 12, ".thumbnailer") == 0)
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (std::find(found.begin(), found.end(), name) != found.end()) continue;
            const auto keys = ReadGroup(folder + "/" + name, "Thumbnailer Entry");
            if (!keys) continue;
            auto mime = keys->find("MimeType");
            if (mime == keys->end()) continue;
            for (const std::string& t : SplitList(mime->second))
                if (std::find(types.begin(), types.end(), t) != types.end()) {
                    found.push_back(name);
                    break;
                }
        }
    }
    return found;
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

// [SECTION] Apply

void Apply(const DesktopState& state) {
    if (DataHome().empty() || ConfigHome().empty())
        throw std::system_error(ENOENT, std::generic_category(),
                                "the home folder is unknown (HOME is not set)");
    if (state.Application)
        Put(DesktopFilePath(), DesktopFileText(state));
    else
        RemoveFile(DesktopFilePath());

    const std::string listPath = MimeAppsPath();
    MimeApps list = MimeApps::Load(listPath);
    const std::string before = list.Text();
    list.RemoveExcept(MimeApps::AddedGroup, DesktopId, state.OpenWithTypes);
    list.RemoveExcept(MimeApps::DefaultGroup, DesktopId, state.DefaultTypes);
    for (const std::string& t : state.OpenWithTypes)
        list.Add(MimeApps::AddedGroup, t, DesktopId);
    // A type that already has a default line keeps it: the claim rules decided it may be
    // claimed, but the line is the user's (or names us already).
    for (const std::string& t : state.DefaultTypes)
        if (!list.HasLine(MimeApps::DefaultGroup, t))
            list.Add(MimeApps::DefaultGroup, t, DesktopId);
    if (list.Text() != before) WriteFileAtomically(listPath, list.Text());

    if (state.Thumbnailer)
        Put(ThumbnailerPath(), ThumbnailerText(state));
    else
        RemoveFile(ThumbnailerPath());

    if (IsExecutableFound("update-desktop-database"))
        RunQuietly({"update-desktop-database", "-q", DataHome() + "/applications"});
}

// [SECTION] Default applications

std::optional<std::string> UserDefault(const std::string& type) {
    return DefaultOver(type, true, false);
}

std::optional<std::string> MergedDefault(const std::string& type) {
    return DefaultOver(type, true, true);
}

std::optional<std::string> MachineDefault(const std::string& type) {
    return DefaultOver(type, false, true);
}

// [SECTION] Thumbnailers

std::vector<std::string> UserThumbnailers(const std::vector<std::string>& types) {
    if (DataHome().empty()) return {};
    return ThumbnailersIn({DataHome() + "/thumbnailers"}, types);
}

std::vector<std::string> SystemThumbnailers(const std::vector<std::string>& types) {
    std::vector<std::string> folders;
    for (const std::string& d : DataDirs())
        folders.push_back(d + "/thumbnailers");
    return ThumbnailersIn(folders, types);
}

}  // namespace lumora::xdg

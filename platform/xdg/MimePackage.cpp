#include "xdg/MimePackage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>
#include <vector>

#include "posix/Folders.h"
#include "xdg/DesktopEntry.h"
#include "xdg/MimeApps.h"
#include "xdg/XdgDirs.h"

extern char** environ;

namespace lumora::xdg {

namespace {

namespace fs = std::filesystem;

std::string MimeFolder() {
    return DataHome().empty() ? std::string() : DataHome() + "/mime";
}

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Whether a system database maps the glob pattern to some type (globs2: "weight:type:pattern").
bool SystemHasGlob(const std::string& pattern) {
    for (const std::string& d : DataDirs()) {
        const std::string text = ReadAll(d + "/mime/globs2");
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            const size_t last = line.rfind(':');
            if (last != std::string::npos &&
                line.compare(last + 1, std::string::npos, pattern) == 0)
                return true;
        }
    }
    return false;
}

std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.insert(e.path().filename().string());
    return names;
}

// update-mime-database with every file it writes readable by all but writable by the user
// alone, whatever the umask we were started with (a stricter one stays); in a data folder that
// others may not enter, readable by the user alone. The umask is set in the child only: the
// program's other threads must not see it change.
void Rebuild() {
    const std::string folder = MimeFolder();
    if (folder.empty()) return;
    const std::string tool = ExecutablePath("update-mime-database");
    if (tool.empty()) return;
    struct stat st {};
    const bool privateHome = ::stat(DataHome().c_str(), &st) == 0 && (st.st_mode & 077) == 0;
    const mode_t extra = privateHome ? 077 : 022;
    std::string arg0 = "update-mime-database";
    std::vector<char*> argv{arg0.data(), const_cast<char*>(folder.c_str()), nullptr};
    const pid_t pid = ::fork();
    if (pid < 0) return;
    if (pid == 0) {
        // Only async-signal-safe calls from here: the parent may have other threads.
        const mode_t old = ::umask(0);
        ::umask(old | extra);
        // It explains at length when the folder is not on the search path: not for the user here.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execve(tool.c_str(), argv.data(), environ);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::string MimePackagePath() {
    const std::string folder = MimeFolder();
    return folder.empty() ? std::string() : folder + "/packages/lumora.xml";
}

std::string MimePackageText(const std::vector<std::string>& claimed) {
    std::string types;
    // By name only: no magic and no other glob (see the header).
    if (!SystemHasGlob("*.hdr"))
        types +=
            "  <mime-type type=\"image/vnd.radiance\">\n"
            "    <comment>Radiance HDR picture</comment>\n"
            "    <glob pattern=\"*.hdr\"/>\n"
            "  </mime-type>\n";
    // Large documents share the Photoshop type and its signature; only the name is missing.
    if (!SystemHasGlob("*.psb"))
        types +=
            "  <mime-type type=\"image/vnd.adobe.photoshop\">\n"
            "    <glob pattern=\"*.psb\"/>\n"
            "  </mime-type>\n";
    // JPEG XR under the type newer databases give it (the table's main type, which the default
    // lines name), with the older Windows name as its alias, so the lines of either name hold.
    // Only when this build opens it: the decoder program is optional.
    if (std::find(claimed.begin(), claimed.end(), "image/jxr") != claimed.end() &&
        !SystemHasGlob("*.jxr"))
        types +=
            "  <mime-type type=\"image/jxr\">\n"
            "    <comment>JPEG XR picture</comment>\n"
            "    <alias type=\"image/vnd.ms-photo\"/>\n"
            "    <glob pattern=\"*.jxr\"/>\n"
            "    <glob pattern=\"*.wdp\"/>\n"
            "    <glob pattern=\"*.hdp\"/>\n"
            "  </mime-type>\n";
    if (types.empty()) return {};
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n" +
           types + "</mime-info>\n";
}

void InstallMimePackage(const std::string& text, std::vector<std::string>& made) {
    const std::string path = MimePackagePath();
    if (path.empty()) return;
    if (text.empty()) {
        RemoveMimePackage(made);
        return;
    }
    std::error_code ec;
    if (fs::is_regular_file(path, ec) && ReadAll(path) == text) return;
    const std::string folder = MimeFolder();
    // New folders get 0755 whatever the umask: read by the desktop, written by the user alone.
    if (const int err = MakeFolders(folder + "/packages", 0755, &made); err != 0)
        throw std::system_error(err, std::generic_category(), "cannot create " + folder);
    WriteFileAtomically(path, text);
    const std::set<std::string> before = NamesIn(folder);
    Rebuild();
    for (const std::string& name : NamesIn(folder))
        if (!before.count(name)) made.push_back(folder + "/" + name);
}

void RemoveMimePackage(const std::vector<std::string>& made) {
    const std::string path = MimePackagePath();
    if (path.empty()) return;
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return;
        throw std::system_error(errno, std::generic_category(), "cannot remove " + path);
    }
    const std::string folder = MimeFolder();
    std::error_code ec;
    bool othersLeft = false;
    for (const auto& e : fs::directory_iterator(folder + "/packages", ec))
        if (e.path().extension() == ".xml") othersLeft = true;
    Rebuild();
    if (othersLeft) return;
    // Nothing of anyone's is left to build from: the files the rebuild wrote at the top of the
    // folder for our package alone go. Files that were there before stay as the rebuild left
    // them, and the type folders are removed by the caller once they are empty.
    for (const std::string& p : made) {
        if (fs::path(p).parent_path() != fs::path(folder)) continue;
        if (fs::is_regular_file(fs::symlink_status(p, ec))) fs::remove(p, ec);
    }
}

}  // namespace lumora::xdg

#include "xdg/MimePackage.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "xdg/DesktopEntry.h"
#include "xdg/MimeApps.h"
#include "xdg/XdgDirs.h"

extern char** environ;

namespace lumora::xdg {

namespace {

namespace fs = std::filesystem;

// The files update-mime-database writes at the top of a database folder.
const char* const kGenerated[] = {"XMLnamespaces", "aliases",   "generic-icons", "globs",
                                  "globs2",        "icons",     "magic",         "mime.cache",
                                  "subclasses",    "treemagic", "types",         "version"};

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

void Rebuild() {
    const std::string folder = MimeFolder();
    if (folder.empty() || !IsExecutableFound("update-mime-database")) return;
    std::string arg0 = "update-mime-database";
    std::vector<char*> argv{arg0.data(), const_cast<char*>(folder.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // It explains at length when the folder is not on the search path: not for the user here.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::string MimePackagePath() {
    const std::string folder = MimeFolder();
    return folder.empty() ? std::string() : folder + "/packages/lumora.xml";
}

std::string MimePackageText() {
    std::string types;
    if (!SystemHasGlob("*.hdr"))
        types +=
            "  <mime-type type=\"image/vnd.radiance\">\n"
            "    <comment>Radiance HDR picture</comment>\n"
            "    <magic priority=\"50\">\n"
            "      <match type=\"string\" value=\"#?RADIANCE\" offset=\"0\"/>\n"
            "      <match type=\"string\" value=\"#?RGBE\" offset=\"0\"/>\n"
            "    </magic>\n"
            "    <glob pattern=\"*.hdr\"/>\n"
            "    <glob pattern=\"*.pic\"/>\n"
            "  </mime-type>\n";
    // Large documents share the Photoshop type and its signature; only the name is missing.
    if (!SystemHasGlob("*.psb"))
        types +=
            "  <mime-type type=\"image/vnd.adobe.photoshop\">\n"
            "    <glob pattern=\"*.psb\"/>\n"
            "  </mime-type>\n";
    if (types.empty()) return {};
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n" +
           types + "</mime-info>\n";
}

void InstallMimePackage(const std::string& text) {
    const std::string path = MimePackagePath();
    if (path.empty()) return;
    if (text.empty()) {
        RemoveMimePackage();
        return;
    }
    std::error_code ec;
    if (fs::is_regular_file(path, ec) && ReadAll(path) == text) return;
    WriteFileAtomically(path, text);
    Rebuild();
}

void RemoveMimePackage() {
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
    // Nothing of anyone's is left to build from: what was built goes, then the folders that
    // are empty now. A folder that holds anything else stays.
    for (const char* name : kGenerated)
        fs::remove(folder + "/" + name, ec);
    std::vector<fs::path> folders;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.is_directory(ec)) folders.push_back(e.path());
    for (const fs::path& f : folders)
        fs::remove(f, ec);  // only when empty
    fs::remove(folder, ec);
}

}  // namespace lumora::xdg

#include "ui/FontFinder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>
#include <utility>

namespace lumora {

namespace {

constexpr int kMaxDepth = 4;

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string ExecutableFolder() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Breadth first, entries in name order, so the result does not depend on the order the file
// system lists them in. Directories are told apart by device and inode: a link back to a folder
// already seen is not entered again.
void IndexFolder(const std::string& root, std::map<std::string, std::string, std::less<>>& out) {
    std::set<std::pair<dev_t, ino_t>> seen;
    std::vector<std::string> level{root};
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    seen.emplace(st.st_dev, st.st_ino);
    for (int depth = 0; depth <= kMaxDepth && !level.empty(); ++depth) {
        std::vector<std::string> next;
        for (const std::string& folder : level) {
            DIR* dir = ::opendir(folder.c_str());
            if (dir == nullptr) continue;
            std::vector<std::string> names;
            while (dirent* e = ::readdir(dir)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            ::closedir(dir);
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) {
                const std::string path = Join(folder, name);
                if (::stat(path.c_str(), &st) != 0) continue;
                if (S_ISREG(st.st_mode)) {
                    out.emplace(name, path);  // the first (shallowest) one stays
                } else if (S_ISDIR(st.st_mode) && depth < kMaxDepth) {
                    if (seen.emplace(st.st_dev, st.st_ino).second) next.push_back(path);
                }
            }
        }
        level = std::move(next);
    }
}

}  // namespace

FontFinder::FontFinder(std::vector<std::string> folders) : folders_(std::move(folders)) {
    index_.resize(folders_.size());
    for (size_t i = 0; i < folders_.size(); ++i)
        IndexFolder(folders_[i], index_[i]);
}

std::vector<std::string> FontFinder::SystemFolders() {
    std::vector<std::string> folders;
    const std::string exe = ExecutableFolder();
    if (!exe.empty()) folders.push_back(Join(exe, "fonts"));
    folders.push_back("/usr/share/fonts");
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') {
        folders.push_back(Join(data, "fonts"));
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        folders.push_back(Join(Join(home, ".local/share"), "fonts"));
    }
    return folders;
}

std::shared_ptr<const FontFinder> FontFinder::System() {
    static const std::shared_ptr<const FontFinder> finder =
        std::make_shared<const FontFinder>(SystemFolders());
    return finder;
}

std::vector<std::string> FontFinder::FindAll(std::initializer_list<std::string_view> names) const {
    std::vector<std::string> found;
    for (std::string_view name : names) {
        for (const auto& folder : index_) {
            auto it = folder.find(name);
            if (it != folder.end()) found.push_back(it->second);
        }
    }
    return found;
}

}  // namespace lumora

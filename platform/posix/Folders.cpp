#include "posix/Folders.h"

#include <sys/stat.h>

#include <cerrno>

namespace lumora {

int MakeFolders(const std::string& path, unsigned mode, std::vector<std::string>* made) {
    if (path.empty()) return 0;
    if (path.find('\0') != std::string::npos) return EINVAL;
    // The parts front to back: "/a/b/c" makes "/a", then "/a/b", then "/a/b/c".
    size_t pos = 0;
    while (pos < path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        const std::string part = path.substr(0, next);
        pos = next + 1;
        if (part.empty() || part.back() == '/') continue;  // the root, or a doubled slash
        if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) == 0) {
            if (made) made->push_back(part);
            continue;
        }
        const int err = errno;
        struct stat st {};
        if (err == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        // A part that is no folder; or a part we may not create but which exists (a folder
        // above a read-only mount): stat tells which.
        if (err != EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return err == EEXIST ? ENOTDIR : err;
    }
    return 0;
}

}  // namespace lumora

#include "base/TempFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "posix/UniqueFd.h"

namespace lumora {

namespace {

std::string SharedFolder() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? std::string(t) : std::string("/tmp");
}

// The session's runtime folder, when it is a folder of this user's that nobody else may write
// into (a value inherited from another user, through sudo for instance, is not) and that we may
// write into ourselves: a read-only one (a read-only mount, a folder made 0500) is passed over
// as a missing one is, or the crash file would be written nowhere.
std::optional<std::string> RuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return std::nullopt;
    struct stat st {};
    if (::stat(runtime, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 022) != 0)
        return std::nullopt;
    if (::faccessat(AT_FDCWD, runtime, W_OK | X_OK, AT_EACCESS) != 0) return std::nullopt;
    return std::string(runtime);
}

// <shared>/lumora-<uid>: made 0700, and taken only when it is a real folder of this user's: a
// link or a folder that someone else made first in a shared /tmp would hand them our files.
std::optional<std::string> OwnFolderIn(const std::string& shared) {
    const std::string folder = TempFolder::Join(shared, "lumora-" + std::to_string(::geteuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::nullopt;
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.Get(), 0700) != 0) return std::nullopt;
    return folder;
}

}  // namespace

std::optional<std::string> TempFolder::Private() {
    if (auto runtime = RuntimeFolder()) return runtime;
    return OwnFolderIn(SharedFolder());
}

std::string TempFolder::Path() {
    if (auto runtime = RuntimeFolder()) return *runtime;
    return SharedFolder();
}

std::string TempFolder::Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    char last = folder.back();
    return (last == '/' || last == '\\') ? folder + name : folder + "/" + name;
}

}  // namespace lumora

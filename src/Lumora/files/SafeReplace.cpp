#include "files/SafeReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "files/FileErrors.h"
#include "files/RenameRules.h"
#include "files/ShellOps.h"
#include "trash/NoReplace.h"

namespace lumora {

namespace {

constexpr int kFirstNumber = 2;
constexpr int kLastNumber = 9999;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether anything (a dangling link too) stands at the path; other failures than "no such
// entry" are thrown, since they leave the answer unknown.
bool Exists(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw std::system_error(errno, std::generic_category(), "cannot look at " + path);
}

// A regular file, or a link that leads to one: what may stand at a target as its old file.
bool IsOldFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Failures name the file the user asked for, not the temporary that stands in for it.
void SyncFile(const std::string& path, const std::string& target) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + target);
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // EINVAL: a file system that keeps nothing to flush (a pipe-like or special one). A full
    // disk often shows only here, when the delayed blocks are allocated.
    if (err != 0 && err != EINVAL)
        throw std::system_error(err, std::generic_category(), "cannot write " + target);
}

// Best effort: the move is done whatever the answer, and a failure here says nothing about the
// file that the caller could act on.
void SyncFolder(const std::string& path) {
    const std::string folder = FolderOf(path);
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void Move(const std::string& from, const std::string& to) {
    if (const int err = trash::MoveNoReplace(from, to))
        throw std::system_error(err, std::generic_category(), "cannot write " + to);
}

}  // namespace

PlaceResult SafeReplace::Place(const std::string& temporary, const std::string& target,
                               const RecycleFn& recycle) {
    SyncFile(temporary, target);
    CheckReplaceable(target);
    if (!Exists(target)) {
        Move(temporary, target);
        SyncFolder(target);
        return {target, false, false};
    }

    bool gone = false;
    try {
        gone = recycle && recycle(target) && !Exists(target);
    } catch (...) {
        if (!IsFileSystemFailure(std::current_exception())) throw;
        gone = false;
    }

    if (!gone) {
        const std::string free = FreeName(target);
        Move(temporary, free);
        SyncFolder(free);
        return {free, false, true};
    }

    try {
        Move(temporary, target);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!IsFileSystemFailure(failure)) throw;
        throw IoError("The old " + FileNameOf(target) +
                          " is in the Trash, but the new file could not be put in its place (" +
                          FailureText(failure) + ")",
                      failure);
    }
    SyncFolder(target);
    return {target, true, false};
}

void SafeReplace::CheckReplaceable(const std::string& target) {
    if (!Exists(target) || IsOldFile(target)) return;
    struct stat st;
    const bool folder = ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // A folder would go to the trash with everything in it, for one picture.
    throw IoError(folder ? "A folder named " + FileNameOf(target) +
                               " stands where the new file should go; it was left as it is."
                         : FileNameOf(target) +
                               " is not a file (a device, a pipe or a broken link); it was left "
                               "as it is.");
}

std::string SafeReplace::FreeName(const std::string& path) {
    const NameSplit split = RenameRules::Split(path);
    const std::string folder = FolderOf(path);
    const std::string base =
        folder.empty() ? split.Stem : (folder == "/" ? "/" : folder + "/") + split.Stem;
    for (int n = kFirstNumber; n <= kLastNumber; ++n) {
        std::string candidate = base + " (" + std::to_string(n) + ")" + split.Extension;
        struct stat st;
        // A candidate that cannot be looked at is offered anyway: the no-overwrite move then
        // reports the real failure instead of "no free name".
        if (::lstat(candidate.c_str(), &st) != 0) return candidate;
    }
    throw IoError("There is no free file name next to " + FileNameOf(path) + ".");
}

bool SafeReplace::RecycleWithShell(const std::string& path) {
    return ShellOps::RecycleOnly(path);
}

}  // namespace lumora

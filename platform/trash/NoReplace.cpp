#include "trash/NoReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace lumora::trash {

namespace {

// The file system (or kernel) cannot do this kind of move at all, as opposed to refusing this
// particular one: try the next way.
bool Unsupported(int err) {
    return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP || err == EPERM;
}

int ByPlaceholder(int fromDir, const char* from, int toDir, const char* to,
                  const std::function<void(bool made)>& placeholder) {
    struct stat st;
    if (::fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISDIR(st.st_mode)) {
        // A folder may replace only an empty folder.
        if (::mkdirat(toDir, to, 0700) != 0) return errno;
    } else {
        if (placeholder) placeholder(false);
        const int fd =
            ::openat(toDir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return errno;
        ::close(fd);
        if (placeholder) placeholder(true);
    }
    if (::renameat(fromDir, from, toDir, to) != 0) {
        const int err = errno;
        if (S_ISDIR(st.st_mode))
            ::unlinkat(toDir, to, AT_REMOVEDIR);
        else
            ::unlinkat(toDir, to, 0);
        return err;
    }
    return 0;
}

}  // namespace

int MoveNoReplace(int fromDir, const char* from, int toDir, const char* to,
                  const std::function<void(bool made)>& placeholder) {
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    if (!Unsupported(err)) return err;

    // linkat without AT_SYMLINK_FOLLOW links a symbolic link itself, as rename would move it.
    if (::linkat(fromDir, from, toDir, to, 0) == 0) {
        if (::unlinkat(fromDir, from, 0) != 0) {
            err = errno;
            // Both names now lead to the file; give the new one back so the move did not happen.
            ::unlinkat(toDir, to, 0);
            return err;
        }
        return 0;
    }
    err = errno;
    if (err == EEXIST || err == EXDEV || err == ENOENT) return err;
    return ByPlaceholder(fromDir, from, toDir, to, placeholder);
}

int MoveNoReplace(const std::string& from, const std::string& to) {
    return MoveNoReplace(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

}  // namespace lumora::trash

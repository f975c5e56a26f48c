// Preloaded into a test program where FUSE is not at hand, so that a folder of the scratch disk
// behaves like a memory card for the calls the replacement makes: below $LUMORA_FAT_SHIM_ROOT,
// unnamed files (O_TMPFILE) are refused with EOPNOTSUPP, hard links with EPERM and renames with
// flags (RENAME_NOREPLACE, RENAME_EXCHANGE) with EINVAL, as vfat, exFAT and FUSE answer; and the
// inode numbers that stat reports change with $LUMORA_FAT_SHIM_MOUNT, as they do when a card is
// mounted again. Everything else, and everything elsewhere, passes through unchanged.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void* Real(const char* name) {
    return dlsym(RTLD_NEXT, name);
}

// The folder a descriptor names, or the working folder for AT_FDCWD.
static int FolderOf(int dirfd, char* out, size_t size) {
    if (dirfd == AT_FDCWD) return getcwd(out, size) ? 0 : -1;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = readlink(link, out, size - 1);
    if (n < 0) return -1;
    out[n] = '\0';
    return 0;
}

static int Below(int dirfd, const char* path) {
    const char* root = getenv("LUMORA_FAT_SHIM_ROOT");
    if (!root || !*root || !path) return 0;
    char full[PATH_MAX * 2];
    if (path[0] == '/') {
        snprintf(full, sizeof full, "%s", path);
    } else {
        char base[PATH_MAX];
        if (FolderOf(dirfd, base, sizeof base) != 0) return 0;
        snprintf(full, sizeof full, "%s/%s", base, path);
    }
    const size_t n = strlen(root);
    return strncmp(full, root, n) == 0 && (full[n] == '/' || full[n] == '\0');
}

static int BelowFd(int fd) {
    char path[PATH_MAX];
    return FolderOf(fd, path, sizeof path) == 0 && Below(AT_FDCWD, path);
}

static void Twist(struct stat* st) {
    const char* mount = getenv("LUMORA_FAT_SHIM_MOUNT");
    const unsigned long g = mount ? strtoul(mount, NULL, 10) : 0;
    st->st_ino ^= (ino_t)(g * 0x9E3779B97F4A7C15ull);
}

static int Refused(int err) {
    errno = err;
    return -1;
}

#define TMPFILE_REFUSED(dirfd, path, flags) (((flags)&O_TMPFILE) == O_TMPFILE && Below(dirfd, path))

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = (mode_t)va_arg(ap, int);
    va_end(ap);
    if (TMPFILE_REFUSED(AT_FDCWD, path, flags)) return Refused(EOPNOTSUPP);
    return ((int (*)(const char*, int, ...))Real("open"))(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = (mode_t)va_arg(ap, int);
    va_end(ap);
    if (TMPFILE_REFUSED(AT_FDCWD, path, flags)) return Refused(EOPNOTSUPP);
    return ((int (*)(const char*, int, ...))Real("open64"))(path, flags, mode);
}
int openat(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = (mode_t)va_arg(ap, int);
    va_end(ap);
    if (TMPFILE_REFUSED(dirfd, path, flags)) return Refused(EOPNOTSUPP);
    return ((int (*)(int, const char*, int, ...))Real("openat"))(dirfd, path, flags, mode);
}
int openat64(int dirfd, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = (mode_t)va_arg(ap, int);
    va_end(ap);
    if (TMPFILE_REFUSED(dirfd, path, flags)) return Refused(EOPNOTSUPP);
    return ((int (*)(int, const char*, int, ...))Real("openat64"))(dirfd, path, flags, mode);
}

int link(const char* from, const char* to) {
    if (Below(AT_FDCWD, to)) return Refused(EPERM);
    return ((int (*)(const char*, const char*))Real("link"))(from, to);
}
int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    if (Below(toDir, to)) return Refused(EPERM);
    return ((int (*)(int, const char*, int, const char*, int))Real("linkat"))(fromDir, from, toDir,
                                                                              to, flags);
}
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    if (flags != 0 && Below(toDir, to)) return Refused(EINVAL);
    return ((int (*)(int, const char*, int, const char*, unsigned int))Real("renameat2"))(
        fromDir, from, toDir, to, flags);
}

int stat(const char* path, struct stat* st) {
    const int rc = ((int (*)(const char*, struct stat*))Real("stat"))(path, st);
    if (rc == 0 && Below(AT_FDCWD, path)) Twist(st);
    return rc;
}
int lstat(const char* path, struct stat* st) {
    const int rc = ((int (*)(const char*, struct stat*))Real("lstat"))(path, st);
    if (rc == 0 && Below(AT_FDCWD, path)) Twist(st);
    return rc;
}
int fstat(int fd, struct stat* st) {
    const int rc = ((int (*)(int, struct stat*))Real("fstat"))(fd, st);
    if (rc == 0 && BelowFd(fd)) Twist(st);
    return rc;
}
int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    const int rc =
        ((int (*)(int, const char*, struct stat*, int))Real("fstatat"))(dirfd, path, st, flags);
    if (rc == 0 && Below(dirfd, path)) Twist(st);
    return rc;
}

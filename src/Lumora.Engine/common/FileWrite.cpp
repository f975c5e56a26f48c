#include "common/FileWrite.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace lumora {

namespace {

// 16 random hexadecimal digits: a temporary name nobody can plant in advance in a shared folder.
std::string RandomSuffix() {
    uint64_t v = 0;
    if (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
        // No entropy (a very early boot): the process, the clock and the address of a local
        // still differ between any two writers; O_EXCL catches the rest.
        v = (static_cast<uint64_t>(::getpid()) << 32) ^ static_cast<uint64_t>(::clock()) ^
            reinterpret_cast<uintptr_t>(&v);
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the rename itself durable; a folder that cannot be opened or synced (some network file
// systems) leaves the file written all the same.
void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

void WriteFileReplacing(const std::string& path, std::string_view bytes, unsigned mode) {
    // A file that exists keeps its permissions (a user who made a report readable to others, or
    // private, keeps it so); a new one gets `mode`. A link in its place is replaced, not written
    // through, so the link's target lends it no mode either (a planted link to a world-readable
    // file must not make a private report readable).
    struct stat old;
    const bool keepMode = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        tmp = path + ".tmp-" + RandomSuffix();
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + path);
    int err = 0;
    if (keepMode && ::fchmod(fd, old.st_mode & 07777) != 0) err = errno;
    size_t off = 0;
    while (err == 0 && off < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        off += static_cast<size_t>(w);
    }
    // The content reaches the disk before the name does: after a power cut the target is the old
    // file or the whole new one, never an empty file under the new name.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        throw std::system_error(err, std::generic_category(), "cannot write " + path);
    }
    SyncFolder(FolderOf(path));
}

}  // namespace lumora

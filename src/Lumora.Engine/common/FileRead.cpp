#include "common/FileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace lumora {

ReadOnlyFile::ReadOnlyFile(const std::string& path) {
    // O_NONBLOCK: opening a FIFO named like a picture would otherwise wait for a writer
    // forever. It changes nothing for the regular files that are kept.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path);
    struct stat st;
    int err = 0;
    if (::fstat(fd_, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    else if (!S_ISREG(st.st_mode))
        err = ENXIO;  // FIFO, socket or device: no picture, and reading one may never end
    if (err) {
        ::close(fd_);
        throw std::system_error(err, std::generic_category(), path);
    }
    length_ = static_cast<int64_t>(st.st_size);
}

ReadOnlyFile::~ReadOnlyFile() {
    ::close(fd_);
}

int64_t ReadAt(int fd, uint8_t* buffer, int64_t n, int64_t offset) {
    int64_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, buffer + got, static_cast<size_t>(n - got), offset + got);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "read failed");
        }
        if (r == 0) break;
        got += r;
    }
    return got;
}

}  // namespace lumora

#include "ExportTempFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <system_error>

namespace lumora {

namespace {

std::string RandomHex32() {
    static const char* hex = "0123456789abcdef";
    std::random_device rd;  // the kernel's random source: names are not guessable in advance
    std::string s;
    s.reserve(32);
    for (int i = 0; i < 4; ++i) {
        uint32_t v = rd();
        for (int k = 0; k < 8; ++k, v >>= 4)
            s += hex[v & 0xF];
    }
    return s;
}

}  // namespace

std::string ExportTempFile::TempFolder() {
    const char* t = std::getenv("TMPDIR");
    return (t && *t) ? std::string(t) : std::string("/tmp");
}

ExportTempFile::ExportTempFile(const std::string& folder) {
    std::string dir = folder.empty() ? TempFolder() : folder;
    if (dir.back() != '/') dir += '/';
    // A clash with an existing name (planted or chance) is never opened: a new name is drawn.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string path = dir + "lumora-export-" + RandomHex32() + ".tmp";
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            struct stat st;
            if (::fstat(fd, &st) != 0) {
                int e = errno;
                ::close(fd);
                ::unlink(path.c_str());
                throw std::system_error(e, std::generic_category(), "cannot create " + path);
            }
            path_ = std::move(path);
            fd_ = fd;
            dev_ = st.st_dev;
            ino_ = st.st_ino;
            return;
        }
        if (errno != EEXIST)
            throw std::system_error(errno, std::generic_category(),
                                    "cannot create a temporary file in " + dir);
    }
    throw std::system_error(EEXIST, std::generic_category(),
                            "cannot create a temporary file in " + dir);
}

ExportTempFile::~ExportTempFile() {
    if (fd_ < 0) return;
    struct stat named;
    // Only our own file is removed; failures to remove are of no consequence to the export.
    if (::lstat(path_.c_str(), &named) == 0 && named.st_dev == dev_ && named.st_ino == ino_)
        ::unlink(path_.c_str());
    ::close(fd_);
}

namespace {

std::vector<uint8_t> ReadFd(int fd, const std::string& path) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot read " + path);
    if (st.st_size < 0 || st.st_size > INT32_MAX)
        throw std::length_error("the exported file is larger than 2 GiB");
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::pread(fd, bytes.data() + off, bytes.size() - off, static_cast<off_t>(off));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot read " + path);
        }
        if (n == 0) break;  // shrank meanwhile: what is there is the file
        off += static_cast<size_t>(n);
    }
    bytes.resize(off);
    return bytes;
}

}  // namespace

std::vector<uint8_t> ExportTempFile::ReadAll() {
    struct stat named;
    if (::lstat(path_.c_str(), &named) != 0 || (named.st_dev == dev_ && named.st_ino == ino_))
        return ReadFd(fd_, path_);
    // The writer put a new file in place of ours.
    int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot read " + path_);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        throw std::system_error(EPERM, std::generic_category(),
                                "the temporary export file was replaced: " + path_);
    }
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    try {
        std::vector<uint8_t> bytes = ReadFd(fd, path_);
        ::close(fd);
        return bytes;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

}  // namespace lumora

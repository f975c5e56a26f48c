#include "common/FileRead.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <system_error>

namespace lumora {

namespace {

class FileKindErrors final : public std::error_category {
public:
    const char* name() const noexcept override { return "file kind"; }
    std::string message(int kind) const override {
        switch (static_cast<FileKind>(kind)) {
            case FileKind::Pipe:
                return "it is a pipe, not a regular file";
            case FileKind::Device:
                return "it is a device, not a regular file";
            case FileKind::Socket:
                return "it is a socket, not a regular file";
        }
        return "it is not a regular file";
    }
};

}  // namespace

const std::error_category& FileKindCategory() {
    static const FileKindErrors category;
    return category;
}

ReadOnlyFile::ReadOnlyFile(const std::string& path) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. Reads of a
    // regular file ignore the flag.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), path);
    struct stat st;
    std::error_code err;
    if (::fstat(fd_, &st) != 0)
        err = std::error_code(errno, std::generic_category());
    else if (S_ISDIR(st.st_mode))
        err = std::error_code(EISDIR, std::generic_category());
    else if (S_ISFIFO(st.st_mode))
        err = std::error_code(static_cast<int>(FileKind::Pipe), FileKindCategory());
    else if (S_ISSOCK(st.st_mode))
        err = std::error_code(static_cast<int>(FileKind::Socket), FileKindCategory());
    else if (!S_ISREG(st.st_mode))
        err = std::error_code(static_cast<int>(FileKind::Device), FileKindCategory());
    if (err) {
        ::close(fd_);
        throw std::system_error(err, path);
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

FileBytes::FileBytes(int fd, int64_t n) {
    const size_t want = n > 0 ? static_cast<size_t>(n) : 0;
    if (want < kMappedMinimum) {
        data_ = static_cast<uint8_t*>(std::malloc(want ? want : 1));
        if (!data_) throw std::bad_alloc();
    } else {
        // Huge pages only come to 2 MiB aligned runs: map 2 MiB more than the aligned run needs
        // and give back what lies outside it.
        constexpr size_t kHuge = size_t{1} << 21;
        const size_t length = (want + kHuge - 1) & ~(kHuge - 1);
        void* p = ::mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        const uintptr_t start = reinterpret_cast<uintptr_t>(p);
        const uintptr_t aligned = (start + kHuge - 1) & ~(uintptr_t{kHuge} - 1);
        if (aligned > start) ::munmap(p, aligned - start);
        if (const size_t tail = kHuge - (aligned - start))
            ::munmap(reinterpret_cast<void*>(aligned + length), tail);
        data_ = reinterpret_cast<uint8_t*>(aligned);
        mapped_ = length;
#ifdef MADV_HUGEPAGE
        ::madvise(data_, mapped_, MADV_HUGEPAGE);  // a hint: without it, 4 KiB pages
#endif
    }
    try {
        size_ = static_cast<size_t>(ReadAt(fd, data_, static_cast<int64_t>(want), 0));
    } catch (...) {
        Release();
        throw;
    }
}

FileBytes::~FileBytes() {
    Release();
}

void FileBytes::Release() noexcept {
    if (mapped_)
        ::munmap(data_, mapped_);
    else
        std::free(data_);
    data_ = nullptr;
    mapped_ = 0;
}

}  // namespace lumora

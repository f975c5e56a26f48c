#include "com/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

namespace lumora::com {

namespace {

// Shared reference counting and interface answers of both stream kinds.
class StreamBase : public IStream {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IStream) {
            *out = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

protected:
    virtual ~StreamBase() = default;

    // Moves the position as Seek asks, within [0, size].
    HRESULT MoveTo(int64_t move, uint32_t origin, uint64_t size, uint64_t* newPosition) {
        int64_t base;
        switch (origin) {
            case STREAM_SEEK_SET:
                base = 0;
                break;
            case STREAM_SEEK_CUR:
                base = static_cast<int64_t>(pos_);
                break;
            case STREAM_SEEK_END:
                base = static_cast<int64_t>(size);
                break;
            default:
                return E_INVALIDARG;
        }
        int64_t target;
        if (__builtin_add_overflow(base, move, &target) || target < 0) return E_INVALIDARG;
        pos_ = static_cast<uint64_t>(target);
        if (newPosition) *newPosition = pos_;
        return S_OK;
    }

    uint64_t pos_ = 0;

private:
    std::atomic<ULONG> refs_{1};
};

class FileStream final : public StreamBase {
public:
    explicit FileStream(int fd) : fd_(fd) {}
    HRESULT Read(void* buffer, ULONG cb, ULONG* read) override {
        if (read) *read = 0;
        if (!buffer && cb) return E_POINTER;
        ssize_t n;
        do {
            n = ::pread(fd_, buffer, cb, static_cast<off_t>(pos_));
        } while (n < 0 && errno == EINTR);
        if (n < 0) return HResultFromWin32(30);  // read fault
        pos_ += static_cast<uint64_t>(n);
        if (read) *read = static_cast<ULONG>(n);
        return static_cast<ULONG>(n) == cb ? S_OK : S_FALSE;
    }
    HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition) override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return E_FAIL;
        return MoveTo(move, origin, static_cast<uint64_t>(st.st_size), newPosition);
    }
    HRESULT Stat(STATSTG* stat, uint32_t) override {
        if (!stat) return E_POINTER;
        struct stat st;
        if (::fstat(fd_, &st) != 0) return E_FAIL;
        stat->cbSize = static_cast<uint64_t>(st.st_size);
        return S_OK;
    }

private:
    ~FileStream() override { ::close(fd_); }
    int fd_;
};

class MemoryStream final : public StreamBase {
public:
    explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    HRESULT Read(void* buffer, ULONG cb, ULONG* read) override {
        if (read) *read = 0;
        if (!buffer && cb) return E_POINTER;
        uint64_t left = pos_ < bytes_.size() ? bytes_.size() - pos_ : 0;
        ULONG n = static_cast<ULONG>(left < cb ? left : cb);
        if (n) std::memcpy(buffer, bytes_.data() + pos_, n);
        pos_ += n;
        if (read) *read = n;
        return n == cb ? S_OK : S_FALSE;
    }
    HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition) override {
        return MoveTo(move, origin, bytes_.size(), newPosition);
    }
    HRESULT Stat(STATSTG* stat, uint32_t) override {
        if (!stat) return E_POINTER;
        stat->cbSize = bytes_.size();
        return S_OK;
    }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace

IStream* CreateFileStream(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    else if (!S_ISREG(st.st_mode))
        err = ESPIPE;
    if (err) {
        ::close(fd);
        errno = err;
        return nullptr;
    }
    auto* s = new (std::nothrow) FileStream(fd);
    if (!s) ::close(fd);
    return s;
}

IStream* CreateMemoryStream(std::vector<uint8_t> bytes) {
    return new (std::nothrow) MemoryStream(std::move(bytes));
}

}  // namespace lumora::com

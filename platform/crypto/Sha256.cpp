#include "crypto/Sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include <openssl/evp.h>

#include "crypto/CryptoError.h"

namespace lumora {

struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->md = EVP_MD_CTX_new();
    if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1)
        throw CryptoError("SHA-256 is not available.");
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* bytes, size_t size) {
    if (size != 0 && EVP_DigestUpdate(context_->md, bytes, size) != 1)
        throw CryptoError("SHA-256 failed.");
}

Sha256::Digest Sha256::Finish() {
    Digest d{};
    unsigned n = 0;
    if (EVP_DigestFinal_ex(context_->md, d.data(), &n) != 1 || n != d.size())
        throw CryptoError("SHA-256 failed.");
    return d;
}

Sha256::Digest Sha256::Of(std::string_view bytes) {
    Sha256 h;
    h.Update(bytes.data(), bytes.size());
    return h.Finish();
}

Sha256::Digest Sha256::OfFile(const std::string& path) {
    // Read-only and shared: others may read the file meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    Sha256 h;
    std::vector<uint8_t> buffer(size_t{1} << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), path);
        }
        if (n == 0) break;
        h.Update(buffer.data(), static_cast<size_t>(n));
    }
    return h.Finish();
}

std::string Sha256::Hex(const Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(64);
    for (uint8_t b : digest) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s;
}

}  // namespace lumora

// SHA-256 (OpenSSL 3): streaming over bytes or over a whole file, read 1 MiB at a time so an
// installer of any size is hashed in fixed memory.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lumora {

class Sha256 {
public:
    using Digest = std::array<uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* bytes, size_t size);
    // Ends the hash; the object cannot be updated afterwards.
    Digest Finish();

    static Digest Of(std::string_view bytes);
    // Throws std::system_error (errno, naming the path) when the file cannot be opened or read.
    static Digest OfFile(const std::string& path);
    // 64 lower-case hexadecimal digits.
    static std::string Hex(const Digest& digest);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace lumora

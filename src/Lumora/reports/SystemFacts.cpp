#include "reports/SystemFacts.h"

#include <gnu/libc-version.h>
#include <sys/random.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <vector>

namespace lumora {

std::string SystemFacts::Os() {
    utsname u{};
    std::vector<std::string> numbers;
    if (uname(&u) == 0) {
        std::string current;
        for (const char* p = u.release;; ++p) {
            if (*p >= '0' && *p <= '9') {
                current += *p;
            } else {
                if (!current.empty()) numbers.push_back(current);
                current.clear();
                if (*p != '.' || numbers.size() == 3) break;
            }
        }
    }
    while (numbers.size() < 3)
        numbers.push_back("0");
    return "Linux " + numbers[0] + "." + numbers[1] + "." + numbers[2] + ".0";
}

std::string SystemFacts::Runtime() {
    return std::string("glibc ") + gnu_get_libc_version();
}

std::string SystemFacts::NewId() {
    uint8_t b[16];
    size_t got = 0;
    while (got < sizeof b) {
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += static_cast<size_t>(n);
    }
    if (got < sizeof b) {
        // No kernel randomness (a very old kernel or a seccomp filter): the id only has to be
        // unique, not secret.
        std::random_device rd;
        for (size_t i = got; i < sizeof b; ++i)
            b[i] = static_cast<uint8_t>(rd());
    }
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char* hex = "0123456789abcdef";
    std::string id;
    for (const uint8_t v : b) {
        id += hex[v >> 4];
        id += hex[v & 0xF];
    }
    return id;
}

}  // namespace lumora

// What a report says about the system it was made on, in forms that name nothing personal.
#pragma once

#include <string>

namespace lumora {

struct SystemFacts {
    // "Linux " and the kernel release's leading numbers as major.minor.patch, then ".0"
    // ("Linux 6.1.0.0" for release "6.1.0-18-amd64").
    static std::string Os();
    // "glibc " and the C library's version.
    static std::string Runtime();
    // 32 lower-case hexadecimal digits of a random version 4 UUID (getrandom).
    static std::string NewId();
};

}  // namespace lumora

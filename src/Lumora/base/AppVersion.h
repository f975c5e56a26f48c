#pragma once

#include <string>
#include <string_view>

namespace lumora {

struct AppVersion {
    // The program's version text "x.y.z": the product version the build stamps
    // ("x.y.z+<revision>") through Cut, computed once.
    static const std::string& Number();
    // The product version cut at the first "+"; anything without exactly two dots reads as
    // "0.0.0" (an empty text included).
    static std::string Cut(std::string_view productVersion);
};

}  // namespace lumora

#pragma once

#include <string>

namespace lumora {

struct AppVersion {
    // The program's version text "x.y.z".
    static const std::string& Number();
};

}  // namespace lumora

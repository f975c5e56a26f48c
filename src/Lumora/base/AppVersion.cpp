#include "AppVersion.h"

namespace lumora {

std::string AppVersion::Cut(std::string_view productVersion) {
    std::string v(productVersion.substr(0, productVersion.find('+')));
    int dots = 0;
    for (char c : v)
        dots += c == '.';
    return dots == 2 ? v : "0.0.0";
}

const std::string& AppVersion::Number() {
    static const std::string number = Cut(LUMORA_PRODUCT_VERSION);
    return number;
}

}  // namespace lumora

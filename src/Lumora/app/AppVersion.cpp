#include "AppVersion.h"

namespace lumora {

namespace {

// The product version as the build stamps it, cut at the first "+"; anything that is not of
// the form x.y.z reads as 0.0.0.
std::string Normalise(std::string v) {
    v = v.substr(0, v.find('+'));
    int dots = 0;
    for (char c : v)
        dots += c == '.';
    return dots == 2 ? v : "0.0.0";
}

}  // namespace

const std::string& AppVersion::Number() {
    static const std::string number = Normalise(LUMORA_PRODUCT_VERSION);
    return number;
}

}  // namespace lumora

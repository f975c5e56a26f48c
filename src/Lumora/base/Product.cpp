#include "base/Product.h"

#include <optional>

#include "net/Http.h"

// Set for this file alone by src/Lumora/CMakeLists.txt, so a new origin recompiles one file.
#ifndef LUMORA_SERVER
#define LUMORA_SERVER ""
#endif

namespace lumora {

namespace {

std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

}  // namespace

const std::string& Product::Server() {
    static const std::string server = Trimmed(LUMORA_SERVER);
    return server;
}

std::string Product::ServerHost(const std::string& origin) {
    if (origin.empty()) return {};
    const std::optional<HttpAddress> address = HttpAddress::Parse(origin);
    return address ? address->Host : std::string();
}

std::string Product::WebAddress(const std::string& origin) {
    // An origin that is no http(s) address would only give the user a link that goes nowhere.
    const std::string base = Trimmed(origin);
    return ServerHost(base).empty() ? std::string() : base + "/lumora";
}

std::string Product::WithoutScheme(const std::string& address) {
    const size_t at = address.find("://");
    return at == std::string::npos ? address : address.substr(at + 3);
}

}  // namespace lumora

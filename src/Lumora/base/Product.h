// Where the maker lives on the web, fixed when the program is built: the server origin
// LUMORA_SERVER (a CMake cache setting, an https origin such as "https://lumora.example", empty
// by default) and the product's web page on it. The update service, the report upload, the
// about box and the update question all read these, so one build setting moves them together.
//
// An empty origin means this build talks to nobody: reports cannot be sent, updates are never
// checked nor asked about, and the about box shows no link.
#pragma once

#include <string>

namespace lumora {

class Product {
public:
    // The origin as built, every trailing "/" removed; empty for none.
    static const std::string& Server();
    static bool HasServer() { return !Server().empty(); }
    // The host name of Server() (no port, IPv6 without brackets, lower case); empty when there
    // is no server or its text is not an http(s) address.
    static std::string ServerHost(const std::string& origin = Server());
    // The product's web page: origin + "/lumora"; empty without a server or when the origin is
    // not an http(s) address.
    static std::string WebAddress(const std::string& origin = Server());
    // An address shown to the user: the text after "://" (host and path), the whole text when
    // it has no scheme.
    static std::string WithoutScheme(const std::string& address);
};

}  // namespace lumora

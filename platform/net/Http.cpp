#include "net/Http.h"

#include <arpa/inet.h>

#include <cstring>

namespace lumora {

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerText(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = Lower(c);
    return out;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

}  // namespace

std::optional<std::string> HttpRequest::Header(std::string_view name) const {
    for (const HttpHeader& h : Headers)
        if (SameIgnoringCase(h.Name, name)) return h.Value;
    return std::nullopt;
}

std::optional<HttpAddress> HttpAddress::Parse(std::string_view url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F || c == '\\') return std::nullopt;
    const size_t sep = url.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    HttpAddress a;
    a.Scheme = LowerText(url.substr(0, sep));
    if (a.Scheme != "http" && a.Scheme != "https") return std::nullopt;
    const std::string_view rest = url.substr(sep + 3);
    const size_t end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view afterHost;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        a.Host = LowerText(authority.substr(1, close - 1));
        afterHost = authority.substr(close + 1);
    } else {
        const size_t colon = authority.find(':');
        a.Host = LowerText(authority.substr(0, colon));
        afterHost = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    if (a.Host.empty()) return std::nullopt;
    if (!afterHost.empty()) {
        // Only ":" and a port number may follow the host.
        if (afterHost[0] != ':' || afterHost.size() < 2 || afterHost.size() > 6)
            return std::nullopt;
        for (char c : afterHost.substr(1))
            if (c < '0' || c > '9') return std::nullopt;
    }
    a.Rest = std::string(afterHost) +
             std::string(end == std::string_view::npos ? std::string_view() : rest.substr(end));
    return a;
}

bool HttpAddress::IsLoopback() const {
    if (Host == "localhost") return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, Host.c_str(), &v4) == 1)
        return (reinterpret_cast<const unsigned char*>(&v4.s_addr)[0]) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, Host.c_str(), &v6) == 1)
        return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    return false;
}

std::string StandardReason(int32_t status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Content";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 507:
            return "Insufficient Storage";
        case 511:
            return "Network Authentication Required";
        default:
            return {};
    }
}

}  // namespace lumora

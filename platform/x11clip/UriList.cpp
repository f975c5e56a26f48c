#include "x11clip/UriList.h"

namespace lumora::x11clip {

namespace {

bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Splits at LF, dropping one CR before it; a last line without LF counts too.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!last || !line.empty()) lines.push_back(line);
        if (last) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::string FileUri(std::string_view path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    out.reserve(out.size() + path.size());
    for (unsigned char c : path) {
        if (Unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> LocalPath(std::string_view uri) {
    if (!StartsWithNoCase(uri, "file://")) return std::nullopt;
    std::string_view rest = uri.substr(7);
    if (StartsWithNoCase(rest, "localhost/")) rest.remove_prefix(9);
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    std::string path;
    path.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '%') {
            if (i + 2 >= rest.size()) return std::nullopt;
            const int hi = HexValue(rest[i + 1]);
            const int lo = HexValue(rest[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            const char decoded = static_cast<char>(hi << 4 | lo);
            if (decoded == '\0') return std::nullopt;
            path += decoded;
            i += 2;
        } else if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '#' || c == '?') {
            // Raw blanks and controls are not URI characters; a fragment or query is no file.
            return std::nullopt;
        } else {
            path += c;
        }
    }
    return path;
}

std::string FormatUriList(const std::vector<std::string>& paths) {
    std::string out;
    for (const std::string& p : paths)
        out += FileUri(p) + "\r\n";
    return out;
}

std::string FormatGnomeCopiedFiles(const std::vector<std::string>& paths) {
    std::string out = "copy";
    for (const std::string& p : paths)
        out += "\n" + FileUri(p);
    return out;
}

std::vector<std::string> ReadUriList(std::string_view text) {
    std::vector<std::string> paths;
    for (std::string_view line : Lines(text)) {
        if (line.empty() || line.front() == '#') continue;
        if (auto p = LocalPath(line)) paths.push_back(std::move(*p));
    }
    return paths;
}

std::vector<std::string> ReadGnomeCopiedFiles(std::string_view text) {
    const std::vector<std::string_view> lines = Lines(text);
    if (lines.empty() || (lines.front() != "copy" && lines.front() != "cut")) return {};
    std::vector<std::string> paths;
    for (size_t i = 1; i < lines.size(); ++i)
        if (auto p = LocalPath(lines[i])) paths.push_back(std::move(*p));
    return paths;
}

}  // namespace lumora::x11clip

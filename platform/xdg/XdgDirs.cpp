#include "xdg/XdgDirs.h"

#include <cstdlib>

namespace lumora::xdg {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string AbsoluteOr(const char* name, const char* belowHome) {
    const std::string v = Env(name);
    if (!v.empty() && v.front() == '/') return v;
    const std::string home = Env("HOME");
    if (home.empty() || home.front() != '/') return {};
    return home + belowHome;
}

std::vector<std::string> Split(const std::string& text, char sep, bool absoluteOnly) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(sep, start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        if (!part.empty() && (!absoluteOnly || part.front() == '/')) out.push_back(part);
        start = end + 1;
    }
    return out;
}

std::vector<std::string> ListOr(const char* name, std::vector<std::string> fallback) {
    std::vector<std::string> list = Split(Env(name), ':', true);
    return list.empty() ? fallback : list;
}

}  // namespace

std::string DataHome() {
    return AbsoluteOr("XDG_DATA_HOME", "/.local/share");
}

std::string ConfigHome() {
    return AbsoluteOr("XDG_CONFIG_HOME", "/.config");
}

std::vector<std::string> DataDirs() {
    return ListOr("XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"});
}

std::vector<std::string> ConfigDirs() {
    return ListOr("XDG_CONFIG_DIRS", {"/etc/xdg"});
}

std::vector<std::string> CurrentDesktops() {
    // As GLib splits it: an empty name between colons (or after a final one) is a name too,
    // whose list is "-mimeapps.list"; only an empty variable names no desktop.
    const std::string value = Env("XDG_CURRENT_DESKTOP");
    std::vector<std::string> names;
    if (value.empty()) return names;
    size_t start = 0;
    for (;;) {
        const size_t end = value.find(':', start);
        std::string n = value.substr(start, end == std::string::npos ? end : end - start);
        for (char& c : n)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        names.push_back(std::move(n));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return names;
}

}  // namespace lumora::xdg

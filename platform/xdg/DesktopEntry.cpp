#include "xdg/DesktopEntry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "xdg/XdgDirs.h"

namespace lumora::xdg {

namespace {

std::string Unescape(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        const char n = v[++i];
        switch (n) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:  // not an escape of the value level (an Exec quote's \" for instance)
                out += '\\';
                out += n;
        }
    }
    return out;
}

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool IsUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        const size_t n = b < 0x80         ? 1
                         : (b >> 5) == 6  ? 2
                         : (b >> 4) == 14 ? 3
                         : (b >> 3) == 30 ? 4
                                          : 0;
        if (n == 0 || i + n > s.size()) return false;
        uint32_t cp = n == 1 ? b : b & (0x7Fu >> n);
        for (size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) ||
            (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

std::string DesktopValue(const std::string& raw) {
    return Unescape(raw);
}

std::string EscapeValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string QuoteExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return EscapeValue(quoted);
}

std::optional<std::map<std::string, std::string>> ReadGroup(const std::string& path,
                                                            const std::string& group) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::map<std::string, std::string> keys;
    bool inGroup = false, found = false;
    std::string line;
    while (std::getline(f, line)) {
        const std::string t = Trim(line);
        if (t.empty() || t.front() == '#') continue;
        if (t.front() == '[' && t.back() == ']') {
            inGroup = t.substr(1, t.size() - 2) == group;
            found = found || inGroup;
            continue;
        }
        if (!inGroup) continue;
        const size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        keys.emplace(Trim(t.substr(0, eq)), Unescape(Trim(t.substr(eq + 1))));
    }
    if (!found) return std::nullopt;
    return keys;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

std::vector<std::string> SplitList(const std::string& value) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < value.size()) {
        size_t end = value.find(';', start);
        if (end == std::string::npos) end = value.size();
        std::string item = Trim(value.substr(start, end - start));
        if (!item.empty()) out.push_back(item);
        start = end + 1;
    }
    return out;
}

std::optional<std::string> FindDesktopFile(const std::string& id) {
    if (id.empty() || id.find('/') != std::string::npos || id.front() == '.') return std::nullopt;
    std::vector<std::string> roots;
    const std::string home = DataHome();
    if (!home.empty()) roots.push_back(home);
    for (const std::string& d : DataDirs())
        roots.push_back(d);
    std::string nested = id;
    for (char& c : nested)
        if (c == '-') c = '/';
    for (const std::string& root : roots) {
        for (const std::string& name : {id, nested}) {
            const std::string path = root + "/applications/" + name;
            struct stat st;
            if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
        }
    }
    return std::nullopt;
}

bool IsExecutableFound(const std::string& nameOrPath) {
    return !ExecutablePath(nameOrPath).empty();
}

std::string ExecutablePath(const std::string& nameOrPath) {
    if (nameOrPath.empty()) return {};
    if (nameOrPath.find('/') != std::string::npos)
        return nameOrPath.front() == '/' && IsExecutableFile(nameOrPath) ? nameOrPath
                                                                         : std::string();
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && IsExecutableFile(dir + "/" + nameOrPath)) return dir + "/" + nameOrPath;
        start = end + 1;
    }
    return {};
}

bool ExecCanName(const std::string& program) {
    return program.find('%') == std::string::npos;
}

}  // namespace lumora::xdg

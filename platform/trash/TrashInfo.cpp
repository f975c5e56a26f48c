#include "trash/TrashInfo.h"

#include <cstdio>

namespace lumora::trash {

namespace {

constexpr std::string_view kGroup = "[Trash Info]";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Every segment must name something inside its parent: an empty segment ("a//b", a trailing
// '/') hides the real name, and "." or ".." would let a relative path climb out of its top
// folder or make two spellings of one file.
bool SegmentsAreNames(std::string_view path) {
    size_t i = path[0] == '/' ? 1 : 0;
    while (true) {
        const size_t slash = path.find('/', i);
        const std::string_view seg =
            path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
        if (seg.empty() || seg == "." || seg == "..") return false;
        if (slash == std::string_view::npos) return true;
        i = slash + 1;
    }
}

// Exactly "YYYY-MM-DDThh:mm:ss", each field within its calendar range.
std::optional<LocalDateTime> ParseDate(std::string_view s) {
    if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
        s[16] != ':')
        return std::nullopt;
    auto number = [&](size_t at, size_t digits, int& out) {
        int v = 0;
        for (size_t k = 0; k < digits; ++k) {
            const char c = s[at + k];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        out = v;
        return true;
    };
    LocalDateTime d;
    if (!number(0, 4, d.Year) || !number(5, 2, d.Month) || !number(8, 2, d.Day) ||
        !number(11, 2, d.Hour) || !number(14, 2, d.Minute) || !number(17, 2, d.Second))
        return std::nullopt;
    if (d.Year < 1 || d.Month < 1 || d.Month > 12 || d.Day < 1 ||
        d.Day > DaysInMonth(d.Year, d.Month) || d.Hour > 23 || d.Minute > 59 || d.Second > 60)
        return std::nullopt;
    return d;
}

}  // namespace

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string EscapePath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::optional<std::string> UnescapePath(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (text.size() - i < 3) return std::nullopt;
        const int hi = HexValue(text[i + 1]);
        const int lo = HexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::optional<TrashInfo> TrashInfo::Parse(std::string_view bytes) {
    bool inGroup = false;
    bool sawGroup = false;
    std::optional<std::string_view> path;
    std::optional<std::string_view> date;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t nl = bytes.find('\n', at);
        std::string_view line =
            bytes.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        at = nl == std::string_view::npos ? bytes.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view trimmed = TrimSpaces(line);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        if (trimmed[0] == '[') {
            if (trimmed.back() != ']') return std::nullopt;
            inGroup = trimmed == kGroup;
            // Only the first group is ours: a second "[Trash Info]" would be a second record.
            if (inGroup && sawGroup) return std::nullopt;
            sawGroup = sawGroup || inGroup;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        if (!sawGroup) return std::nullopt;  // a key before any group: not this format
        if (!inGroup) continue;
        const std::string_view key = TrimSpaces(line.substr(0, eq));
        std::string_view value = line.substr(eq + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        std::optional<std::string_view>* slot = nullptr;
        if (key == "Path") slot = &path;
        if (key == "DeletionDate") slot = &date;
        if (!slot) continue;  // other keys, localised keys ("Path[de]")
        if (slot->has_value()) return std::nullopt;
        *slot = value;
    }
    if (!path || !date || path->empty()) return std::nullopt;
    std::optional<std::string> decoded = UnescapePath(*path);
    if (!decoded || decoded->empty() || decoded->find('\0') != std::string::npos ||
        !SegmentsAreNames(*decoded))
        return std::nullopt;
    const std::optional<LocalDateTime> when = ParseDate(*date);
    if (!when) return std::nullopt;
    return TrashInfo{std::move(*decoded), *when};
}

std::string TrashInfo::Format(std::string_view path, const LocalDateTime& d) {
    char date[64];
    std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", d.Year, d.Month, d.Day,
                  d.Hour, d.Minute, d.Second);
    std::string out = "[Trash Info]\nPath=";
    out += EscapePath(path);
    out += "\nDeletionDate=";
    out += date;
    out += "\n";
    return out;
}

}  // namespace lumora::trash

#include "common/Utf8Text.h"

#include "text/Utf8Sequence.h"

namespace lumora {

namespace {

using text::Utf8SequenceLength;

uint32_t ReadUnit(const unsigned char* p, size_t width, bool bigEndian) {
    uint32_t v = 0;
    for (size_t k = 0; k < width; ++k) {
        const uint32_t b = p[bigEndian ? k : width - 1 - k];
        v = (v << 8) | b;
    }
    return v;
}

std::string FromUtf16(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t units = bytes.size() / 2;
    for (size_t i = 0; i < units; ++i) {
        const uint32_t u = ReadUnit(p + 2 * i, 2, bigEndian);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const uint32_t lo = ReadUnit(p + 2 * (i + 1), 2, bigEndian);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        AppendUtf8(out, u);  // a lone surrogate becomes U+FFFD there
    }
    if (bytes.size() % 2 != 0) AppendUtf8(out, 0xFFFD);
    return out;
}

std::string FromUtf32(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        AppendUtf8(out, ReadUnit(p + i, 4, bigEndian));
    if (bytes.size() % 4 != 0) AppendUtf8(out, 0xFFFD);
    return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

}  // namespace

void AppendUtf8(std::string& out, uint32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsValidUtf8(std::string_view s) {
    uint32_t cp;
    for (size_t i = 0; i < s.size();) {
        const size_t len = Utf8SequenceLength(s, i, &cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string ValidUtf8(std::string_view s) {
    if (IsValidUtf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    uint32_t cp;
    for (size_t i = 0; i < s.size();) {
        const size_t len = Utf8SequenceLength(s, i, &cp);
        if (len == 0) {
            AppendUtf8(out, 0xFFFD);
            ++i;
        } else {
            out.append(s.data() + i, len);
            i += len;
        }
    }
    return out;
}

uint32_t NextCodePoint(std::string_view s, size_t& i) {
    uint32_t cp = 0xFFFD;
    const size_t len = Utf8SequenceLength(s, i, &cp);
    i += len == 0 ? 1 : len;
    return len == 0 ? 0xFFFD : cp;
}

size_t Utf16Length(std::string_view s) {
    size_t units = 0;
    for (const unsigned char c : s) {
        if ((c & 0xC0) == 0x80) continue;  // continuation bytes add nothing
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

std::string CutUtf16(std::string_view s, size_t units) {
    size_t taken = 0;
    size_t i = 0;
    while (i < s.size() && taken < units) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        const size_t width = len == 4 ? 2 : 1;
        if (taken + width > units) {
            // Only the pair's first half would fit.
            std::string out(s.substr(0, i));
            AppendUtf8(out, 0xFFFD);
            return out;
        }
        taken += width;
        i += len;
    }
    return std::string(s.substr(0, i < s.size() ? i : s.size()));
}

std::string DecodeTextFile(std::string_view b) {
    using namespace std::string_view_literals;
    if (StartsWith(b, "\xEF\xBB\xBF"sv)) return ValidUtf8(b.substr(3));
    // UTF-32 LE starts with the UTF-16 LE mark, so it is tested first.
    if (StartsWith(b, "\xFF\xFE\x00\x00"sv)) return FromUtf32(b.substr(4), false);
    if (StartsWith(b, "\x00\x00\xFE\xFF"sv)) return FromUtf32(b.substr(4), true);
    if (StartsWith(b, "\xFF\xFE"sv)) return FromUtf16(b.substr(2), false);
    if (StartsWith(b, "\xFE\xFF"sv)) return FromUtf16(b.substr(2), true);
    return ValidUtf8(b);
}

}  // namespace lumora

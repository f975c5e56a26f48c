#include "panels/Utf16Text.h"

#include <cstdint>

#include "common/Utf8Text.h"

namespace lumora {

std::u16string Utf16FromUtf8(std::string_view utf8) {
    const std::string valid = ValidUtf8(utf8);
    std::u16string out;
    out.reserve(valid.size());
    size_t i = 0;
    while (i < valid.size()) {
        const uint32_t c = NextCodePoint(valid, i);
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string Utf8FromUtf16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t u = units[i];
        const bool high = u >= 0xD800 && u <= 0xDBFF;
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000u + ((u - 0xD800u) << 10) + (units[i + 1] - 0xDC00u));
            ++i;
        } else {
            AppendUtf8(out, u);  // a lone surrogate comes out as U+FFFD
        }
    }
    return out;
}

}  // namespace lumora

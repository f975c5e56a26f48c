// The one rule of what well-formed UTF-8 is, shared by every place that checks or repairs text
// from outside (file names, metadata, what goes on the session bus): sequences of at most four
// bytes, no overlong form, no encoded surrogate, nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumora::text {

// Length of the well-formed UTF-8 sequence at `i` (1 to 4), with its code point in
// `*codePoint`; 0 when the bytes there start no such sequence or it is cut off by the end.
inline size_t Utf8SequenceLength(std::string_view s, size_t i, uint32_t* codePoint) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    const unsigned c = p[i];
    if (c < 0x80) {
        *codePoint = c;
        return 1;
    }
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (n - i < len) return 0;
    for (size_t k = 1; k < len; ++k) {
        const unsigned cc = p[i + k];
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    *codePoint = cp;
    return len;
}

}  // namespace lumora::text

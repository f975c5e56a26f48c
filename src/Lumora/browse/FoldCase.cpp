#include "browse/FoldCase.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace lumora {

std::string FoldCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t n = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < n) {
        const uint8_t b = s[i];
        if (b < 0x80) {
            out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b));
            ++i;
            continue;
        }
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0) {
            out.append(text.substr(start, i - start));  // not UTF-8: kept as it is
            continue;
        }
        const UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        uint8_t buf[4];
        int32_t len = 0;
        UBool bad = false;
        U8_APPEND(buf, len, 4, f, bad);
        if (bad)
            out.append(text.substr(start, i - start));
        else
            out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
    }
    return out;
}

}  // namespace lumora

#include "common/JsonText.h"

#include "common/Utf8Text.h"

namespace lumora {

namespace {

void AppendEscape(std::string& out, uint32_t unit, bool upper) {
    const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hex[(unit >> shift) & 0xF];
}

void AppendEscapedCodePoint(std::string& out, uint32_t cp, bool upper) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        AppendEscape(out, 0xD800 + (cp >> 10), upper);
        AppendEscape(out, 0xDC00 + (cp & 0x3FF), upper);
    } else {
        AppendEscape(out, cp, upper);
    }
}

// The short escapes that every form uses; false for other characters.
bool AppendShortEscape(std::string& out, uint32_t c) {
    switch (c) {
        case '\\':
            out += "\\\\";
            return true;
        case '\b':
            out += "\\b";
            return true;
        case '\t':
            out += "\\t";
            return true;
        case '\n':
            out += "\\n";
            return true;
        case '\f':
            out += "\\f";
            return true;
        case '\r':
            out += "\\r";
            return true;
        default:
            return false;
    }
}

bool ConservativeEscapes(uint32_t c) {
    return c < 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '&' || c == '\'' ||
           c == '+' || c == '`';
}

}  // namespace

void JsonText::AppendQuoted(std::string& out, std::string_view text, Escaping escaping) {
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x80) {
            const size_t start = i;
            const uint32_t cp = NextCodePoint(text, i);
            if (escaping == Escaping::Minimal) {
                if (cp == 0xFFFD)
                    AppendUtf8(out, cp);  // repairs bytes that were not UTF-8
                else
                    out.append(text.data() + start, i - start);
            } else {
                AppendEscapedCodePoint(out, cp, escaping == Escaping::Conservative);
            }
            continue;
        }
        ++i;
        if (AppendShortEscape(out, b)) continue;
        if (escaping == Escaping::Conservative) {
            if (ConservativeEscapes(b))
                AppendEscape(out, b, true);
            else
                out += static_cast<char>(b);
        } else if (b == '"') {
            out += "\\\"";
        } else if (b < 0x20) {
            AppendEscape(out, b, escaping == Escaping::Minimal);
        } else {
            out += static_cast<char>(b);
        }
    }
    out += '"';
}

std::string JsonText::Quote(std::string_view text, Escaping escaping) {
    std::string out;
    out.reserve(text.size() + 2);
    AppendQuoted(out, text, escaping);
    return out;
}

std::string JsonText::QuoteOrNull(const std::optional<std::string>& text, Escaping escaping) {
    return text ? Quote(*text, escaping) : std::string("null");
}

}  // namespace lumora

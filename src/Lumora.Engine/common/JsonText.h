// The program's own JSON writer for texts. Files that people open in any editor or that other
// programs embed get ASCII-only escaping; bodies that count bytes get the minimal form. Input
// is taken as UTF-8 and a byte sequence that is not UTF-8 is written as U+FFFD, so the output is
// always valid JSON that any strict reader accepts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora {

struct JsonText {
    enum class Escaping {
        // Only what JSON requires: the quotation mark and backslash, \b \t \n \f \r, other
        // control characters as \u00XX; everything else as raw UTF-8.
        Minimal,
        // As Minimal, and every character outside ASCII as \u escapes with lower-case hex
        // (surrogate pairs beyond U+FFFF). The decode benchmark's file uses it.
        Ascii,
        // Safe to embed in HTML or script: the quotation mark, every character outside
        // printable ASCII and < > & ' + ` as \u escapes with upper-case hex; the backslash as
        // \\ and \b \t \n \f \r in their short forms.
        Conservative,
    };

    // The text as a quoted JSON string.
    static std::string Quote(std::string_view text, Escaping escaping);
    static void AppendQuoted(std::string& out, std::string_view text, Escaping escaping);
    // The quoted string, or the literal null for no value.
    static std::string QuoteOrNull(const std::optional<std::string>& text, Escaping escaping);
};

}  // namespace lumora

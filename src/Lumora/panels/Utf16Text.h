// The text prompt edits UTF-16 units (the unit every user-facing limit counts) while the rest of
// the program keeps UTF-8; these two convert at that boundary. Neither fails: a malformed UTF-8
// sequence and a lone surrogate each become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace lumora {

std::u16string Utf16FromUtf8(std::string_view utf8);
std::string Utf8FromUtf16(std::u16string_view units);

}  // namespace lumora

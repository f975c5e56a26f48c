// UTF-8 text as the program keeps it, measured and cut the way user-facing limits count: in
// UTF-16 code units, so a character beyond U+FFFF counts as two. Linux hands out names and
// messages as bytes, so every helper here accepts any bytes and repairs what is not UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumora {

// Each byte sequence that is not well-formed UTF-8 (stray continuation bytes, overlong forms,
// encoded surrogates, code points past U+10FFFF, a cut-off sequence) becomes one U+FFFD.
std::string ValidUtf8(std::string_view bytes);
bool IsValidUtf8(std::string_view bytes);

// Length in UTF-16 code units of valid UTF-8 text.
size_t Utf16Length(std::string_view utf8);

// The first `units` UTF-16 code units of valid UTF-8 text. A cut that would split a surrogate
// pair keeps a U+FFFD in the pair's place (one unit, so the length is still `units`): half a
// pair cannot be written as UTF-8 and would make a JSON reader refuse the whole text.
std::string CutUtf16(std::string_view utf8, size_t units);

// A whole text file's bytes as UTF-8: a byte-order mark of UTF-8, UTF-16 (LE/BE) or UTF-32
// (LE/BE) is honoured and dropped; without one the bytes are taken as UTF-8. Anything that does
// not decode becomes U+FFFD.
std::string DecodeTextFile(std::string_view bytes);

// Appends the UTF-8 form of a code point (a surrogate or a value past U+10FFFF gives U+FFFD).
void AppendUtf8(std::string& out, uint32_t codePoint);

// Decodes one code point of valid UTF-8 at `i` and advances `i` past it.
uint32_t NextCodePoint(std::string_view utf8, size_t& i);

}  // namespace lumora

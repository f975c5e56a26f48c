// "Without regard to case" for paths and names in browsing and file services: ASCII letters are
// lowered directly; other UTF-8 text is folded per code point with ICU's simple case folding
// (one code point to one, so lengths of fold keys stay close to their sources). Bytes that are
// not UTF-8 are kept as they are: such a name only ever matches itself.
#pragma once

#include <string>
#include <string_view>

namespace lumora {

std::string FoldCase(std::string_view text);

}  // namespace lumora

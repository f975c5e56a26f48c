// The line-by-line reading that the MIME database's plain files (types, aliases, subclasses,
// globs2) share: each line without its newline, a last line without one included.
#pragma once

#include <string>
#include <string_view>

namespace lumora::xdg {

template <class Use>
void ForEachLine(std::string_view text, Use&& use) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        use(std::string(text.substr(start, end - start)));
        start = end + 1;
    }
}

}  // namespace lumora::xdg

// Two text rules on file names that every part shares, so a name is cut and compared the same
// way wherever it is read: the extension of a name, and ASCII lower case. Lower case is ASCII
// only on purpose: extensions and option words are compared byte for byte, independent of the
// user's locale (a Turkish locale must not turn ".JPG" into something other than ".jpg").
#pragma once

#include <string>
#include <string_view>

namespace lumora {

// The extension of a file name: from its last dot to the end, dot included; empty when the
// name (after its last '/') has no dot or ends with one.
std::string ExtensionOf(const std::string& path);
// ASCII lower case (locale-independent).
std::string AsciiLower(std::string s);
// a and b are equal ignoring ASCII letter case.
bool AsciiEqualsNoCase(std::string_view a, std::string_view b);

}  // namespace lumora

// The flat key map behind both registry stores: key paths to their values, paths and value
// names compared without regard to case, the first spelling kept. A key exists exactly while
// it has an entry (possibly with no values); writing under a path never creates its parents.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

// Case folding of registry names. Registry names here are ASCII (paths, extensions, ProgIDs,
// class ids), so ASCII folding is all the stores need; bytes outside ASCII compare as they
// are. Private to the shell folder: the browsing code's FoldCase is the shared rule.
std::string RegistryFoldCase(std::string_view text);
bool RegistryEqualsNoCase(std::string_view a, std::string_view b);

struct RegistryNoCaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

// A value: a text, or no text for the empty value (present, without data).
using RegistryValue = std::optional<std::string>;
using RegistryValueMap = std::map<std::string, RegistryValue, RegistryNoCaseLess>;
using RegistryKeyMap = std::map<std::string, RegistryValueMap, RegistryNoCaseLess>;

// The five store operations over one key map; both stores run these, so they agree case for
// case.
struct RegistryKeys {
    static void SetValue(RegistryKeyMap& keys, const std::string& path, const std::string& name,
                         RegistryValue value);
    static void DeleteValue(RegistryKeyMap& keys, const std::string& path, const std::string& name);
    // Removes the key at path and every key whose path starts with path and a backslash;
    // Software\Ostrell\Lumora spares Software\Ostrell\LumoraOther.
    static void DeleteTree(RegistryKeyMap& keys, const std::string& path);
    static std::optional<std::string> GetString(const RegistryKeyMap& keys, const std::string& path,
                                                const std::string& name);
    // True when the key exists or a key below it does.
    static bool HasKeyOrBelow(const RegistryKeyMap& keys, const std::string& path);
};

}  // namespace lumora

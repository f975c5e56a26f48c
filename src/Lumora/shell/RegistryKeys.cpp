#include "shell/RegistryKeys.h"

#include <vector>

namespace lumora {

namespace {

char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           RegistryEqualsNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::string RegistryFoldCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = Fold(c);
    return out;
}

bool RegistryEqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

bool RegistryNoCaseLess::operator()(std::string_view a, std::string_view b) const {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(Fold(a[i]));
        const auto y = static_cast<unsigned char>(Fold(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

void RegistryKeys::SetValue(RegistryKeyMap& keys, const std::string& path, const std::string& name,
                            RegistryValue value) {
    RegistryValueMap& values = keys[path];
    auto it = values.find(name);
    if (it != values.end())
        it->second = std::move(value);
    else
        values.emplace(name, std::move(value));
}

void RegistryKeys::DeleteValue(RegistryKeyMap& keys, const std::string& path,
                               const std::string& name) {
    auto key = keys.find(path);
    if (key == keys.end()) return;
    key->second.erase(name);
}

void RegistryKeys::DeleteTree(RegistryKeyMap& keys, const std::string& path) {
    const std::string prefix = path + "\\";
    // Collected first: erasing while walking would skip the neighbour of each erased key.
    std::vector<RegistryKeyMap::iterator> doomed;
    for (auto it = keys.begin(); it != keys.end(); ++it)
        if (RegistryEqualsNoCase(it->first, path) || StartsWithNoCase(it->first, prefix))
            doomed.push_back(it);
    for (auto it : doomed)
        keys.erase(it);
}

std::optional<std::string> RegistryKeys::GetString(const RegistryKeyMap& keys,
                                                   const std::string& path,
                                                   const std::string& name) {
    auto key = keys.find(path);
    if (key == keys.end()) return std::nullopt;
    auto value = key->second.find(name);
    if (value == key->second.end()) return std::nullopt;
    return value->second;
}

bool RegistryKeys::HasKeyOrBelow(const RegistryKeyMap& keys, const std::string& path) {
    if (keys.count(path) != 0) return true;
    const std::string prefix = path + "\\";
    // Keys below path sort right after the prefix in folded order.
    auto it = keys.lower_bound(prefix);
    return it != keys.end() && StartsWithNoCase(it->first, prefix);
}

}  // namespace lumora

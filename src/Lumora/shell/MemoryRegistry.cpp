#include "shell/MemoryRegistry.h"

namespace lumora {

std::optional<std::string> MemoryRegistry::Get(const std::string& path,
                                               const std::string& name) const {
    auto key = keys_.find(path);
    if (key == keys_.end()) return std::string(Missing);
    auto value = key->second.find(name);
    if (value == key->second.end()) return std::string(Missing);
    return value->second;
}

void MemoryRegistry::SetString(const std::string& path, const std::string& name,
                               const std::string& value) {
    RegistryKeys::SetValue(keys_, path, name, value);
}

void MemoryRegistry::SetEmpty(const std::string& path, const std::string& name) {
    RegistryKeys::SetValue(keys_, path, name, std::nullopt);
}

void MemoryRegistry::DeleteValue(const std::string& path, const std::string& name) {
    RegistryKeys::DeleteValue(keys_, path, name);
}

void MemoryRegistry::DeleteTree(const std::string& path) {
    RegistryKeys::DeleteTree(keys_, path);
}

std::optional<std::string> MemoryRegistry::GetString(const std::string& path,
                                                     const std::string& name) const {
    return RegistryKeys::GetString(keys_, path, name);
}

}  // namespace lumora

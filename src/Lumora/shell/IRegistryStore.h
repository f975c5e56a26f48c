// The registry root that the shell integration writes through. Key paths are relative to the
// root, their parts joined by single backslashes; an empty value name is the key's default
// value. The program hands the per-user store (CurrentUserRegistry) to the registration code,
// the self-test mode an in-memory one (MemoryRegistry).
#pragma once

#include <optional>
#include <string>

namespace lumora {

class IRegistryStore {
public:
    virtual ~IRegistryStore() = default;

    // Creates the key (and, where the store has them, its parents) and writes a text value.
    virtual void SetString(const std::string& path, const std::string& name,
                           const std::string& value) = 0;
    // Creates the key and writes a value that is present but holds no data.
    virtual void SetEmpty(const std::string& path, const std::string& name) = 0;
    // Removes one value; a missing key or value is no error and nothing is created.
    virtual void DeleteValue(const std::string& path, const std::string& name) = 0;
    // Removes the key and every key below it; a missing key is no error.
    virtual void DeleteTree(const std::string& path) = 0;
    // The text of the value; nothing when the key or value is missing or the value holds no
    // text.
    virtual std::optional<std::string> GetString(const std::string& path,
                                                 const std::string& name) const = 0;
};

}  // namespace lumora

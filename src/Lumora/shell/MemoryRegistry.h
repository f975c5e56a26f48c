// The self-test mode's registry: everything in memory, so registration, unregistration and
// stepping back can be run and read back without touching the user's store. Suites seed other
// programs' entries with Open(path)[name] = value and read with Get.
#pragma once

#include <optional>
#include <string>

#include "shell/IRegistryStore.h"
#include "shell/RegistryKeys.h"

namespace lumora {

class MemoryRegistry : public IRegistryStore {
public:
    // What Get answers for an absent key or value; never stored.
    static constexpr const char* Missing = "<missing>";

    MemoryRegistry() = default;

    // The value map of the key at path, created empty when the key does not exist.
    RegistryValueMap& Open(const std::string& path) { return keys_[path]; }
    // The text of the value; no text for an empty value; "<missing>" for an absent key or
    // value.
    std::optional<std::string> Get(const std::string& path, const std::string& name) const;
    // Every key, flat: writing under a path creates that key only.
    const RegistryKeyMap& Keys() const { return keys_; }
    bool HasKey(const std::string& path) const { return keys_.count(path) != 0; }

    void SetString(const std::string& path, const std::string& name,
                   const std::string& value) override;
    void SetEmpty(const std::string& path, const std::string& name) override;
    void DeleteValue(const std::string& path, const std::string& name) override;
    void DeleteTree(const std::string& path) override;
    std::optional<std::string> GetString(const std::string& path,
                                         const std::string& name) const override;

private:
    RegistryKeyMap keys_;
};

}  // namespace lumora

// The public keys whose signatures the update path trusts: key id → Base64 of a DER
// SubjectPublicKeyInfo holding a P-256 key. The table is compiled in from keys/release-keys.txt
// (or the file CMake's LUMORA_RELEASE_KEYS_FILE names); nothing at run time adds, removes or
// replaces a key, so whoever can write a setting or a file cannot make the program trust them.
#pragma once

#include <map>
#include <string>

namespace lumora {

// Looked up by exact, case-sensitive id.
using TrustedKeys = std::map<std::string, std::string>;

struct ReleaseKeys {
    static const TrustedKeys& Trusted();
};

}  // namespace lumora

// Shared fixture of the update tests: a release description like the update suite's, and a
// signed latest.json text made from raw payload bytes with a key made for the run.
#pragma once

#include <string>

#include "crypto/Base64.h"
#include "crypto/CryptoError.h"
#include "crypto/EcdsaP256.h"
#include "update/ReleaseManifest.h"
#include "update/UpdateJson.h"

namespace lumora::testing_update {

inline ReleaseManifest FixtureManifest() {
    ReleaseManifest m;
    m.Schema = 1;
    m.Product = "Lumora";
    m.Channel = "stable";
    m.Version = "1.2.0";
    m.Commit = "abc1234";
    m.PublishedUtc = UtcTime::FromParts(2026, 12, 1, 0, 0, 0);
    m.Notes = "Fixes things.";
    m.File = "Lumora-1.2.0-setup.run";
    m.Size = 300000;
    m.Sha256 = std::string(64, 'a');
    return m;
}

inline std::string PublicText(const EcdsaP256Key& key) {
    const auto spki = key.PublicSpki();
    return Base64::Encode(spki.data(), spki.size());
}

// An envelope over exactly `payload`, signed by `key`.
inline std::string SignRaw(const std::string& payload, const std::string& keyId,
                           const EcdsaP256Key& key) {
    const auto sig = key.SignP1363(payload);
    SignedManifest e;
    e.Key = keyId;
    e.Payload = Base64::Encode(payload);
    e.Signature = Base64::Encode(sig.data(), sig.size());
    return UpdateJson::Write(e);
}

}  // namespace lumora::testing_update

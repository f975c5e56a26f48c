// The trust decisions of the update path. Sign turns a description into the text of a signed
// latest.json; Verify checks such a text in a fixed order and on the first failing check gives
// one sentence for the user. Verify decodes the payload and checks the signature over those
// exact bytes before it parses them, so every later check sees only bytes a trusted key signed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/ReleaseKeys.h"
#include "update/ReleaseManifest.h"

namespace lumora {

class EcdsaP256Key;

struct ReleaseVersion {
    int32_t Major = 0;
    int32_t Minor = 0;
    int32_t Patch = 0;
    auto operator<=>(const ReleaseVersion&) const = default;
};

struct ReleaseSigning {
    // The installer names a description may carry ("Lumora-x.y.z-setup.run").
    static constexpr std::string_view kSetupPrefix = "Lumora-";
    static constexpr std::string_view kSetupSuffix = "-setup.run";
    static constexpr int64_t kMaxSetupSize = int64_t{1} << 30;

    // The whole latest.json text. Checks none of the values (the release command verifies the
    // result). Throws CryptoError when the key cannot sign.
    static std::string Sign(const ReleaseManifest& manifest, const std::string& keyId,
                            const EcdsaP256Key& privateKey);

    // The verified description, or none with `message` set to the sentence of the first failed
    // check. Bad content never throws; only running out of memory does.
    static std::optional<ReleaseManifest> Verify(std::string_view json, std::string_view channel,
                                                 const TrustedKeys& trustedKeys,
                                                 std::string& message);

    // "x.y.z", each part digits only and at most 2^31 - 1; anything from the first "+" on is
    // ignored. On failure `version` is 0.0.0.
    static bool TryParseVersion(const std::optional<std::string>& text, ReleaseVersion& version);
    // True only when both parse and the candidate is greater, part by part as numbers.
    static bool IsNewer(const std::optional<std::string>& candidate,
                        const std::optional<std::string>& current);

    // 64 lower-case hexadecimal digits. File errors are raised (std::system_error).
    static std::string Sha256OfFile(const std::string& path);

    // Whether `name` is "Lumora-<digits>.<digits>.<digits>-setup.run", letter case included.
    static bool IsSetupName(std::string_view name);
};

}  // namespace lumora

// The two records of latest.json: the description of one release, and the signed envelope that
// carries its exact bytes. A text property without a value is std::nullopt and is written as
// null; verification refuses what matters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/UtcTime.h"

namespace lumora {

struct ReleaseManifest {
    int32_t Schema = 0;  // the release command writes 1; readers accept only 1
    std::optional<std::string> Product;
    std::optional<std::string> Channel;
    std::optional<std::string> Version;  // "x.y.z"
    std::optional<std::string> Commit;
    UtcTime PublishedUtc;
    std::optional<std::string> Notes;
    std::optional<std::string> File;  // the installer's name, without any folder
    int64_t Size = 0;
    std::optional<std::string> Sha256;  // 64 lower-case hexadecimal digits

    bool operator==(const ReleaseManifest&) const = default;
};

struct SignedManifest {
    std::optional<std::string> Key;        // id of the signing key
    std::optional<std::string> Payload;    // Base64 of the ReleaseManifest's exact JSON bytes
    std::optional<std::string> Signature;  // Base64 of the 64-byte P1363 signature

    bool operator==(const SignedManifest&) const = default;
};

}  // namespace lumora

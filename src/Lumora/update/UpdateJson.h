// The JSON forms of ReleaseManifest and SignedManifest. Written by our own writer so the bytes
// are fixed: compact, keys in a fixed order and always present, null for a text without value,
// numbers in plain decimal, the time in round-trip form, and every byte ASCII (the conservative
// escapes: anything outside printable ASCII and " < > & ' + ` as \uXXXX). The signature covers
// these bytes exactly, so no reader ever writes a record again to check it.
//
// Reading is strict (common/JsonRead): one document, no comments or trailing commas, values of
// exactly their type ("schema" 32-bit, "size" 64-bit, no numbers in quotes). Keys match case-
// sensitively; unknown keys are ignored; absent keys leave the property empty. The literal null
// reads as no record. Faults throw JsonReadError with a one-line description.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "update/ReleaseManifest.h"

namespace lumora {

struct UpdateJson {
    static std::string Write(const ReleaseManifest& manifest);
    static std::string Write(const SignedManifest& envelope);

    static std::optional<ReleaseManifest> ReadRelease(std::string_view bytes);
    static std::optional<SignedManifest> ReadSigned(std::string_view text);
};

}  // namespace lumora

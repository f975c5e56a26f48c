#include "update/ReleaseSigning.h"

#include <limits>
#include <new>

#include "common/JsonRead.h"
#include "crypto/Base64.h"
#include "crypto/CryptoError.h"
#include "crypto/EcdsaP256.h"
#include "crypto/Sha256.h"
#include "update/UpdateJson.h"

namespace lumora {

namespace {

// A fault of the text that ends verification with "could not be read".
class UnreadableDescription : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One line for the user: the JSON library's "[json.exception.parse_error.101] " tag means
// nothing to them, and a message must not break the line it is printed on.
std::string OneLine(std::string text) {
    if (text.rfind("[json.exception", 0) == 0) {
        const size_t end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
        // The reader ends its sentence with "; last read: '...'" and the text it stopped in,
        // which for a description cut short is a few hundred characters of Base64 that tell the
        // user nothing: the sentence stops before it.
        const size_t lastRead = text.find("; last read:");
        if (lastRead != std::string::npos) text.erase(lastRead);
    }
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool ParsePart(std::string_view s, int32_t& value) {
    if (!AllDigits(s)) return false;
    int64_t v = 0;
    for (char c : s) {
        v = v * 10 + (c - '0');
        if (v > std::numeric_limits<int32_t>::max()) return false;
    }
    value = static_cast<int32_t>(v);
    return true;
}

bool IsLowerHex64(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<ReleaseManifest> Check(std::string_view json, std::string_view channel,
                                     const TrustedKeys& trustedKeys, std::string& message) {
    const std::optional<SignedManifest> envelope = UpdateJson::ReadSigned(json);
    if (!envelope || !envelope->Key || envelope->Key->empty() || !envelope->Payload ||
        envelope->Payload->empty() || !envelope->Signature || envelope->Signature->empty()) {
        message = "The update description is incomplete.";
        return std::nullopt;
    }
    const auto trusted = trustedKeys.find(*envelope->Key);
    if (trusted == trustedKeys.end()) {
        message = "The update is signed with an unknown key (" + *envelope->Key + ").";
        return std::nullopt;
    }

    const std::vector<uint8_t> payload = Base64::Decode(*envelope->Payload);
    const std::vector<uint8_t> signature = Base64::Decode(*envelope->Signature);
    const std::vector<uint8_t> spki = Base64::Decode(trusted->second);
    const EcdsaP256Key key = EcdsaP256Key::ImportPublicSpki(spki.data(), spki.size());
    if (!key.VerifyP1363(payload.data(), payload.size(), signature.data(), signature.size())) {
        message = "The update's signature does not match, so it was not published by Ostrell.";
        return std::nullopt;
    }

    const std::optional<ReleaseManifest> m = UpdateJson::ReadRelease(
        std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    if (!m) {
        message = "The update description is empty.";
        return std::nullopt;
    }
    if (m->Schema != 1) {
        message = "This version cannot read update format " + std::to_string(m->Schema) +
                  "; download the new version from the website.";
        return std::nullopt;
    }
    if (!m->Product || *m->Product != "Lumora" || !m->Channel || *m->Channel != channel) {
        message = "The update is for a different product or channel.";
        return std::nullopt;
    }
    ReleaseVersion version;
    if (!ReleaseSigning::TryParseVersion(m->Version, version)) {
        message = "The update's version '" + m->Version.value_or("") + "' is not valid.";
        return std::nullopt;
    }
    if (!m->File) throw UnreadableDescription("the description names no installer file");
    if (!ReleaseSigning::IsSetupName(*m->File) ||
        m->File->find("-" + *m->Version + "-") == std::string::npos) {
        message = "The update names an unexpected file.";
        return std::nullopt;
    }
    if (m->Size < 1 || m->Size > ReleaseSigning::kMaxSetupSize) {
        message = "The update's size is out of range.";
        return std::nullopt;
    }
    if (!m->Sha256) throw UnreadableDescription("the description holds no checksum");
    if (!IsLowerHex64(*m->Sha256)) {
        message = "The update's checksum is malformed.";
        return std::nullopt;
    }
    message.clear();
    return m;
}

}  // namespace

std::string ReleaseSigning::Sign(const ReleaseManifest& manifest, const std::string& keyId,
                                 const EcdsaP256Key& privateKey) {
    const std::string payload = UpdateJson::Write(manifest);
    const EcdsaP256Key::Signature signature = privateKey.SignP1363(payload);
    SignedManifest envelope;
    envelope.Key = keyId;
    envelope.Payload = Base64::Encode(payload);
    envelope.Signature = Base64::Encode(signature.data(), signature.size());
    return UpdateJson::Write(envelope);
}

std::optional<ReleaseManifest> ReleaseSigning::Verify(std::string_view json,
                                                      std::string_view channel,
                                                      const TrustedKeys& trustedKeys,
                                                      std::string& message) {
    try {
        return Check(json, channel, trustedKeys, message);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // JSON faults, wrong value types, bad Base64, a trusted key that does not import, an
        // absent file name or checksum.
        message = "The update description could not be read: " + OneLine(e.what());
        return std::nullopt;
    }
}

bool ReleaseSigning::TryParseVersion(const std::optional<std::string>& text,
                                     ReleaseVersion& version) {
    version = {};
    std::string_view s = text ? std::string_view(*text) : std::string_view();
    s = s.substr(0, s.find('+'));
    const size_t a = s.find('.');
    if (a == std::string_view::npos) return false;
    const size_t b = s.find('.', a + 1);
    if (b == std::string_view::npos || s.find('.', b + 1) != std::string_view::npos) return false;
    ReleaseVersion v;
    if (!ParsePart(s.substr(0, a), v.Major) || !ParsePart(s.substr(a + 1, b - a - 1), v.Minor) ||
        !ParsePart(s.substr(b + 1), v.Patch))
        return false;
    version = v;
    return true;
}

bool ReleaseSigning::IsNewer(const std::optional<std::string>& candidate,
                             const std::optional<std::string>& current) {
    ReleaseVersion a;
    ReleaseVersion b;
    return TryParseVersion(candidate, a) && TryParseVersion(current, b) && a > b;
}

std::string ReleaseSigning::Sha256OfFile(const std::string& path) {
    return Sha256::Hex(Sha256::OfFile(path));
}

bool ReleaseSigning::IsSetupName(std::string_view name) {
    if (name.size() <= kSetupPrefix.size() + kSetupSuffix.size() ||
        name.substr(0, kSetupPrefix.size()) != kSetupPrefix ||
        name.substr(name.size() - kSetupSuffix.size()) != kSetupSuffix)
        return false;
    const std::string_view middle =
        name.substr(kSetupPrefix.size(), name.size() - kSetupPrefix.size() - kSetupSuffix.size());
    const size_t a = middle.find('.');
    if (a == std::string_view::npos) return false;
    const size_t b = middle.find('.', a + 1);
    if (b == std::string_view::npos) return false;
    return AllDigits(middle.substr(0, a)) && AllDigits(middle.substr(a + 1, b - a - 1)) &&
           AllDigits(middle.substr(b + 1));
}

}  // namespace lumora

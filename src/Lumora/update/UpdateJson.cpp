#include "update/UpdateJson.h"

#include <limits>

#include "common/JsonRead.h"
#include "common/JsonText.h"

namespace lumora {

namespace {

constexpr auto kEscaping = JsonText::Escaping::Conservative;

void Key(std::string& out, const char* key) {
    out += out.size() == 1 ? "\"" : ",\"";
    out += key;
    out += "\":";
}

void Text(std::string& out, const char* key, const std::optional<std::string>& value) {
    Key(out, key);
    out += JsonText::QuoteOrNull(value, kEscaping);
}

// The document must be an object (or the literal null, handled by the caller).
const JsonRead::Json& Object(const JsonRead::Json& doc) {
    if (!doc.is_object()) throw JsonReadError("the document is not a JSON object");
    return doc;
}

int64_t Int64(const JsonRead::Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return 0;
    if (it->is_number_unsigned()) {
        const uint64_t v = it->get<uint64_t>();
        if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return static_cast<int64_t>(v);
    } else if (it->is_number_integer()) {
        return it->get<int64_t>();
    }
    // Floats (including integers past 64 bits, which the parser keeps as floats), strings of
    // digits and every other type.
    throw JsonReadError(std::string("\"") + key + "\" is not a 64-bit integer");
}

}  // namespace

std::string UpdateJson::Write(const ReleaseManifest& m) {
    std::string out = "{";
    Key(out, "schema");
    out += std::to_string(m.Schema);
    Text(out, "product", m.Product);
    Text(out, "channel", m.Channel);
    Text(out, "version", m.Version);
    Text(out, "commit", m.Commit);
    Key(out, "publishedUtc");
    out += JsonText::Quote(m.PublishedUtc.RoundTrip(), kEscaping);
    Text(out, "notes", m.Notes);
    Text(out, "file", m.File);
    Key(out, "size");
    out += std::to_string(m.Size);
    Text(out, "sha256", m.Sha256);
    out += '}';
    return out;
}

std::string UpdateJson::Write(const SignedManifest& e) {
    std::string out = "{";
    Text(out, "key", e.Key);
    Text(out, "payload", e.Payload);
    Text(out, "signature", e.Signature);
    out += '}';
    return out;
}

std::optional<ReleaseManifest> UpdateJson::ReadRelease(std::string_view bytes) {
    const JsonRead::Json doc = JsonRead::Parse(bytes);
    if (doc.is_null()) return std::nullopt;
    const auto& o = Object(doc);
    ReleaseManifest m;
    m.Schema = JsonRead::Int32(o, "schema", 0);
    m.Product = JsonRead::Text(o, "product");
    m.Channel = JsonRead::Text(o, "channel");
    m.Version = JsonRead::Text(o, "version");
    m.Commit = JsonRead::Text(o, "commit");
    m.PublishedUtc = JsonRead::Time(o, "publishedUtc", UtcTime());
    m.Notes = JsonRead::Text(o, "notes");
    m.File = JsonRead::Text(o, "file");
    m.Size = Int64(o, "size");
    m.Sha256 = JsonRead::Text(o, "sha256");
    return m;
}

std::optional<SignedManifest> UpdateJson::ReadSigned(std::string_view text) {
    const JsonRead::Json doc = JsonRead::Parse(text);
    if (doc.is_null()) return std::nullopt;
    const auto& o = Object(doc);
    SignedManifest e;
    e.Key = JsonRead::Text(o, "key");
    e.Payload = JsonRead::Text(o, "payload");
    e.Signature = JsonRead::Text(o, "signature");
    return e;
}

}  // namespace lumora

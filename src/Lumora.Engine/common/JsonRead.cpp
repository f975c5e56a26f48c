#include "common/JsonRead.h"

#include <limits>

namespace lumora {

JsonRead::Json JsonRead::Parse(std::string_view text) {
    try {
        // Comments stay errors (ignore_comments false); parse() refuses anything after the
        // document but white space.
        return Json::parse(text.begin(), text.end(), nullptr, true, false);
    } catch (const nlohmann::json::exception& e) {
        throw JsonReadError(e.what());
    }
}

std::optional<std::string> JsonRead::Text(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw JsonReadError(std::string("\"") + key + "\" is not a string");
    return it->get<std::string>();
}

int32_t JsonRead::Int32(const Json& object, const char* key, int32_t absent) {
    const auto it = object.find(key);
    if (it == object.end()) return absent;
    constexpr int64_t lo = std::numeric_limits<int32_t>::min();
    constexpr int64_t hi = std::numeric_limits<int32_t>::max();
    if (it->is_number_unsigned()) {
        const uint64_t v = it->get<uint64_t>();
        if (v <= static_cast<uint64_t>(hi)) return static_cast<int32_t>(v);
    } else if (it->is_number_integer()) {
        const int64_t v = it->get<int64_t>();
        if (v >= lo && v <= hi) return static_cast<int32_t>(v);
    }
    throw JsonReadError(std::string("\"") + key + "\" is not a 32-bit integer");
}

UtcTime JsonRead::Time(const Json& object, const char* key, UtcTime absent) {
    const auto it = object.find(key);
    if (it == object.end()) return absent;
    if (it->is_string()) {
        if (auto t = UtcTime::Parse(it->get_ref<const std::string&>())) return *t;
    }
    throw JsonReadError(std::string("\"") + key + "\" is not an ISO 8601 date and time");
}

}  // namespace lumora

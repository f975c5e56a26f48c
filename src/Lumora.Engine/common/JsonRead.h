// Strict reading of the program's JSON files (nlohmann-json): one document and nothing after it
// but white space, no comments, no trailing commas, and values of exactly the expected type.
// A file that bends any of these is reported as damaged rather than half understood.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/Errors.h"
#include "common/UtcTime.h"

namespace lumora {

class JsonReadError : public Error {
public:
    using Error::Error;
    const char* TypeName() const noexcept override { return "JsonReadError"; }
};

struct JsonRead {
    using Json = nlohmann::json;

    // Throws JsonReadError for malformed JSON (invalid UTF-8 and lone surrogate escapes
    // included).
    static Json Parse(std::string_view text);

    // Members of an object. An absent key gives the stated default; a value of another JSON type
    // throws JsonReadError.
    // A string or null (null and absent give no value).
    static std::optional<std::string> Text(const Json& object, const char* key);
    // An integer literal that fits 32 bits ("1.0", "1e0" and "1" in quotes are refused).
    static int32_t Int32(const Json& object, const char* key, int32_t absent);
    // A string holding an ISO 8601 date-time (UtcTime::Parse).
    static UtcTime Time(const Json& object, const char* key, UtcTime absent);
};

}  // namespace lumora

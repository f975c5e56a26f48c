// The reader and writer of settings.json.
//
// Written form: UTF-8 without a byte-order mark, one object with all fifteen keys in the
// record's order ("window" null or an object with all six of its keys), two spaces per level,
// CR LF line ends, ": " after keys, no line break after the closing brace. Times are
// yyyy-MM-ddTHH:mm:ss, a point and up to seven fraction digits without trailing zeros (none
// when the fraction is zero), then Z.
//
// Read rules: UTF-8, or the encoding that a byte-order mark names; strict JSON (no comments,
// no trailing commas, one value); keys matched exactly, unknown keys skipped at both levels;
// an integer only as a JSON integer within 32 bits, a boolean only as true or false, a text or
// null, "window" null or an object, the time null or an ISO 8601 text. Anything else is a
// SettingsFormatError for the whole file; the document null is the default record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/UserSettings.h"
#include "common/Errors.h"

namespace lumora {

class SettingsFormatError : public Error {
public:
    using Error::Error;
    const char* TypeName() const noexcept override { return "SettingsFormatError"; }
};

class SettingsJson {
public:
    // Parses the file's bytes. Missing keys keep the record's defaults; the result is not
    // normalised. Throws SettingsFormatError on any format or type error.
    static UserSettings Read(std::string_view bytes);

    // The file's exact bytes for the record. Throws std::out_of_range for a time outside the
    // years 1 to 9999, which the file cannot hold.
    static std::string Write(const UserSettings& settings);

    // The bytes as UTF-8: a UTF-8 byte-order mark is dropped, UTF-16 and UTF-32 ones are
    // decoded. Throws SettingsFormatError for malformed UTF-16 or UTF-32.
    static std::string DecodeText(std::string_view bytes);

    // ISO 8601 extended date or date-time: yyyy-MM-dd, optionally T, HH:mm, optionally :ss with
    // a fraction, optionally Z or an offset +HH:mm / -HH:mm (converted to UTC; none means UTC).
    // Nothing when the text is not such a time or lies outside the years 1 to 9999.
    static std::optional<UtcTime> ParseTime(std::string_view text);
    static std::string FormatTime(UtcTime time);
};

}  // namespace lumora

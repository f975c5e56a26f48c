// settings.json as text: what the reader makes of valid, odd and hostile files (one table of
// texts and the record they give), byte-order marks and other encodings, times, and the exact
// bytes of the writer. Also built with ASan+UBSan: the reader takes whatever lies on disk.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "base/SettingsJson.h"
#include "base/UserSettings.h"

using namespace lumora;

namespace lumora {
// Failures show the record as its file text.
void PrintTo(const UserSettings& s, std::ostream* os) {
    try {
        *os << "\n" << SettingsJson::Write(s);
    } catch (const std::exception& e) {
        *os << e.what();
    }
}
}  // namespace lumora

namespace {

// What Load does with a text: the read record normalised, or the defaults when it is refused.
struct Outcome {
    bool refused = false;
    UserSettings record;
};

Outcome ReadNormalized(const std::string& text) {
    Outcome o;
    try {
        o.record = SettingsJson::Read(text);
    } catch (const SettingsFormatError&) {
        o.refused = true;
        o.record = UserSettings();
    }
    o.record.Normalize();
    return o;
}

UtcTime Utc(int y, int mo, int d, int h, int mi, int s, int64_t ticks = 0) {
    return UtcTime::FromParts(y, mo, d, h, mi, s, ticks);
}

WindowSettings Win(int32_t x, int32_t y, int32_t w, int32_t h, bool max = false,
                   bool screen = false) {
    return WindowSettings{x, y, w, h, max, screen};
}

std::string Nested(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// ASCII text in UTF-16 or UTF-32, with or without a byte-order mark.
std::string Encode(const std::string& ascii, int width, bool bigEndian, bool mark) {
    std::u32string units;
    if (mark) units += U'\uFEFF';
    for (char c : ascii)
        units += static_cast<char32_t>(c);
    std::string out;
    for (char32_t u : units) {
        for (int i = 0; i < width; ++i) {
            const int shift = 8 * (bigEndian ? width - 1 - i : i);
            out += static_cast<char>((u >> shift) & 0xFF);
        }
    }
    return out;
}

}  // namespace

TEST(SettingsJson, TextsGiveRecords) {
    using Edit = std::function<void(UserSettings&)>;
    const Edit none = [](UserSettings&) {};
    const std::string fitAll = "{\"fit\":\"fit-all\"}";
    const struct {
        const char* name;
        std::string text;
        bool refused;
        Edit expected;  // applied to a default record
    } cases[] = {
        {"empty file", "", true, none},
        {"not json", "{ not json at all", true, none},
        {"document null", "null", false, none},
        {"empty object", "{}", false, none},
        {"unknown values and keys",
         "{\"fit\":\"stretch\",\"sort\":\"colour\",\"wheel\":\"scroll\",\"filtering\":\"fancy\","
         "\"window\":{\"x\":0,\"y\":0,\"width\":10,\"height\":10},\"futureThing\":5}",
         false, none},
        {"values are case-sensitive", "{\"sort\":\"Name\",\"wheel\":\"Browse\"}", false, none},
        {"keys are case-sensitive", "{\"Fit\":\"fit-all\",\"WRAP\":false}", false, none},
        {"every list value",
         "{\"fit\":\"fit-all\",\"sort\":\"type\",\"wheel\":\"browse\","
         "\"filtering\":\"smooth\"}",
         false,
         [](UserSettings& s) {
             s.Fit = "fit-all";
             s.Sort = "type";
             s.Wheel = "browse";
             s.Filtering = "smooth";
         }},
        {"version 1 without the weekly check",
         "{\"version\":1,\"fit\":\"fit-all\",\"autoUpdate\":false}", false,
         [](UserSettings& s) { s.Fit = "fit-all"; }},
        {"version 1 with the weekly check", "{\"version\":1,\"autoUpdate\":true}", false,
         [](UserSettings& s) {
             s.AutoUpdate = true;
             s.UpdateAnswer = "yes";
         }},
        {"version 1 with the check on and the answer no",
         "{\"version\":1,\"autoUpdate\":true,\"updateAnswer\":\"no\"}", false,
         [](UserSettings& s) {
             s.AutoUpdate = true;
             s.UpdateAnswer = "yes";
         }},
        {"unknown answer", "{\"version\":2,\"updateAnswer\":\"maybe\"}", false, none},
        {"answer no kept", "{\"version\":2,\"updateAnswer\":\"no\",\"autoUpdate\":false}", false,
         [](UserSettings& s) { s.UpdateAnswer = "no"; }},
        {"no version is version 2", "{\"autoUpdate\":true}", false,
         [](UserSettings& s) { s.AutoUpdate = true; }},
        {"a later version stays", "{\"version\":7}", false, [](UserSettings& s) { s.Version = 7; }},
        {"smallest window kept",
         "{\"window\":{\"x\":-5,\"y\":7,\"width\":200,\"height\":150,\"maximized\":true,"
         "\"screenCoordinates\":true}}",
         false, [](UserSettings& s) { s.Window = Win(-5, 7, 200, 150, true, true); }},
        {"window too narrow", "{\"window\":{\"width\":199,\"height\":150}}", false, none},
        {"window too low", "{\"window\":{\"width\":200,\"height\":149}}", false, none},
        {"window too wide", "{\"window\":{\"width\":20001,\"height\":800}}", false, none},
        {"window null", "{\"window\":null}", false, none},
        {"window keys missing keep zero", "{\"window\":{\"width\":300,\"height\":200}}", false,
         [](UserSettings& s) { s.Window = Win(0, 0, 300, 200); }},
        {"unknown window keys skipped, nested values too",
         "{\"window\":{\"x\":1,\"y\":2,\"width\":300,\"height\":200,\"extra\":{\"a\":[1,{\"b\":"
         "null}],\"x\":\"no\"}},\"more\":[{\"fit\":1}]}",
         false, [](UserSettings& s) { s.Window = Win(1, 2, 300, 200); }},
        {"null texts", "{\"fit\":null,\"updateAnswer\":null,\"lastReportNotice\":null}", false,
         [](UserSettings& s) { s.LastReportNotice.reset(); }},
        {"report notice", "{\"lastReportNotice\":\"r-1.json\"}", false,
         [](UserSettings& s) { s.LastReportNotice = "r-1.json"; }},
        {"escaped text", "{\"lastReportNotice\":\"a\\\"b\\\\c\\u00e9\\ud83d\\ude00\"}", false,
         [](UserSettings& s) { s.LastReportNotice = "a\"b\\c\xC3\xA9\xF0\x9F\x98\x80"; }},
        {"time with seven digits", "{\"lastUpdateCheckUtc\":\"2026-12-13T10:20:30.1234567Z\"}",
         false,
         [](UserSettings& s) { s.LastUpdateCheckUtc = Utc(2026, 12, 13, 10, 20, 30, 1234567); }},
        {"time with an offset", "{\"lastUpdateCheckUtc\":\"2026-12-13T01:20:30-09:30\"}", false,
         [](UserSettings& s) { s.LastUpdateCheckUtc = Utc(2026, 12, 13, 10, 50, 30); }},
        {"time null", "{\"lastUpdateCheckUtc\":null}", false, none},
        {"smallest int32", "{\"version\":-2147483648}", false, none},
        {"duplicate keys: the last counts",
         "{\"fit\":\"fit-all\",\"fit\":\"fit-down\","
         "\"sort\":\"size\",\"sort\":\"type\"}",
         false, [](UserSettings& s) { s.Sort = "type"; }},
        {"duplicate window: the last replaces it whole",
         "{\"window\":{\"x\":5,\"width\":300,\"height\":200},\"window\":{\"width\":400,"
         "\"height\":300}}",
         false, [](UserSettings& s) { s.Window = Win(0, 0, 400, 300); }},
        {"deep value under an unknown key", "{\"futureThing\":" + Nested(100000) + "}", false,
         none},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + fitAll, false,
         [](UserSettings& s) { s.Fit = "fit-all"; }},
        {"UTF-16LE", Encode(fitAll, 2, false, true), false,
         [](UserSettings& s) { s.Fit = "fit-all"; }},
        {"UTF-16BE", Encode(fitAll, 2, true, true), false,
         [](UserSettings& s) { s.Fit = "fit-all"; }},
        {"UTF-32LE", Encode(fitAll, 4, false, true), false,
         [](UserSettings& s) { s.Fit = "fit-all"; }},
        {"UTF-32BE", Encode(fitAll, 4, true, true), false,
         [](UserSettings& s) { s.Fit = "fit-all"; }},

        // Refused: the whole file counts as absent.
        {"UTF-16 without a mark", Encode(fitAll, 2, false, false), true, none},
        {"UTF-16 of odd length", Encode(fitAll, 2, false, true) + "x", true, none},
        {"UTF-16 lone surrogate", Encode("{}", 2, false, true) + std::string("\x00\xD8", 2), true,
         none},
        {"UTF-32 beyond Unicode", Encode("{}", 4, true, true) + std::string("\x00\x11\x00\x00", 4),
         true, none},
        {"invalid UTF-8 in a text", "{\"fit\":\"\xC3\x28\"}", true, none},
        {"deep array as the document", Nested(100000), true, none},
        {"array", "[]", true, none},
        {"a bare value", "true", true, none},
        {"two documents", "{} {}", true, none},
        {"comment", "{\"fit\":\"fit-all\" /* why */}", true, none},
        {"line comment", "// settings\n{}", true, none},
        {"trailing comma", "{\"fit\":\"fit-all\",}", true, none},
        {"single quotes", "{'fit':'fit-all'}", true, none},
        {"wrap null", "{\"fit\":\"fit-all\",\"wrap\":null}", true, none},
        {"a bad duplicate is not hidden by a good one", "{\"wrap\":null,\"wrap\":true}", true,
         none},
        {"bool as a number", "{\"wrap\":1}", true, none},
        {"bool as a text", "{\"wrap\":\"true\"}", true, none},
        {"version as a text", "{\"version\":\"2\"}", true, none},
        {"version above int32", "{\"version\":2147483648}", true, none},
        {"version below int32", "{\"version\":-2147483649}", true, none},
        {"version above int64", "{\"version\":18446744073709551616}", true, none},
        {"version with a fraction", "{\"version\":1.0}", true, none},
        {"version with an exponent", "{\"version\":1e3}", true, none},
        {"version null", "{\"version\":null}", true, none},
        {"window x as a fraction", "{\"window\":{\"x\":1.5,\"width\":300,\"height\":200}}", true,
         none},
        {"window maximized null", "{\"window\":{\"maximized\":null}}", true, none},
        {"window as an array", "{\"window\":[]}", true, none},
        {"window as a text", "{\"window\":\"big\"}", true, none},
        {"text as a number", "{\"fit\":5}", true, none},
        {"text as an object", "{\"sort\":{}}", true, none},
        {"time as a number", "{\"lastUpdateCheckUtc\":5}", true, none},
        {"time not a date", "{\"lastUpdateCheckUtc\":\"yesterday\"}", true, none},
        {"time on a day that does not exist", "{\"lastUpdateCheckUtc\":\"2026-02-29T00:00:00Z\"}",
         true, none},
        {"unterminated", "{\"fit\":\"fit-all\"", true, none},
        {"NUL after the document", std::string("{\"fit\":\"fit-all\"}\0{\"wrap\":0}", 28), true,
         none},
        {"all NUL bytes (a file cut by a power loss)", std::string(64, '\0'), true, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome got = ReadNormalized(c.text);
        EXPECT_EQ(c.refused, got.refused);
        UserSettings expected;
        c.expected(expected);
        EXPECT_EQ(expected, got.record);
    }
}

TEST(SettingsJson, Times) {
    const struct {
        const char* text;
        std::optional<UtcTime> expected;
    } cases[] = {
        {"2026-12-13T10:20:30.1234567Z", Utc(2026, 12, 13, 10, 20, 30, 1234567)},
        {"2026-12-13T10:20:30.12345678Z", Utc(2026, 12, 13, 10, 20, 30, 1234567)},
        {"2026-12-13T10:20:30.5Z", Utc(2026, 12, 13, 10, 20, 30, 5000000)},
        {"2026-12-13T10:20:30Z", Utc(2026, 12, 13, 10, 20, 30)},
        {"2026-12-13T10:20:30", Utc(2026, 12, 13, 10, 20, 30)},
        {"2026-12-13T10:20Z", Utc(2026, 12, 13, 10, 20, 0)},
        {"2026-12-13", Utc(2026, 12, 13, 0, 0, 0)},
        {"2026-12-13T00:30:00+01:00", Utc(2026, 12, 12, 23, 30, 0)},
        {"2024-02-29T00:00:00Z", Utc(2024, 2, 29, 0, 0, 0)},
        {"0001-01-01T00:00:00Z", Utc(1, 1, 1, 0, 0, 0)},
        {"9999-12-31T23:59:59.9999999Z", Utc(9999, 12, 31, 23, 59, 59, 9999999)},
        {"0001-01-01T00:00:00+00:01", std::nullopt},  // before year 1 in UTC
        {"9999-12-31T23:59:59-00:01", std::nullopt},  // after year 9999 in UTC
        {"0000-01-01T00:00:00Z", std::nullopt},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-12-13T24:00:00Z", std::nullopt},
        {"2026-12-13T10:60:00Z", std::nullopt},
        {"2026-12-13T10:20:60Z", std::nullopt},
        {"2026-12-13T10:20:30.Z", std::nullopt},
        {"2026-12-13T10:20:30Zjunk", std::nullopt},
        {"2026-12-13 10:20:30Z", std::nullopt},
        {"2026-12-13T10:20:30+0100", std::nullopt},
        {"26-12-13", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.expected, SettingsJson::ParseTime(c.text));
    }
}

TEST(SettingsJson, TimesRoundTripToTheTick) {
    for (int64_t ticks : {0LL, 1LL, 10LL, 1000000LL, 9999999LL, 1234560LL}) {
        const UtcTime t = Utc(2026, 12, 13, 10, 20, 30, ticks);
        EXPECT_EQ(t, SettingsJson::ParseTime(SettingsJson::FormatTime(t))) << ticks;
    }
    EXPECT_EQ("2026-12-13T10:20:30.000001Z",
              SettingsJson::FormatTime(Utc(2026, 12, 13, 10, 20, 30, 10)));
    EXPECT_EQ("1969-12-31T23:59:59.9999999Z",
              SettingsJson::FormatTime(UtcTime::FromUnix(-1, 9999999)));
    EXPECT_EQ("0001-01-01T00:00:00Z", SettingsJson::FormatTime(UtcTime()));
}

TEST(SettingsJson, WritesTheExactBytes) {
    UserSettings s;
    s.Version = 2;
    s.Fit = "fit-all";
    s.Sort = "modified";
    s.SortDescending = true;
    s.Wrap = false;
    s.Checkerboard = false;
    s.TexelGrid = false;
    s.Wheel = "browse";
    s.Filtering = "smooth";
    s.HideBarInFullscreen = false;
    s.AutoUpdate = true;
    s.LastUpdateCheckUtc = Utc(2026, 12, 13, 10, 20, 30, 1234567);
    s.UpdateAnswer = "yes";
    s.LastReportNotice = "report \"7\"\\\t.json";
    s.Window = Win(-1500, 20, 1200, 800, true, true);
    const std::string full =
        "{\r\n"
        "  \"version\": 2,\r\n"
        "  \"fit\": \"fit-all\",\r\n"
        "  \"sort\": \"modified\",\r\n"
        "  \"sortDescending\": true,\r\n"
        "  \"wrap\": false,\r\n"
        "  \"checkerboard\": false,\r\n"
        "  \"texelGrid\": false,\r\n"
        "  \"wheel\": \"browse\",\r\n"
        "  \"filtering\": \"smooth\",\r\n"
        "  \"hideBarInFullscreen\": false,\r\n"
        "  \"autoUpdate\": true,\r\n"
        "  \"lastUpdateCheckUtc\": \"2026-12-13T10:20:30.1234567Z\",\r\n"
        "  \"updateAnswer\": \"yes\",\r\n"
        "  \"lastReportNotice\": \"report \\\"7\\\"\\\\\\t.json\",\r\n"
        "  \"window\": {\r\n"
        "    \"x\": -1500,\r\n"
        "    \"y\": 20,\r\n"
        "    \"width\": 1200,\r\n"
        "    \"height\": 800,\r\n"
        "    \"maximized\": true,\r\n"
        "    \"screenCoordinates\": true\r\n"
        "  }\r\n"
        "}";
    EXPECT_EQ(full, SettingsJson::Write(s));
    EXPECT_EQ(s, SettingsJson::Read(full));

    // A whole second, no window, a null notice and an empty answer.
    s.LastUpdateCheckUtc = Utc(2026, 1, 2, 3, 4, 5);
    s.UpdateAnswer = "";
    s.LastReportNotice.reset();
    s.Window.reset();
    const std::string text = SettingsJson::Write(s);
    EXPECT_NE(std::string::npos, text.find("  \"lastUpdateCheckUtc\": \"2026-01-02T03:04:05Z\",\r\n"
                                           "  \"updateAnswer\": \"\",\r\n"
                                           "  \"lastReportNotice\": null,\r\n"
                                           "  \"window\": null\r\n}"));
    EXPECT_EQ('}', text.back());
    EXPECT_EQ(s, SettingsJson::Read(text));

    // The default record: null time, empty texts.
    const std::string defaults = SettingsJson::Write(UserSettings());
    EXPECT_NE(std::string::npos, defaults.find("\"lastUpdateCheckUtc\": null,\r\n"
                                               "  \"updateAnswer\": \"\",\r\n"
                                               "  \"lastReportNotice\": \"\",\r\n"));
    EXPECT_EQ(UserSettings(), SettingsJson::Read(defaults));
}

TEST(SettingsJson, WrittenTextsAlwaysReadBack) {
    // Control characters are escaped; broken UTF-8 (never from a file) becomes U+FFFD instead
    // of making the whole file unreadable.
    UserSettings s;
    s.LastReportNotice = std::string("a\x01\x1F\x7F\n\r", 6) + "\xC3\xA9\xF0\x9F\x98\x80";
    UserSettings back = SettingsJson::Read(SettingsJson::Write(s));
    EXPECT_EQ(s.LastReportNotice, back.LastReportNotice);

    s.LastReportNotice = "x\xFFy\xC3";  // a stray byte and a cut sequence
    back = SettingsJson::Read(SettingsJson::Write(s));
    EXPECT_EQ("x\xEF\xBF\xBDy\xEF\xBF\xBD", back.LastReportNotice.value_or(""));
    s.LastReportNotice = "\xED\xA0\x80";  // an encoded surrogate
    back = SettingsJson::Read(SettingsJson::Write(s));
    EXPECT_EQ("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", back.LastReportNotice.value_or(""));
}

TEST(SettingsJson, NormalizeOrderAndLists) {
    EXPECT_EQ("fit-down", UserSettings::FitValues[0]);
    EXPECT_EQ("name", UserSettings::SortValues[0]);
    EXPECT_EQ("zoom", UserSettings::WheelValues[0]);
    EXPECT_EQ("auto", UserSettings::FilteringValues[0]);

    // Clearing the answer comes before the migration, which then sets it.
    UserSettings s;
    s.Version = 0;
    s.AutoUpdate = true;
    s.UpdateAnswer = "Yes";
    s.Normalize();
    EXPECT_EQ("yes", s.UpdateAnswer);
    EXPECT_EQ(2, s.Version);

    // Normalize leaves the window's place and flags alone, and a null notice null.
    s.Window = Win(-30000, 99999, 20000, 20000, true, false);
    s.LastReportNotice.reset();
    s.Normalize();
    EXPECT_EQ(Win(-30000, 99999, 20000, 20000, true, false), s.Window);
    EXPECT_FALSE(s.LastReportNotice);
}

// The two JSON forms of an error report, byte for byte, and the strict reading of the stored
// form.
#include <gtest/gtest.h>

#include <string>

#include "common/UtcTime.h"
#include "common/Utf8Text.h"
#include "reports/ReportJson.h"

namespace lumora {
namespace {

ErrorReport Sample() {
    ErrorReport r;
    r.Schema = 1;
    r.Id = "0123456789abcdef0123456789abcdef";
    r.Kind = "fatal";
    r.Utc = UtcTime::FromParts(2026, 3, 4, 5, 6, 7, UtcTime::kTicksPerSecond / 4);
    r.Version = "Lumora 1.2.3";
    r.Os = "Linux 6.1.0.0";
    r.Runtime = "glibc 2.36";
    r.Gpu = "";
    r.Display = std::nullopt;  // only a file written elsewhere has this; it still writes
    r.Panels = "";
    r.Error = "<path> \xC3\xA9";
    r.Stack = "say \"hi\"\r\n\ttab\\ \x01 \x7f +&'`";
    // U+1F600, then a cut that split the same character's pair.
    r.Details = "\xF0\x9F\x98\x80 and split " + CutUtf16("a\xF0\x9F\x98\x80", 2);
    return r;
}

TEST(ErrorReportJson, StoredFormIsByteExact) {
    const std::string expected =
        "{\r\n"
        "  \"schema\": 1,\r\n"
        "  \"id\": \"0123456789abcdef0123456789abcdef\",\r\n"
        "  \"kind\": \"fatal\",\r\n"
        "  \"utc\": \"2026-03-04T05:06:07.25Z\",\r\n"
        "  \"version\": \"Lumora 1.2.3\",\r\n"
        "  \"os\": \"Linux 6.1.0.0\",\r\n"
        "  \"runtime\": \"glibc 2.36\",\r\n"
        "  \"gpu\": \"\",\r\n"
        "  \"display\": null,\r\n"
        "  \"panels\": \"\",\r\n"
        "  \"error\": \"\\u003Cpath\\u003E \\u00E9\",\r\n"
        "  \"stack\": \"say \\u0022hi\\u0022\\r\\n\\ttab\\\\ \\u0001 \\u007F "
        "\\u002B\\u0026\\u0027\\u0060\",\r\n"
        "  \"details\": \"\\uD83D\\uDE00 and split a\\uFFFD\"\r\n"
        "}";
    EXPECT_EQ(expected, StoredReportJson::Write(Sample()));
}

TEST(ErrorReportJson, SentFormIsByteExact) {
    const std::string expected =
        "{\"schema\":1,\"id\":\"0123456789abcdef0123456789abcdef\",\"kind\":\"fatal\","
        "\"utc\":\"2026-03-04T05:06:07.25Z\",\"version\":\"Lumora 1.2.3\","
        "\"os\":\"Linux 6.1.0.0\",\"runtime\":\"glibc 2.36\",\"gpu\":\"\",\"display\":null,"
        "\"panels\":\"\",\"error\":\"<path> \xC3\xA9\","
        "\"stack\":\"say \\\"hi\\\"\\r\\n\\ttab\\\\ \\u0001 \x7f +&'`\","
        "\"details\":\"\xF0\x9F\x98\x80 and split a\xEF\xBF\xBD\"}";
    EXPECT_EQ(expected, ReportJson::Write(Sample()));
}

TEST(ErrorReportJson, BothFormsReadBackEqual) {
    const ErrorReport r = Sample();
    EXPECT_EQ(r, StoredReportJson::Read(StoredReportJson::Write(r)));
    EXPECT_EQ(r, StoredReportJson::Read(ReportJson::Write(r)));

    // Bytes that are not UTF-8 (a Linux file name in a message) are written as U+FFFD, so what
    // is written always reads back.
    ErrorReport bad = r;
    bad.Error = "name \xff\xfe.png";
    const auto back = StoredReportJson::Read(StoredReportJson::Write(bad));
    ASSERT_TRUE(back);
    EXPECT_EQ("name \xEF\xBF\xBD\xEF\xBF\xBD.png", back->Error);
    EXPECT_EQ(back, StoredReportJson::Read(ReportJson::Write(bad)));
}

struct ReadCase {
    const char* text;
    enum { Record, NoRecord, Error } outcome;
};

TEST(ErrorReportJson, ReadingTable) {
    const ReadCase cases[] = {
        {"{}", ReadCase::Record},
        {" \r\n{ } \r\n", ReadCase::Record},
        {"null", ReadCase::NoRecord},
        {"{\"Schema\": 1, \"Id\": \"x\", \"UTC\": 5}", ReadCase::Record},  // keys match exactly
        {"{\"extra\": [1, {\"a\": null}]}", ReadCase::Record},
        {"{\"schema\": -2147483648, \"id\": null}", ReadCase::Record},
        {"{\"utc\": \"2026-03-04\"}", ReadCase::Record},
        {"{\"utc\": \"2026-03-04T07:06:07+02:00\"}", ReadCase::Record},
        {"{ not json", ReadCase::Error},
        {"", ReadCase::Error},
        {"{\"schema\": \"1\"}", ReadCase::Error},
        {"{\"schema\": 1.0}", ReadCase::Error},
        {"{\"schema\": 1e0}", ReadCase::Error},
        {"{\"schema\": 2147483648}", ReadCase::Error},
        {"{\"schema\": true}", ReadCase::Error},
        {"{\"id\": 5}", ReadCase::Error},
        {"{\"id\": [\"a\"]}", ReadCase::Error},
        {"{\"utc\": 5}", ReadCase::Error},
        {"{\"utc\": \"yesterday\"}", ReadCase::Error},
        {"{\"utc\": \"2026-02-30T00:00:00Z\"}", ReadCase::Error},
        {"{\"id\": \"\\uD83D\"}", ReadCase::Error},  // half a surrogate pair
        {"{\"id\": \"a\",}", ReadCase::Error},
        {"{/* note */}", ReadCase::Error},
        {"{} // note", ReadCase::Error},
        {"{} {}", ReadCase::Error},
        {"[]", ReadCase::Error},
        {"1", ReadCase::Error},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.outcome == ReadCase::Error) {
            EXPECT_THROW(StoredReportJson::Read(c.text), JsonReadError);
            continue;
        }
        std::optional<ErrorReport> r;
        ASSERT_NO_THROW(r = StoredReportJson::Read(c.text));
        EXPECT_EQ(c.outcome == ReadCase::Record, r.has_value());
    }

    // An empty object: every text absent, schema 0, the earliest moment.
    EXPECT_EQ(ErrorReport(), StoredReportJson::Read("{}"));
    EXPECT_EQ(ErrorReport(), StoredReportJson::Read("{\"Schema\": 1, \"Kind\": \"fatal\"}"));
    EXPECT_EQ(UtcTime::FromParts(2026, 3, 4, 5, 6, 7),
              StoredReportJson::Read("{\"utc\": \"2026-03-04T07:06:07+02:00\"}")->Utc);
}

TEST(ErrorReportJson, TimeFractionsAndStamps) {
    struct Case {
        int64_t ticks;  // past 2026-03-04T05:06:07Z
        const char* roundTrip;
        const char* stamp;
    } cases[] = {
        {0, "2026-03-04T05:06:07Z", "20260304-050607000"},
        {UtcTime::kTicksPerSecond / 4, "2026-03-04T05:06:07.25Z", "20260304-050607250"},
        {1, "2026-03-04T05:06:07.0000001Z", "20260304-050607000"},
        {9'999'999, "2026-03-04T05:06:07.9999999Z", "20260304-050607999"},
    };
    for (const Case& c : cases) {
        const UtcTime t = UtcTime::FromParts(2026, 3, 4, 5, 6, 7, c.ticks);
        EXPECT_EQ(c.roundTrip, t.RoundTrip());
        EXPECT_EQ(c.stamp, t.Stamp());
        EXPECT_EQ(t, UtcTime::Parse(t.RoundTrip()));
    }
    EXPECT_EQ("0001-01-01T00:00:00Z", UtcTime().RoundTrip());
    EXPECT_EQ(UtcTime(), UtcTime::Parse("0001-01-01T00:00:00Z"));
    EXPECT_EQ("9999-12-31T23:59:59.9999999Z", UtcTime::FromTicks(UtcTime::kMaxTicks).RoundTrip());
    EXPECT_EQ("1970-01-01T00:00:00Z", UtcTime::FromUnix(0).RoundTrip());
    EXPECT_EQ("2000-02-29T12:00:00Z", UtcTime::FromUnix(951'825'600).RoundTrip());
    // Digits past the seventh are cut, an offset is applied, nothing else is accepted.
    EXPECT_EQ(UtcTime::FromParts(2026, 3, 4, 5, 6, 7, 1234567),
              UtcTime::Parse("2026-03-04T05:06:07.123456789Z"));
    EXPECT_EQ(UtcTime::FromParts(2026, 3, 3, 23, 6, 7),
              UtcTime::Parse("2026-03-04T05:06:07+06:00"));
    EXPECT_FALSE(UtcTime::Parse("2026-03-04T05:06:07.Z"));
    EXPECT_FALSE(UtcTime::Parse("2026-03-04T24:00:00Z"));
    EXPECT_FALSE(UtcTime::Parse("2026-3-4"));
    EXPECT_FALSE(UtcTime::Parse("0001-01-01T00:00:00+01:00"));  // before year 1
}

TEST(ErrorReportJson, CutsCountUtf16UnitsAndNeverLeaveHalfAPair) {
    const std::string smile = "\xF0\x9F\x98\x80";
    EXPECT_EQ(3u, Utf16Length("a" + smile));
    EXPECT_EQ("a" + smile, CutUtf16("a" + smile, 3));
    EXPECT_EQ("a\xEF\xBF\xBD", CutUtf16("a" + smile, 2));
    EXPECT_EQ(2u, Utf16Length(CutUtf16("a" + smile, 2)));
    EXPECT_EQ("a", CutUtf16("a" + smile, 1));
    EXPECT_EQ("\xC3\xA9", CutUtf16("\xC3\xA9\xC3\xA9", 1));
}

}  // namespace
}  // namespace lumora

// The JSON forms of the update description: fixed bytes when written, strict when read.
#include <gtest/gtest.h>

#include "app/UpdateTestSupport.h"
#include "common/JsonRead.h"
#include "update/UpdateJson.h"

namespace lumora {
namespace {

using testing_update::FixtureManifest;

TEST(UpdateJson, WritesTheFixtureByteForByte) {
    ReleaseManifest m = FixtureManifest();
    m.Commit.reset();
    m.Notes = "Fixes <things> & \xC3\xA9 'quoted' a+b `x` \"q\"\n";
    m.PublishedUtc = UtcTime::FromParts(2026, 12, 1, 0, 0, 0, 2'500'000);  // .25 s
    const std::string expected =
        "{\"schema\":1,\"product\":\"Lumora\",\"channel\":\"stable\",\"version\":\"1.2.0\","
        "\"commit\":null,\"publishedUtc\":\"2026-12-01T00:00:00.25Z\","
        "\"notes\":\"Fixes \\u003Cthings\\u003E \\u0026 \\u00E9 \\u0027quoted\\u0027 "
        "a\\u002Bb \\u0060x\\u0060 \\u0022q\\u0022\\n\","
        "\"file\":\"Lumora-1.2.0-setup.run\",\"size\":300000,\"sha256\":\"" +
        std::string(64, 'a') + "\"}";
    EXPECT_EQ(UpdateJson::Write(m), expected);
    // Same record, same bytes.
    EXPECT_EQ(UpdateJson::Write(m), UpdateJson::Write(ReleaseManifest(m)));
    for (char c : UpdateJson::Write(m))
        EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

TEST(UpdateJson, TimeFractionsAreShortestRoundTrip) {
    struct Case {
        int64_t ticks;
        const char* text;
    } cases[] = {{0, "2026-12-01T00:00:00Z"},
                 {1, "2026-12-01T00:00:00.0000001Z"},
                 {2'500'000, "2026-12-01T00:00:00.25Z"},
                 {9'999'999, "2026-12-01T00:00:00.9999999Z"}};
    for (const Case& c : cases) {
        ReleaseManifest m = FixtureManifest();
        m.PublishedUtc = UtcTime::FromParts(2026, 12, 1, 0, 0, 0, c.ticks);
        const std::string json = UpdateJson::Write(m);
        EXPECT_NE(json.find(std::string("\"publishedUtc\":\"") + c.text + "\""), std::string::npos)
            << json;
        EXPECT_EQ(UpdateJson::ReadRelease(json), m) << c.text;
    }
}

TEST(UpdateJson, EveryPropertyChangesTheBytes) {
    const ReleaseManifest base = FixtureManifest();
    const std::string written = UpdateJson::Write(base);
    std::vector<ReleaseManifest> changed(10, base);
    changed[0].Schema = 2;
    changed[1].Product = "Lumora ";
    changed[2].Channel = "beta";
    changed[3].Version = "1.2.1";
    changed[4].Commit.reset();
    changed[5].PublishedUtc = UtcTime::FromTicks(base.PublishedUtc.Ticks() + 1);
    changed[6].Notes = "";
    changed[7].File = "Lumora-1.2.0-setup.RUN";
    changed[8].Size = 300001;
    changed[9].Sha256 = std::string(64, 'b');
    for (size_t i = 0; i < changed.size(); ++i) {
        EXPECT_NE(UpdateJson::Write(changed[i]), written) << "property " << i + 1;
        EXPECT_FALSE(changed[i] == base);
    }
}

TEST(UpdateJson, RoundTripsIncludingAbsentTexts) {
    ReleaseManifest m = FixtureManifest();
    m.Commit.reset();
    m.Notes.reset();
    m.Size = INT64_MAX;
    const auto back = UpdateJson::ReadRelease(UpdateJson::Write(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);

    SignedManifest e{"primary-2026", "cGF5bG9hZA==", std::nullopt};
    EXPECT_EQ(UpdateJson::Write(e),
              "{\"key\":\"primary-2026\",\"payload\":\"cGF5bG9hZA==\","
              "\"signature\":null}");
    EXPECT_EQ(UpdateJson::ReadSigned(UpdateJson::Write(e)), e);
}

TEST(UpdateJson, ReadsEnvelopesLeniently) {
    struct Case {
        const char* text;
        std::optional<SignedManifest> expected;
    } cases[] = {
        {"{}", SignedManifest{}},
        {"null", std::nullopt},
        {" {\"key\":\"k\",\"payload\":\"cA==\",\"signature\":\"cw==\",\"comment\":[1,{}]} \n",
         SignedManifest{"k", "cA==", "cw=="}},
        {"{\"Key\":\"k\",\"Payload\":\"cA==\",\"Signature\":\"cw==\"}", SignedManifest{}},
        {"{\"key\":\"\\u006b\"}", SignedManifest{"k", std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateJson::ReadSigned(c.text), c.expected) << c.text;
}

TEST(UpdateJson, RefusesWhatIsNotStrictlyValid) {
    const char* envelopes[] = {
        "{ nonsense",
        "",
        "{\"key\":\"k\",}",
        "{\"key\":\"k\"} x",
        "{\"key\":\"k\"}{}",
        "/* c */ {}",
        "[]",
        "\"text\"",
        "{\"key\":5}",
        "{\"payload\":true}",
        "{\"key\":\"\xC3\x28\"}",  // not UTF-8
    };
    for (const char* text : envelopes)
        EXPECT_THROW(UpdateJson::ReadSigned(text), JsonReadError) << text;

    const std::string manifests[] = {
        "{\"schema\":1.0}",
        "{\"schema\":\"1\"}",
        "{\"schema\":2147483648}",
        "{\"size\":\"300000\"}",
        "{\"size\":9223372036854775808}",
        "{\"size\":18446744073709551616}",
        "{\"size\":1e3}",
        "{\"size\":null}",
        "{\"publishedUtc\":\"yesterday\"}",
        "{\"publishedUtc\":20261201}",
        "{\"publishedUtc\":null}",
        "{\"version\":[1,2,0]}",
        "{\"notes\":\"\xFF\"}",
    };
    for (const std::string& text : manifests)
        EXPECT_THROW(UpdateJson::ReadRelease(text), JsonReadError) << text;
}

TEST(UpdateJson, ReadsNumbersAtTheirLimits) {
    const auto m = UpdateJson::ReadRelease(
        "{\"schema\":-2147483648,\"size\":-9223372036854775808,\"publishedUtc\":"
        "\"2026-12-01T01:00:00+01:00\"}");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Schema, INT32_MIN);
    EXPECT_EQ(m->Size, INT64_MIN);
    EXPECT_EQ(m->PublishedUtc, UtcTime::FromParts(2026, 12, 1, 0, 0, 0));
    EXPECT_FALSE(m->Product);
    const auto empty = UpdateJson::ReadRelease("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, ReleaseManifest{});
}

}  // namespace
}  // namespace lumora

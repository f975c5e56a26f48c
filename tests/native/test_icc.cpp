// The ICC layer: the three standard profiles, descriptions (cut at character boundaries,
// UTF-16 surrogates joined), conversion to sRGB against analytic references, CMYK kinds, the
// refusals, the 8-entry cache and conversions from many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/common.h"
#include "icc/icc.h"
#include "support/ScopedEnv.h"
#include "test_icc_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Create(int32_t id) {
    uint8_t* out = nullptr;
    size_t n = 0;
    EXPECT_EQ(lm_icc_create(id, &out, &n), LM_OK);
    Bytes v(out, out + n);
    lm_free(out);
    return v;
}

std::string Describe(const Bytes& icc, int32_t bufLen = 512, int32_t* status = nullptr) {
    std::vector<char> buf(static_cast<size_t>(std::max(bufLen, 1)), 'x');
    const int32_t st = lm_icc_describe(icc.data(), icc.size(), buf.data(), bufLen);
    if (status) *status = st;
    return st >= 0 ? std::string(buf.data()) : std::string("<error>");
}

Bytes Noise(int32_t w, int32_t h, uint32_t seed) {
    Bytes v(static_cast<size_t>(w) * h * 4);
    for (auto& b : v) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        b = static_cast<uint8_t>(seed);
    }
    return v;
}

double SrgbToLinear(double x) {
    const double v = x / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
int LinearToSrgb(double v) {
    v = std::clamp(v, 0.0, 1.0);
    const double s = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return static_cast<int>(std::nearbyint(s * 255.0));
}

}  // namespace

TEST(IccProfiles, StandardProfilesCarryTheirDescriptions) {
    const char* names[] = {"sRGB IEC61966-2.1 (Lumora)", "Display P3 (Lumora)",
                           "Adobe RGB (1998) compatible (Lumora)"};
    for (int32_t id = 0; id < 3; ++id)
        EXPECT_EQ(Describe(Create(id)), names[id]);
    uint8_t* out = reinterpret_cast<uint8_t*>(8);
    size_t n = 3;
    EXPECT_EQ(lm_icc_create(3, &out, &n), LM_ERR_ARGUMENT);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(lm_icc_create(-1, &out, &n), LM_ERR_ARGUMENT);
    EXPECT_EQ(lm_icc_create(0, nullptr, &n), LM_ERR_ARGUMENT);
}

TEST(IccProfiles, DescriptionsAreCutAtCharacterBoundaries) {
    const Bytes cafe = icc_fixtures::DescribedProfile({L'C', L'a', L'f', 0xE9});
    const Bytes emoji = icc_fixtures::DescribedProfile({L'a', 0xD83D, 0xDE00, L'b'});
    const struct {
        const char* name;
        const Bytes* icc;
        int32_t bufLen;
        std::string expect;
    } cases[] = {
        {"whole", &cafe, 64, "Caf\xC3\xA9"},
        {"accent not cut", &cafe, 5, "Caf"},
        {"accent fits", &cafe, 6, "Caf\xC3\xA9"},
        {"only the zero", &cafe, 1, ""},
        {"surrogates joined", &emoji, 64,
         "a\xF0\x9F\x98\x80"
         "b"},
        {"four bytes not cut", &emoji, 5, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t st = 0;
        EXPECT_EQ(Describe(*c.icc, c.bufLen, &st), c.expect);
        EXPECT_EQ(st, static_cast<int32_t>(c.expect.size()));
    }
}

TEST(IccProfiles, DescribeRefusesWhatIsNotAProfile) {
    const Bytes good = Create(1);
    const Bytes shortOne(good.begin(), good.begin() + 131);
    const Bytes garbage(400, 0x33);
    char buf[16] = "unchanged";
    EXPECT_EQ(lm_icc_describe(shortOne.data(), shortOne.size(), buf, 16), LM_ERR_CORRUPT);
    EXPECT_EQ(buf[0], 0);  // cleared first, whatever follows
    EXPECT_EQ(lm_icc_describe(garbage.data(), garbage.size(), buf, 16), LM_ERR_CORRUPT);
    EXPECT_EQ(lm_icc_describe(good.data(), 0, buf, 16), LM_ERR_ARGUMENT);
    EXPECT_EQ(lm_icc_describe(good.data(), good.size(), nullptr, 16), LM_ERR_ARGUMENT);
    EXPECT_EQ(lm_icc_describe(good.data(), good.size(), buf, 0), LM_ERR_ARGUMENT);
    EXPECT_EQ(lm_icc_describe(nullptr, good.size(), buf, 16), LM_ERR_ARGUMENT);
}

TEST(IccConvert, SrgbIsIdentityAndAlphaIsKept) {
    const Bytes src = Noise(97, 61, 3);
    Bytes px = src;
    const Bytes srgb = Create(0);
    ASSERT_EQ(lm_icc_to_srgb(px.data(), 97, 61, srgb.data(), srgb.size()), LM_OK);
    int worst = 0;
    for (size_t i = 0; i < px.size(); ++i) {
        if (i % 4 == 3) ASSERT_EQ(px[i], src[i]);
        worst = std::max(worst, std::abs(int{px[i]} - int{src[i]}));
    }
    EXPECT_LE(worst, 1);
}

TEST(IccConvert, KnownColoursMatchTheAnalyticConversion) {
    // Matrices from each space's linear RGB to linear sRGB (both D65).
    const struct {
        const char* name;
        int32_t id;
        double gamma;  // 0: the sRGB curve
        double m[9];
    } spaces[] = {
        {"P3",
         1,
         0,
         {1.2249401, -0.2249404, 0, -0.0420569, 1.0420571, 0, -0.0196376, -0.0786361, 1.0982735}},
        {"Adobe RGB",
         2,
         563.0 / 256.0,
         {1.3983557, -0.3983557, 0, 0, 1, 0, 0, -0.0429383, 1.0429383}},
    };
    const int colours[5][3] = {
        {200, 100, 50}, {50, 200, 100}, {128, 128, 128}, {255, 0, 0}, {30, 60, 220}};
    for (const auto& s : spaces) {
        SCOPED_TRACE(s.name);
        const Bytes icc = Create(s.id);
        Bytes px(20);
        for (int i = 0; i < 5; ++i) {
            for (int c = 0; c < 3; ++c)
                px[i * 4 + c] = static_cast<uint8_t>(colours[i][c]);
            px[i * 4 + 3] = static_cast<uint8_t>(i * 50);
        }
        ASSERT_EQ(lm_icc_to_srgb(px.data(), 5, 1, icc.data(), icc.size()), LM_OK);
        for (int i = 0; i < 5; ++i) {
            double lin[3];
            for (int c = 0; c < 3; ++c)
                lin[c] = s.gamma ? std::pow(colours[i][c] / 255.0, s.gamma)
                                 : SrgbToLinear(colours[i][c]);
            for (int k = 0; k < 3; ++k) {
                const double v =
                    s.m[k * 3] * lin[0] + s.m[k * 3 + 1] * lin[1] + s.m[k * 3 + 2] * lin[2];
                EXPECT_NEAR(px[i * 4 + k], LinearToSrgb(v), 3)
                    << "colour " << i << " channel " << k;
            }
            EXPECT_EQ(px[i * 4 + 3], i * 50);
        }
    }
}

TEST(IccConvert, NeutralGreyStaysGreyFromDisplayP3) {
    // Display P3 shares the sRGB curve and D65: a neutral grey must not drift.
    const Bytes p3 = Create(1);
    for (int v : {0, 1, 17, 64, 128, 200, 254, 255}) {
        Bytes px = {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v), 7};
        ASSERT_EQ(lm_icc_to_srgb(px.data(), 1, 1, p3.data(), p3.size()), LM_OK);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(px[c], v, 1) << "grey " << v;
        EXPECT_EQ(px[3], 7);
    }
}

TEST(IccConvert, CmykKindsGiveOpaqueRgb) {
    const Bytes cmyk = icc_fixtures::CmykProfile();
    const struct {
        int32_t kind;
        uint8_t in[4];
        int out[3];
    } cases[] = {
        {lm::kIccCmyk, {0, 0, 0, 0}, {255, 255, 255}},
        {lm::kIccCmyk, {0, 0, 0, 255}, {0, 0, 0}},
        {lm::kIccCmyk, {255, 0, 0, 0}, {0, 255, 255}},
        {lm::kIccCmyk, {0, 255, 255, 0}, {255, 0, 0}},
        {lm::kIccCmykInverted, {255, 255, 255, 255}, {255, 255, 255}},
        {lm::kIccCmykInverted, {0, 255, 255, 255}, {0, 255, 255}},
    };
    for (const auto& c : cases) {
        Bytes src(c.in, c.in + 4), dst(4, 9);
        ASSERT_EQ(
            lm::icc_convert_to_srgb(cmyk.data(), cmyk.size(), c.kind, src.data(), dst.data(), 1, 1),
            LM_OK);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(dst[k], c.out[k], 8) << "kind " << c.kind << " ch " << k;
        EXPECT_EQ(dst[3], 255);
    }
    // A CMYK profile is not an RGB one, and the reverse.
    const Bytes p3 = Create(1);
    Bytes px(4);
    EXPECT_EQ(
        lm::icc_convert_to_srgb(p3.data(), p3.size(), lm::kIccCmyk, px.data(), px.data(), 1, 1),
        LM_ERR_UNSUPPORTED);
    EXPECT_EQ(lm::icc_convert_to_srgb(cmyk.data(), cmyk.size(), 3, px.data(), px.data(), 1, 1),
              LM_ERR_ARGUMENT);
}

TEST(IccConvert, RefusalsLeaveThePixelsAlone) {
    const Bytes src = Noise(16, 16, 9);
    const Bytes p3 = Create(1);
    const Bytes truncated(p3.begin(), p3.begin() + static_cast<std::ptrdiff_t>(p3.size() / 2));
    const struct {
        const char* name;
        Bytes icc;
        int32_t expect;
    } cases[] = {
        {"grey", icc_fixtures::GreyProfile(), LM_ERR_UNSUPPORTED},
        {"cmyk", icc_fixtures::CmykProfile(), LM_ERR_UNSUPPORTED},
        {"zeros", Bytes(200, 0), LM_ERR_CORRUPT},
        {"131 bytes", Bytes(p3.begin(), p3.begin() + 131), LM_ERR_CORRUPT},
        // Little CMS reads tags lazily: a cut profile opens, then yields no transform.
        {"truncated", truncated, LM_ERR_UNSUPPORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes px = src;
        EXPECT_EQ(lm_icc_to_srgb(px.data(), 16, 16, c.icc.data(), c.icc.size()), c.expect);
        EXPECT_EQ(px, src);
    }
    Bytes px = src;
    EXPECT_EQ(lm_icc_to_srgb(px.data(), 0, 16, p3.data(), p3.size()), LM_ERR_ARGUMENT);
    EXPECT_EQ(lm_icc_to_srgb(px.data(), 16, 16, p3.data(), 0), LM_ERR_ARGUMENT);
    EXPECT_EQ(lm_icc_to_srgb(nullptr, 16, 16, p3.data(), p3.size()), LM_ERR_ARGUMENT);
    EXPECT_EQ(lm_icc_to_srgb(px.data(), 1 << 21, 1, p3.data(), p3.size()), LM_ERR_TOO_LARGE);
    EXPECT_EQ(lm_icc_to_srgb(px.data(), 1 << 16, 1 << 13, p3.data(), p3.size()), LM_ERR_TOO_LARGE);
}

TEST(IccCache, LeastRecentlyUsedIsEvictedAndRebuiltOnDemand) {
    std::vector<Bytes> profiles;
    for (int i = 0; i < 9; ++i)
        profiles.push_back(icc_fixtures::GammaRgbProfile(1.5 + 0.1 * i));
    Bytes px(4, 100);
    auto convert = [&](int i) {
        ASSERT_EQ(lm_icc_to_srgb(px.data(), 1, 1, profiles[i].data(), profiles[i].size()), LM_OK);
    };
    for (int i = 0; i < 8; ++i)
        convert(i);
    const uint64_t built = lm::icc_transforms_built();
    for (int i = 0; i < 8; ++i)
        convert(i);  // all cached
    EXPECT_EQ(lm::icc_transforms_built(), built);
    convert(8);  // evicts profile 0, the least recently used
    EXPECT_EQ(lm::icc_transforms_built(), built + 1);
    convert(1);  // still cached
    EXPECT_EQ(lm::icc_transforms_built(), built + 1);
    convert(0);  // rebuilt, evicting profile 2
    EXPECT_EQ(lm::icc_transforms_built(), built + 2);
    convert(2);
    EXPECT_EQ(lm::icc_transforms_built(), built + 3);
    EXPECT_NE(lm::icc_profile_hash(profiles[0].data(), profiles[0].size()),
              lm::icc_profile_hash(profiles[1].data(), profiles[1].size()));
    const uint8_t a = 'a';
    EXPECT_EQ(lm::icc_profile_hash(&a, 0), 0x14650FB0739D0383ull);
    EXPECT_EQ(lm::icc_profile_hash(&a, 1), (0x14650FB0739D0383ull ^ 'a') * 0x100000001B3ull);
}

TEST(IccConvert, ManyThreadsGiveTheBytesOfOne) {
    const Bytes base = Noise(300, 200, 21);
    const Bytes p3 = Create(1), adobe = Create(2);
    std::optional<lumora::test::ScopedEnv> one;
    one.emplace("LUMORA_THREADS", "1");
    Bytes refP3 = base, refAd = base;
    ASSERT_EQ(lm_icc_to_srgb(refP3.data(), 300, 200, p3.data(), p3.size()), LM_OK);
    ASSERT_EQ(lm_icc_to_srgb(refAd.data(), 300, 200, adobe.data(), adobe.size()), LM_OK);
    one.reset();
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            Bytes px = base;
            const Bytes& icc = i % 2 ? adobe : p3;
            if (lm_icc_to_srgb(px.data(), 300, 200, icc.data(), icc.size()) != LM_OK ||
                px != (i % 2 ? refAd : refP3))
                mismatches.fetch_add(1);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(IccText, Utf16UnitsBecomeUtf8) {
    const wchar_t units[] = {L'A', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0xDC00, 0x1F600};
    char out[32];
    const size_t n = lm::icc_utf16_to_utf8(units, 7, out, sizeof out);
    EXPECT_EQ(std::string(out, n),
              "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\xF0\x9F\x98\x80");
    EXPECT_EQ(lm::icc_utf16_to_utf8(units, 7, out, 2), 1u);  // never half a character
}

TEST(IccHostile, DamagedProfilesGiveAStatusNeverACrash) {
    const Bytes good = Create(2);
    const Bytes cmyk = icc_fixtures::CmykProfile();
    uint32_t s = 99;
    for (int round = 0; round < 300; ++round) {
        Bytes bad = round % 2 ? good : cmyk;
        for (int k = 0; k < 1 + round % 6; ++k) {
            s = s * 1664525u + 1013904223u;
            bad[(s >> 8) % bad.size()] = static_cast<uint8_t>(s >> 2);
        }
        if (round % 7 == 0) bad.resize(std::max<size_t>(132, bad.size() * (round % 5 + 1) / 6));
        char text[64];
        const int32_t d = lm_icc_describe(bad.data(), bad.size(), text, sizeof text);
        EXPECT_TRUE(d >= 0 || d == LM_ERR_CORRUPT) << d;
        Bytes px = Noise(8, 4, static_cast<uint32_t>(round + 1));
        const int32_t c = lm_icc_to_srgb(px.data(), 8, 4, bad.data(), bad.size());
        EXPECT_TRUE(c == LM_OK || c == LM_ERR_CORRUPT || c == LM_ERR_UNSUPPORTED) << c;
        Bytes out(8 * 4 * 4);
        const int32_t k = lm::icc_convert_to_srgb(bad.data(), bad.size(), lm::kIccCmyk, px.data(),
                                                  out.data(), 8, 4);
        EXPECT_TRUE(k == LM_OK || k == LM_ERR_CORRUPT || k == LM_ERR_UNSUPPORTED) << k;
    }
}

// The JPEG and colour wrappers: the turned box, the source size, when a profile is converted,
// the null results and the user-facing failures.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/NativeColor.h"
#include "codec/NativeCore.h"
#include "codec/NativeJpeg.h"

using namespace lumora;

namespace {

std::vector<uint8_t> Pattern(int32_t w, int32_t h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(40 + x * 160 / w);
            p[1] = static_cast<uint8_t>(200 - y * 150 / h);
            p[2] = 90;
            p[3] = 255;
        }
    return px;
}

std::vector<uint8_t> ExifWithOrientation(uint16_t o) {
    return {
        'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<uint8_t>(o),
        0,   0,   0,  0, 0, 0, 0};
}

int32_t StatusOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ImageDecodeException& e) {
        return e.NativeInner() ? e.NativeInner()->Code() : 1;
    }
    return 0;
}

class NativeJpegTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(NativeCore::IsAvailable()) << NativeCore::LoadError().value_or("");
    }
};

}  // namespace

TEST_F(NativeJpegTest, OrientationTurnsTheBoxAndTheSourceSize) {
    const auto p = Pattern(400, 300);
    const auto jpg =
        NativeJpeg::Encode(p, 400, 300, 90, JpegSubsampling::S420, {}, ExifWithOrientation(6));
    const struct {
        bool apply;
        DecodeRequest box;
        int32_t w, h, sw, sh, orientation;
    } cases[] = {
        {true, {192, 108}, 81, 108, 300, 400, 6},  // box turned: 300x400 fits 192x108 as 81x108
        {false, {192, 108}, 144, 108, 400, 300, 1},
        {true, {0, 0}, 300, 400, 300, 400, 6},
        {false, {0, 0}, 400, 300, 400, 300, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("apply ") + (c.apply ? "yes" : "no") + " box " +
                     std::to_string(c.box.MaxWidth));
        const DecodedImage d = NativeJpeg::Decode(jpg, c.box, c.apply, true);
        EXPECT_EQ(d.Width(), c.w);
        EXPECT_EQ(d.Height(), c.h);
        EXPECT_EQ(d.SourceWidth(), c.sw);
        EXPECT_EQ(d.SourceHeight(), c.sh);
        EXPECT_EQ(d.Info().Orientation, c.orientation);
        EXPECT_EQ(d.Pixels().size(), static_cast<size_t>(c.w) * c.h * 4);
        EXPECT_EQ(d.Info().Format, "JPEG");
        EXPECT_EQ(d.Info().BitsPerChannel, 8);
        EXPECT_FALSE(d.Info().HasAlpha);
        EXPECT_EQ(d.Info().FileBytes, static_cast<int64_t>(jpg.size()));
        EXPECT_FALSE(d.Info().ColorProfile.has_value());
    }
    // Orientation 6 turns clockwise: the stored top-left corner ends up top-right.
    const DecodedImage full = NativeJpeg::Decode(jpg, {0, 0}, true, true);
    const DecodedImage raw = NativeJpeg::Decode(jpg, {0, 0}, false, true);
    const size_t topRight = (static_cast<size_t>(full.Width()) - 1) * 4;
    EXPECT_NEAR(full.Pixels()[topRight], raw.Pixels()[0], 3);
}

TEST_F(NativeJpegTest, OnlyProfilesThatAreNotSrgbAreConverted) {
    const auto p = Pattern(64, 64);
    const struct {
        StandardProfile profile;
        const char* description;
        bool converted;
    } cases[] = {
        {StandardProfile::DisplayP3, "Display P3 (Lumora)", true},
        {StandardProfile::AdobeRgb, "Adobe RGB (1998) compatible (Lumora)", true},
        {StandardProfile::Srgb, "sRGB IEC61966-2.1 (Lumora)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const auto icc = NativeColor::CreateProfile(c.profile);
        const auto jpg = NativeJpeg::Encode(p, 64, 64, 95, JpegSubsampling::S444, icc, {});
        EXPECT_TRUE(NativeJpeg::Info(jpg).HasIcc);
        const DecodedImage on = NativeJpeg::Decode(jpg, {}, true, true);
        const DecodedImage off = NativeJpeg::Decode(jpg, {}, true, false);
        EXPECT_EQ(on.Info().ColorProfile.value_or("<none>"), c.description);
        EXPECT_EQ(off.Info().ColorProfile.value_or("<none>"), c.description);
        EXPECT_EQ(on.Pixels() != off.Pixels(), c.converted);
        EXPECT_EQ(NativeJpeg::Extract(jpg, true).value_or(std::vector<uint8_t>{}), icc);
    }
}

TEST_F(NativeJpegTest, AbsentBlocksAreNullAndFailuresAreSentences) {
    const auto p = Pattern(32, 32);
    const auto plain = NativeJpeg::Encode(p, 32, 32, 80, JpegSubsampling::Gray, {}, {});
    EXPECT_FALSE(NativeJpeg::Extract(plain, true).has_value());
    EXPECT_FALSE(NativeJpeg::Extract(plain, false).has_value());
    EXPECT_EQ(NativeJpeg::Info(plain).Colorspace, 2);
    const auto exif = ExifWithOrientation(3);
    const auto tagged = NativeJpeg::Encode(p, 32, 32, 80, JpegSubsampling::S444, {}, exif);
    EXPECT_EQ(NativeJpeg::Extract(tagged, false).value_or(std::vector<uint8_t>{}), exif);

    const std::vector<uint8_t> junk(100, 7);
    try {
        NativeJpeg::Decode(junk, {}, true, true);
        ADD_FAILURE() << "junk decoded";
    } catch (const ImageDecodeException& e) {
        EXPECT_STREQ("Cannot read the JPEG: The file is damaged or not in the expected format.",
                     e.what());
        ASSERT_NE(e.NativeInner(), nullptr);
        EXPECT_EQ(e.NativeInner()->Code(), LM_ERR_CORRUPT);
    }
    EXPECT_EQ(StatusOf([&] { NativeJpeg::Info({}); }), LM_ERR_ARGUMENT);
    EXPECT_EQ(StatusOf([&] { NativeJpeg::Encode(p, 32, 32, 0, JpegSubsampling::S420, {}, {}); }),
              LM_ERR_ARGUMENT);
    EXPECT_THROW(NativeJpeg::Encode(p, 33, 32, 80, JpegSubsampling::S420, {}, {}),
                 std::invalid_argument);
    EXPECT_THROW(NativeJpeg::Encode(p, 0, 32, 80, JpegSubsampling::S420, {}, {}),
                 std::invalid_argument);
    // A longer buffer is accepted.
    EXPECT_NO_THROW(NativeJpeg::Encode(p, 16, 16, 80, JpegSubsampling::S420, {}, {}));
}

TEST_F(NativeJpegTest, ColourWrapperChecksSizesAndSwallowsBadProfiles) {
    EXPECT_FALSE(NativeColor::Describe(std::vector<uint8_t>(10, 0)).has_value());
    EXPECT_FALSE(NativeColor::Describe({}).has_value());
    auto px = Pattern(8, 8);
    const auto p3 = NativeColor::CreateProfile(StandardProfile::DisplayP3);
    EXPECT_THROW(NativeColor::ToSrgb(px, 9, 8, p3), std::invalid_argument);
    EXPECT_THROW(NativeColor::ToSrgb(px, 8, 0, p3), std::invalid_argument);
    try {
        NativeColor::ToSrgb(px, 8, 8, std::vector<uint8_t>(200, 0));
        ADD_FAILURE() << "zero profile accepted";
    } catch (const ImageDecodeException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot convert the colour profile: ", 0), 0u);
    }
    const auto before = px;
    NativeColor::ToSrgb(px, 8, 8, p3);
    EXPECT_NE(px, before);
    EXPECT_EQ(StatusOf([] { NativeColor::CreateProfile(static_cast<StandardProfile>(7)); }),
              LM_ERR_ARGUMENT);
}

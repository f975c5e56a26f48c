// The program's Photoshop wrapper: header facts, the format text and note, when a decoded file
// counts as transparent, the library's sentences, and thumbnails with their reason.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "codec/NativeCore.h"
#include "codec/NativeJpeg.h"
#include "codec/NativePsd.h"
#include "engine/EngineTestSupport.h"
#include "selftest/psd/PsdFileBuilder.h"

using namespace lumora;
using lumora::psdtest::PsdFile;
using lumora::testing::Failure;

namespace {

std::vector<uint8_t> RedPreviewPayload(int w, int h) {
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 230;
        rgba[i + 1] = 20;
        rgba[i + 2] = 20;
        rgba[i + 3] = 255;
    }
    const auto jpeg = NativeJpeg::Encode(rgba, w, h, 90, JpegSubsampling::S444, {}, {});
    return lumora::psdtest::Thumbnail(jpeg, w, h);
}

}  // namespace

TEST(NativePsd, ModeNames) {
    const std::pair<int32_t, const char*> cases[] = {
        {0, "Bitmap"}, {1, "Grayscale"},    {2, "Indexed"},  {3, "RGB"},
        {4, "CMYK"},   {7, "Multichannel"}, {8, "Duotone"},  {9, "Lab"},
        {5, "mode 5"}, {6, "mode 6"},       {-1, "mode -1"}, {10, "mode 10"}};
    for (const auto& [mode, name] : cases) {
        PsdInfo i;
        i.ColorMode = mode;
        EXPECT_EQ(i.ModeName(), name);
    }
}

TEST(NativePsd, FormatText) {
    PsdInfo i;
    i.ColorMode = 3;
    const struct {
        bool psb;
        int32_t layers;
        bool preview;
        const char* text;
    } cases[] = {
        {false, 0, false, "PSD, RGB, no layers (composite shown)"},
        {true, 4, false, "PSB, RGB, 4 layers (composite shown)"},
        {false, 1, true, "PSD, RGB, 1 layer (small preview stored by Photoshop)"},
        {false, -3, false, "PSD, RGB, -3 layers (composite shown)"},
    };
    for (const auto& c : cases) {
        i.IsPsb = c.psb;
        i.LayerCount = c.layers;
        EXPECT_EQ(NativePsd::Describe(i, c.preview), c.text);
    }
}

TEST(NativePsd, ThumbnailReasonNames) {
    const std::pair<int32_t, const char*> cases[] = {
        {0, "Composite"}, {1, "NoComposite"},   {2, "PartialRead"},
        {3, "Zip"},       {4, "TooManyPixels"}, {5, "CompositeFailed"},
        {9, "9"}};
    for (const auto& [v, name] : cases)
        EXPECT_EQ(ToString(static_cast<PsdThumbnailReason>(v)), name);
}

TEST(NativePsd, InfoRecord) {
    PsdFile f;
    f.Version = 2;
    f.Width = 9;
    f.Height = 7;
    f.Depth = 16;
    f.Channels = 4;
    f.Compression = 1;
    f.LayerCount = -2;
    f.Resources.push_back({1036, RedPreviewPayload(8, 6)});
    const auto bytes = f.Build();
    const PsdInfo i = NativePsd::Info(bytes);
    PsdInfo e;
    e.Width = 9;
    e.Height = 7;
    e.IsPsb = true;
    e.Channels = 4;
    e.BitsPerChannel = 16;
    e.ColorMode = 3;
    e.Compression = 1;
    e.LayerCount = 2;
    e.MergedAlpha = true;
    e.HasRealMergedData = true;
    e.HasPreview = true;
    e.PreviewWidth = 8;
    e.PreviewHeight = 6;
    EXPECT_EQ(i, e);

    const auto [msg, code] = Failure([] { NativePsd::Info(std::vector<uint8_t>(40, 'x')); });
    EXPECT_EQ(msg,
              "Cannot read the Photoshop file: The file is damaged or not in the expected "
              "format.");
    EXPECT_EQ(code, -4);
}

TEST(NativePsd, DecodeComposite) {
    PsdFile f;
    f.Version = 2;
    f.Width = 10;
    f.Height = 6;
    f.LayerCount = 4;
    f.Pixel = lumora::psdtest::Rgb8Sample;
    const auto bytes = f.Build();
    const DecodedImage img = NativePsd::Decode(bytes, DecodeRequest{5, 0}, false);
    EXPECT_EQ(img.Width(), 5);
    EXPECT_EQ(img.Height(), 3);
    EXPECT_EQ(img.SourceWidth(), 10);
    EXPECT_EQ(img.SourceHeight(), 6);
    EXPECT_TRUE(img.IsReduced());
    EXPECT_EQ(img.Info().Format, "PSB, RGB, 4 layers (composite shown)");
    EXPECT_EQ(img.Info().BitsPerChannel, 8);
    EXPECT_FALSE(img.Info().HasAlpha);
    EXPECT_FALSE(img.Info().Note.has_value());
    EXPECT_FALSE(img.Info().ColorProfile.has_value());
    EXPECT_EQ(img.Info().FileBytes, static_cast<int64_t>(bytes.size()));
}

TEST(NativePsd, DecodePreviewWhenThereIsNoComposite) {
    PsdFile f;
    f.Width = 64;
    f.Height = 32;
    f.Depth = 16;
    f.Resources.push_back({1057, lumora::psdtest::VersionInfo(false)});
    f.Resources.push_back({1036, RedPreviewPayload(32, 16)});
    const auto bytes = f.Build();
    const DecodedImage img = NativePsd::Decode(bytes, DecodeRequest{}, false);
    EXPECT_EQ(img.Width(), 32);
    EXPECT_EQ(img.SourceWidth(), 32);
    EXPECT_FALSE(img.IsReduced());
    EXPECT_EQ(img.Info().BitsPerChannel, 8);
    EXPECT_FALSE(img.Info().HasAlpha);
    EXPECT_EQ(img.Info().Note.value_or(""),
              "Saved without Maximize compatibility: showing the small preview Photoshop stored.");
    EXPECT_EQ(img.Info().Format, "PSD, RGB, no layers (small preview stored by Photoshop)");
    EXPECT_GT(img.Pixels()[0], 200);
}

TEST(NativePsd, Transparency) {
    std::vector<uint8_t> palette(768, 40);
    auto indexed = [&](bool transparentPixel) {
        PsdFile f;
        f.Mode = 2;
        f.Channels = 1;
        f.ColorModeData = palette;
        f.Pixel = [=](int, int x, int) { return transparentPixel && x == 1 ? 7 : 3; };
        f.Resources.push_back({1047, {0, 7}});
        return f.Build();
    };
    auto file = [](int mode, int channels, std::optional<int32_t> layers) {
        PsdFile f;
        f.Mode = mode;
        f.Channels = channels;
        f.Depth = mode == 0 ? 1 : 8;
        f.LayerCount = layers;
        return f.Build();
    };
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool alpha;
    } cases[] = {
        {"indexed with a transparent pixel", indexed(true), true},
        {"indexed whose transparent entry is unused", indexed(false), false},
        {"RGB, 4 channels, merged alpha", file(3, 4, -1), true},
        {"RGB, 4 channels, positive count", file(3, 4, 1), false},
        {"RGB, 3 channels, merged alpha", file(3, 3, -1), false},
        {"grey, 2 channels, merged alpha", file(1, 2, -1), true},
        {"bitmap, 2 channels, merged alpha", file(0, 2, -1), false},
        {"multichannel, 3 channels, merged alpha", file(7, 3, -1), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NativePsd::Decode(c.bytes, DecodeRequest{}, false).Info().HasAlpha, c.alpha)
            << c.what;
}

TEST(NativePsd, FailureSentences) {
    PsdFile twoChannels;
    twoChannels.Channels = 2;
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool preview;
        std::string msg;
        int32_t code;
    } cases[] = {
        {"library sentence", twoChannels.Build(), false, "The RGB picture has only 2 channels.",
         -4},
        {"no preview stored", PsdFile().Build(), true,
         "The file has no small preview stored in it.", -5},
        {"no sentence from the library",
         {},
         false,
         "Cannot decode the Photoshop file: Invalid argument.",
         -1},
    };
    for (const auto& c : cases) {
        const auto [msg, code] =
            Failure([&] { NativePsd::Decode(c.bytes, DecodeRequest{}, c.preview); });
        EXPECT_EQ(msg, c.msg) << c.what;
        EXPECT_EQ(code, c.code) << c.what;
    }
}

TEST(NativePsd, Thumbnail) {
    PsdFile f;
    f.Width = 40;
    f.Height = 20;
    f.Compression = 2;
    f.Resources.push_back({1036, RedPreviewPayload(32, 16)});
    const auto bytes = f.Build();
    PsdThumbnailReason reason = PsdThumbnailReason::Composite;
    const DecodedImage t = NativePsd::Thumbnail(bytes, 16, reason, false);
    EXPECT_EQ(reason, PsdThumbnailReason::Zip);
    EXPECT_EQ(t.Width(), 16);
    EXPECT_EQ(t.Height(), 8);
    EXPECT_EQ(t.SourceWidth(), 16);
    EXPECT_EQ(t.Info().Format, "PSD");
    EXPECT_EQ(t.Info().BitsPerChannel, 8);
    EXPECT_EQ(t.Info().FileBytes, static_cast<int64_t>(bytes.size()));

    PsdFile bare;
    bare.Compression = 2;
    const auto [msg, code] =
        Failure([&] { NativePsd::Thumbnail(bare.Build(), 16, reason, false); });
    EXPECT_EQ(msg, "Cannot make the thumbnail: This kind of image is not supported.");
    EXPECT_EQ(code, -5);
}

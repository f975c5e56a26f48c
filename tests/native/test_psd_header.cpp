// Photoshop header parse and lm_psd_info: every refusal with its sentence, files cut at each
// section, the layer count wherever writers put it, and the preview and version resources.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psd_test_util.h"

using namespace psdt;
using lumora::psdtest::Be;
using lumora::psdtest::Thumbnail;
using lumora::psdtest::VersionInfo;

namespace {

lm_psd_info_t Info(const std::vector<uint8_t>& file, int32_t* status) {
    lm_psd_info_t info;
    std::memset(&info, 0x55, sizeof info);
    *status = lm_psd_info(file.data(), file.size(), &info);
    return info;
}

// A default file whose (empty) layer and mask section is replaced by the given one.
std::vector<uint8_t> WithLayerSection(int version, const std::vector<uint8_t>& content) {
    PsdFile f;
    f.Version = version;
    auto b = f.Build();
    const size_t lenBytes = version == 2 ? 8 : 4;
    Be section;
    if (version == 2)
        section.U64(static_cast<int64_t>(content.size()));
    else
        section.U32(static_cast<int64_t>(content.size()));
    section.Bytes(content);
    b.erase(b.begin() + 34, b.begin() + 34 + static_cast<std::ptrdiff_t>(lenBytes));
    b.insert(b.begin() + 34, section.View().begin(), section.View().end());
    return b;
}

const std::string kIncomplete = "The file is incomplete: it ends before the picture does.";

}  // namespace

TEST(PsdHeader, RefusalsCarryTheirSentence) {
    auto file = [](auto change) {
        PsdFile f;
        change(f);
        return f.Build();
    };
    std::vector<uint8_t> text(200, 'a');
    std::vector<uint8_t> indexed = file([](PsdFile& f) {
        f.Mode = 2;
        f.Channels = 1;
        f.ColorModeData.assign(768, 0);
    });
    std::vector<uint8_t> withPreview = file([](PsdFile& f) {
        f.Resources.push_back({1036, Thumbnail(std::vector<uint8_t>(40, 0xFF), 4, 3)});
    });
    std::vector<uint8_t> resourceTooLong = withPreview;
    PutBe32(resourceTooLong, 34 + 8, 5000);  // the block's data size, past the section

    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t status;
        std::string msg;
    } cases[] = {
        {"text", text, -4, "This is not a Photoshop file (it does not start with 8BPS)."},
        {"25 bytes", Cut(file([](PsdFile&) {}), 25), -4,
         "This is not a Photoshop file (it does not start with 8BPS)."},
        {"version 3", file([](PsdFile& f) { f.Version = 3; }), -5,
         "Unknown Photoshop file version 3."},
        {"0 channels", file([](PsdFile& f) { f.Channels = 0; }), -4,
         "The file says it has 0 channels (a PSD has 1 to 56)."},
        {"57 channels", file([](PsdFile& f) {
             f.Version = 2;
             f.Channels = 57;
         }),
         -4, "The file says it has 57 channels (a PSB has 1 to 56)."},
        {"wide PSD", file([](PsdFile& f) {
             f.Width = 30001;
             f.Height = 1;
             f.Channels = 1;
         }),
         -4,
         "The file says the picture is 30001 x 1 pixels, which a PSD cannot be (1 to 30000 per "
         "side)."},
        {"empty PSB", file([](PsdFile& f) {
             f.Version = 2;
             f.Height = 0;
         }),
         -4,
         "The file says the picture is 4 x 0 pixels, which a PSB cannot be (1 to 300000 per "
         "side)."},
        {"depth 7", file([](PsdFile& f) { f.Depth = 7; }), -5,
         "7 bits per channel is not a Photoshop bit depth."},
        {"mode 5", file([](PsdFile& f) { f.Mode = 5; }), -5,
         "Photoshop colour mode 5 is not supported."},
        {"mode 10", file([](PsdFile& f) { f.Mode = 10; }), -5,
         "Photoshop colour mode 10 is not supported."},
        {"no colour data length", Cut(file([](PsdFile&) {}), 28), -4, kIncomplete},
        {"cut in colour data", Cut(indexed, 400), -4, kIncomplete},
        {"no resource length", Cut(file([](PsdFile&) {}), 32), -4, kIncomplete},
        {"cut in resources", Cut(withPreview, 60), -4, kIncomplete},
        {"resource past its section", resourceTooLong, -4, kIncomplete},
    };
    for (const auto& c : cases) {
        const Result r = Decode(c.bytes);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.msg, c.msg) << c.what;
        EXPECT_EQ(r.w, 0) << c.what;
        int32_t st = 0;
        const lm_psd_info_t info = Info(c.bytes, &st);
        EXPECT_EQ(st, c.status) << c.what;
        EXPECT_EQ(info.width, 0) << c.what;  // cleared, not filled
        EXPECT_EQ(info.compression, 0) << c.what;
    }
}

TEST(PsdHeader, WidePsbParses) {
    PsdFile f;
    f.Version = 2;
    f.Width = 30001;
    f.Height = 1;
    f.Channels = 1;
    f.Mode = 1;
    int32_t st = -1;
    const lm_psd_info_t info = Info(f.Build(), &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(info.width, 30001);
    EXPECT_EQ(info.version, 2);
}

TEST(PsdHeader, InfoFieldsOfAWholeFile) {
    PsdFile f;
    f.Version = 2;
    f.Width = 7;
    f.Height = 5;
    f.Depth = 16;
    f.Channels = 4;
    f.Compression = 1;
    f.LayerCount = 4;
    f.Resources.push_back({1036, Thumbnail(std::vector<uint8_t>(10, 1), 32, 16)});
    int32_t st = -1;
    const lm_psd_info_t i = Info(f.Build(), &st);
    ASSERT_EQ(st, 0);
    const int32_t expected[13] = {7, 5, 2, 4, 16, 3, 1, 4, 0, 1, 1, 32, 16};
    const int32_t* got = &i.width;
    for (int k = 0; k < 13; ++k)
        EXPECT_EQ(got[k], expected[k]) << "field " << k;
    static_assert(sizeof(lm_psd_info_t) == 52);
}

TEST(PsdHeader, CutFilesKeepWhatTheyHave) {
    PsdFile f;
    f.Resources.push_back({1036, Thumbnail(std::vector<uint8_t>(10, 1), 32, 16)});
    const auto whole = f.Build();
    const size_t afterResources = 34 + 12 + 38;
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t compression, hasPreview;
    } cases[] = {
        {"after resources", Cut(whole, afterResources), -1, 1},
        {"inside the layer length", Cut(whole, afterResources + 3), -1, 1},
        {"inside compression", Cut(whole, afterResources + 5), -1, 1},
        {"inside image data", Cut(whole, afterResources + 10), 0, 1},
    };
    for (const auto& c : cases) {
        int32_t st = -1;
        const lm_psd_info_t i = Info(c.bytes, &st);
        EXPECT_EQ(st, 0) << c.what;
        EXPECT_EQ(i.width, 4) << c.what;
        EXPECT_EQ(i.compression, c.compression) << c.what;
        EXPECT_EQ(i.has_preview, c.hasPreview) << c.what;
        EXPECT_EQ(i.preview_width, 32) << c.what;
    }
    PsdFile big;
    big.Version = 2;
    int32_t st = -1;
    const lm_psd_info_t i = Info(Cut(big.Build(), 40), &st);  // inside its layer length
    EXPECT_EQ(st, 0);
    EXPECT_EQ(i.compression, -1);
    EXPECT_EQ(i.version, 2);
}

TEST(PsdHeader, LayerCountWhereverItIs) {
    auto built = [](int version, int depth, int32_t count, bool inBlock) {
        PsdFile f;
        f.Version = version;
        f.Depth = depth;
        f.LayerCount = count;
        f.LayerCountInBlock = inBlock;
        return f.Build();
    };
    // Hand-made additional layer information: a block before the count, odd data padded, and
    // keys whose length is 8 bytes in PSB.
    const auto psdPadded = WithLayerSection(1, Be().U32(0)
                                                   .U32(0)
                                                   .Ascii("8BIMlnk2")
                                                   .U32(3)
                                                   .Bytes({1, 2, 3, 0})
                                                   .Ascii("8BIMLr16")
                                                   .U32(2)
                                                   .U16(-3)
                                                   .Take());
    const auto psbLongKey = WithLayerSection(2, Be().U64(0)
                                                    .U32(0)
                                                    .Ascii("8BIMlnk2")
                                                    .U64(2)
                                                    .U16(0)
                                                    .Ascii("8BIMluni")
                                                    .U32(2)
                                                    .U16(9)
                                                    .Ascii("8B64Lr32")
                                                    .U64(2)
                                                    .U16(5)
                                                    .Take());
    const auto badSignature =
        WithLayerSection(1, Be().U32(0).U32(0).Ascii("XXXXLr16").U32(2).U16(-3).Take());
    const auto pastEnd =
        WithLayerSection(1, Be().U32(0).U32(0).Ascii("8BIMLr16").U32(40).U16(-3).Take());
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t count, mergedAlpha;
    } cases[] = {
        {"-2 in layer info", built(1, 8, -2, false), 2, 1},
        {"3 in layer info", built(1, 8, 3, false), 3, 0},
        {"-32768", built(1, 8, -32768, false), 32768, 1},
        {"-1 in Lr16 of a PSB", built(2, 16, -1, true), 1, 1},
        {"-4 in Lr32 of a PSD", built(1, 32, -4, true), 4, 1},
        {"after a padded block", psdPadded, 3, 1},
        {"PSB long and short keys", psbLongKey, 5, 0},
        {"bad signature", badSignature, 0, 0},
        {"block past the section", pastEnd, 0, 0},
    };
    for (const auto& c : cases) {
        int32_t st = -1;
        const lm_psd_info_t i = Info(c.bytes, &st);
        EXPECT_EQ(st, 0) << c.what;
        EXPECT_EQ(i.layer_count, c.count) << c.what;
        EXPECT_EQ(i.merged_alpha, c.mergedAlpha) << c.what;
        EXPECT_EQ(i.compression, 0) << c.what;  // the section was stepped over whole
    }
}

TEST(PsdHeader, PreviewAndVersionResources) {
    const auto rgb = Thumbnail(std::vector<uint8_t>(5, 1), 36, 10);
    const auto bgr = Thumbnail(std::vector<uint8_t>(5, 1), 33, 10);
    auto notJpeg = rgb;
    notJpeg[3] = 2;  // format other than 1
    const auto huge = Thumbnail({1}, 5000000, 2000000);
    const struct {
        const char* what;
        std::vector<std::pair<int, std::vector<uint8_t>>> resources;
        int32_t hasPreview, previewWidth, previewHeight, realMerged;
    } cases[] = {
        {"none", {}, 0, 0, 0, 1},
        {"1033 then 1036", {{1033, bgr}, {1036, rgb}}, 1, 36, 10, 1},
        {"1036 then 1033", {{1036, rgb}, {1033, bgr}}, 1, 36, 10, 1},
        {"1033 alone", {{1033, bgr}}, 1, 33, 10, 1},
        {"not JPEG", {{1036, notJpeg}}, 0, 0, 0, 1},
        {"too short", {{1036, std::vector<uint8_t>(rgb.begin(), rgb.begin() + 27)}}, 0, 0, 0, 1},
        {"sides capped", {{1036, huge}}, 1, 1048576, 1048576, 1},
        {"no real composite", {{1057, VersionInfo(false)}}, 0, 0, 0, 0},
        {"real composite", {{1057, VersionInfo(true)}}, 0, 0, 0, 1},
        {"short version info", {{1057, {0, 0, 0, 1}}}, 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        PsdFile f;
        f.Resources = c.resources;
        int32_t st = -1;
        const lm_psd_info_t i = Info(f.Build(), &st);
        EXPECT_EQ(st, 0) << c.what;
        EXPECT_EQ(i.has_preview, c.hasPreview) << c.what;
        EXPECT_EQ(i.preview_width, c.previewWidth) << c.what;
        EXPECT_EQ(i.preview_height, c.previewHeight) << c.what;
        EXPECT_EQ(i.has_real_merged_data, c.realMerged) << c.what;
    }
}

TEST(PsdHeader, ArgumentsAndMessageBuffer) {
    const auto file = PsdFile().Build();
    lm_psd_info_t info;
    EXPECT_EQ(lm_psd_info(nullptr, 10, &info), -1);
    EXPECT_EQ(lm_psd_info(file.data(), 0, &info), -1);
    EXPECT_EQ(lm_psd_info(file.data(), file.size(), nullptr), -1);

    const std::vector<uint8_t> text(40, 't');
    char msg[10];
    std::memset(msg, 'x', sizeof msg);
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    int32_t w = 5, h = 5;
    EXPECT_EQ(lm_psd_decode(text.data(), text.size(), 0, 0, 0, &out, &w, &h, nullptr, msg, 10), -4);
    EXPECT_EQ(std::string(msg), "This is n");
    EXPECT_EQ(out, nullptr);

    // A zero-length buffer is never written; a null one is fine.
    char untouched = 'q';
    EXPECT_EQ(
        lm_psd_decode(text.data(), text.size(), 0, 0, 0, &out, &w, &h, nullptr, &untouched, 0), -4);
    EXPECT_EQ(untouched, 'q');
    EXPECT_EQ(lm_psd_decode(text.data(), text.size(), 0, 0, 0, &out, &w, &h, nullptr, nullptr, 99),
              -4);
}

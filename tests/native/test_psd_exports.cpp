// lm_psd_decode's choice between the merged image and the stored JPEG preview, and
// lm_psd_thumbnail's routes with their reason codes. Preview JPEGs are made with libjpeg here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "psd_test_util.h"

using namespace psdt;
using lumora::psdtest::Thumbnail;
using lumora::psdtest::VersionInfo;

namespace {

// A solid-colour baseline JPEG, 4:4:4, quality 90.
std::vector<uint8_t> SolidJpeg(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    jpeg_mem_dest(&c, &mem, &memSize);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    for (int i = 0; i < 3; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    for (int x = 0; x < w; ++x) {
        row[3 * x] = r;
        row[3 * x + 1] = g;
        row[3 * x + 2] = b;
    }
    while (c.next_scanline < c.image_height) {
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(mem, mem + memSize);
    std::free(mem);
    return out;
}

const std::vector<uint8_t>& RedPreview() {
    static const auto v = Thumbnail(SolidJpeg(32, 16, 230, 20, 20), 32, 16);
    return v;
}

bool IsRed(const std::vector<int>& p) {
    return p[0] > 200 && p[1] < 60 && p[2] < 60;
}
bool IsGreen(const std::vector<int>& p) {
    return p[0] == 0 && p[1] == 255 && p[2] == 0;
}

// A 64 x 32 green composite; the options say what else the file holds.
PsdFile Green(int compression, bool realComposite, bool preview) {
    PsdFile f;
    f.Width = 64;
    f.Height = 32;
    f.Compression = compression;
    f.Pixel = [](int c, int, int) { return c == 1 ? 255 : 0; };
    f.Resources.push_back({1057, VersionInfo(realComposite)});
    if (preview) f.Resources.push_back({1036, RedPreview()});
    return f;
}

// The RLE file with its first row's PackBits run claiming more bytes than the row stores.
std::vector<uint8_t> DamagedRle(bool preview) {
    auto b = Green(1, true, preview).Build();
    // 96 rows, each one run of 2 bytes, after a table of 96 2-byte lengths.
    const size_t firstRow = b.size() - 96 * 2;
    b[firstRow] = 0x40;  // a literal of 65 bytes in a 2-byte row
    return b;
}

}  // namespace

TEST(PsdDecode, CompositeOrPreview) {
    const auto real = Green(0, true, true).Build();
    const Result composite = Decode(real);
    ASSERT_EQ(composite.status, 0);
    EXPECT_EQ(composite.w, 64);
    EXPECT_EQ(composite.usedPreview, 0);
    EXPECT_TRUE(IsGreen(composite.At(3, 3)));

    const Result asked = Decode(real, 0, 0, 1);
    ASSERT_EQ(asked.status, 0) << asked.msg;
    EXPECT_EQ(asked.w, 32);
    EXPECT_EQ(asked.h, 16);
    EXPECT_EQ(asked.usedPreview, 1);
    EXPECT_TRUE(IsRed(asked.At(4, 4)));

    // Without a real composite the preview is all there is, fitted into the box when larger.
    const auto saved = Green(1, false, true).Build();
    const Result shown = Decode(saved);
    ASSERT_EQ(shown.status, 0) << shown.msg;
    EXPECT_EQ(shown.w, 32);
    EXPECT_EQ(shown.usedPreview, 1);
    EXPECT_TRUE(IsRed(shown.At(16, 8)));
    const Result boxed = Decode(saved, 16, 16);
    EXPECT_EQ(boxed.w, 16);
    EXPECT_EQ(boxed.h, 8);

    // A file cut right after its image resources still has its preview.
    const size_t afterResources = 34 + lumora::psdtest::ReadBe32(real, 30);
    const auto cut = Cut(real, afterResources);
    const Result cutPreview = Decode(cut, 0, 0, 1);
    EXPECT_EQ(cutPreview.status, 0);
    EXPECT_EQ(cutPreview.w, 32);
    const Result cutComposite = Decode(cut);
    EXPECT_EQ(cutComposite.status, -4);
    EXPECT_EQ(cutComposite.msg, "The file is incomplete: it ends before the picture does.");
}

TEST(PsdDecode, OldBgrPreviewShowsRedWhereBlueIsStoredFirst) {
    PsdFile f;
    f.Width = 64;
    f.Height = 64;
    f.Resources.push_back({1057, VersionInfo(false)});
    f.Resources.push_back({1033, Thumbnail(SolidJpeg(16, 16, 20, 20, 230), 16, 16)});
    const Result r = Decode(f.Build());
    ASSERT_EQ(r.status, 0) << r.msg;
    EXPECT_TRUE(IsRed(r.At(8, 8)));
}

TEST(PsdDecode, PreviewFailures) {
    auto noPreview = Green(0, false, false).Build();
    auto brokenPreview = Green(0, false, false);
    brokenPreview.Resources.push_back({1036, Thumbnail({0xFF, 0xD8, 1, 2, 3, 4}, 32, 16)});
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t allowPreview;
        int32_t status;
        std::string msg;
    } cases[] = {
        {"no composite, no preview", noPreview, 0, -5,
         "Saved without Maximize compatibility and without a preview: only Photoshop can show "
         "this file."},
        {"preview asked, none stored", Green(0, true, false).Build(), 1, -5,
         "The file has no small preview stored in it."},
        {"preview that is not a JPEG", brokenPreview.Build(), 0, -4,
         "The small preview stored in the file cannot be read."},
        // A merged image that fails is reported, not replaced by the preview.
        {"damaged composite", DamagedRle(true), 0, -4, "The compressed picture data is damaged."},
    };
    for (const auto& c : cases) {
        const Result r = Decode(c.bytes, 0, 0, c.allowPreview);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.msg, c.msg) << c.what;
        EXPECT_EQ(r.usedPreview, 0) << c.what;
        EXPECT_TRUE(r.px.empty()) << c.what;
    }
}

TEST(PsdDecode, Arguments) {
    const auto file = PsdFile().Build();
    uint8_t* out = nullptr;
    int32_t w = 0, h = 0;
    EXPECT_EQ(lm_psd_decode(nullptr, 5, 0, 0, 0, &out, &w, &h, nullptr, nullptr, 0), -1);
    EXPECT_EQ(lm_psd_decode(file.data(), 0, 0, 0, 0, &out, &w, &h, nullptr, nullptr, 0), -1);
    EXPECT_EQ(
        lm_psd_decode(file.data(), file.size(), 0, 0, 0, nullptr, &w, &h, nullptr, nullptr, 0), -1);
    EXPECT_EQ(
        lm_psd_decode(file.data(), file.size(), 0, 0, 0, &out, nullptr, &h, nullptr, nullptr, 0),
        -1);
    EXPECT_EQ(Decode(file, -1, 0).status, -1);
    EXPECT_EQ(Decode(file, 0, 0).status, 0);
}

TEST(PsdThumbnail, RoutesAndReasons) {
    auto huge = Green(1, true, true).Build();
    PutBe32(huge, 14, 20000);  // 30000 x 20000 = 600 million pixels, data never read
    PutBe32(huge, 18, 30000);
    auto zipDamaged = Green(2, true, true).Build();
    zipDamaged.resize(zipDamaged.size() - 4);  // an inflate would fail; it must not happen
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t partial;
        int32_t status, reason;
        bool red;  // the preview, else the green composite
    } cases[] = {
        {"RLE composite", Green(1, true, true).Build(), 0, 0, 0, false},
        {"raw composite without preview", Green(0, true, false).Build(), 0, 0, 0, false},
        {"no real composite", Green(1, false, true).Build(), 0, 0, 1, true},
        {"partial read", Green(1, true, true).Build(), 1, 0, 2, true},
        {"ZIP", Green(2, true, true).Build(), 0, 0, 3, true},
        {"ZIP with prediction", Green(3, true, true).Build(), 0, 0, 3, true},
        {"ZIP cut short (never inflated)", zipDamaged, 0, 0, 3, true},
        {"600 million pixels", huge, 0, 0, 4, true},
        {"damaged composite", DamagedRle(true), 0, 0, 5, true},
        {"ZIP without preview", Green(2, true, false).Build(), 0, -5, 0, false},
        {"damaged composite without preview", DamagedRle(false), 0, -5, 0, false},
    };
    for (const auto& c : cases) {
        const Result r = Thumb(c.bytes, 24, c.partial);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.reason, c.reason) << c.what;
        if (c.status != 0) {
            EXPECT_TRUE(r.px.empty()) << c.what;
            continue;
        }
        ASSERT_FALSE(r.px.empty()) << c.what;
        EXPECT_EQ(r.w, 24) << c.what;
        EXPECT_EQ(r.h, 12) << c.what;
        EXPECT_EQ(IsRed(r.At(5, 5)), c.red) << c.what;
        if (!c.red) EXPECT_TRUE(IsGreen(r.At(5, 5))) << c.what;
    }
}

TEST(PsdThumbnail, Arguments) {
    const auto file = Green(1, true, true).Build();
    uint8_t* out = nullptr;
    int32_t w = 1, h = 1, reason = 9;
    EXPECT_EQ(lm_psd_thumbnail(file.data(), file.size(), 0, 0, &out, &w, &h, &reason), -1);
    EXPECT_EQ(reason, 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(lm_psd_thumbnail(nullptr, 9, 10, 0, &out, &w, &h, &reason), -1);
    EXPECT_EQ(lm_psd_thumbnail(file.data(), file.size(), 10, 0, &out, &w, &h, nullptr), 0);
    EXPECT_EQ(w, 10);
    lm_free(out);
    const std::vector<uint8_t> text(100, 'z');
    EXPECT_EQ(lm_psd_thumbnail(text.data(), text.size(), 10, 0, &out, &w, &h, &reason), -4);
    EXPECT_EQ(out, nullptr);
}

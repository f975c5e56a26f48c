// ImageExporter::Encode per format, read back with the codec library's own decoders (the
// program's decode routing is not involved), plus ReadExif, the refusals and the temporary
// files of the PNG/TIFF/BMP path.
#include <gtest/gtest.h>
#include <span>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "codec/NativeCore.h"
#include "codec/NativeJpeg.h"
#include "codec/NativePng.h"
#include "codec/NativeWebP.h"
#include "export/ExportFormats.h"
#include "export/ImageExporter.h"
#include "image/ImageDecodeException.h"
#include "imaging/WicTypes.h"
#include "support/ScopedEnv.h"
#include "support/TempPath.h"

namespace fs = std::filesystem;
using namespace lumora;

namespace {

// 64 x 48: red and green ramps, blue 128, the left quarter fully transparent.
DecodedImage Sample(int32_t w = 64, int32_t h = 48) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(x * 255 / (w - 1));
            p[1] = static_cast<uint8_t>(y * 255 / (h - 1));
            p[2] = 128;
            p[3] = x < w / 4 ? 0 : 255;
        }
    return DecodedImage(std::move(px), ImageInfo{}, w, h, w, h);
}

ExportOptions As(ExportFormat f, int32_t quality = 85) {
    ExportOptions o;
    o.Format = f;
    o.Quality = quality;
    return o;
}

int MaxDiff(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    if (a.size() != b.size()) return 999;
    int worst = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        if (a[i + 3] == 0 && b[i + 3] == 0) continue;
        for (size_t c = 0; c < 4; ++c)
            worst = std::max(worst, std::abs(a[i + c] - b[i + c]));
    }
    return worst;
}

// A TGA or DDS file through the library's texture reader.
std::vector<uint8_t> TexturePixels(const std::vector<uint8_t>& file, const char* hint, int32_t& w,
                                   int32_t& h) {
    lm_tex* tex = nullptr;
    NativeCore::Check(NativeCore::lm_tex_open(file.data(), file.size(), hint, &tex), "open");
    uint8_t* out = nullptr;
    int32_t st = NativeCore::lm_tex_get_rgba8(tex, 0, 0, &out, &w, &h);
    NativeCore::lm_tex_close(tex);
    std::vector<uint8_t> px = NativeCore::Take(out, static_cast<size_t>(w) * h * 4);
    NativeCore::Check(st, "decode");
    return px;
}

// A private temporary folder for the test, so that leftover export files can be counted.
struct PrivateTemp {
    std::string dir = MakeDir();
    test::ScopedEnv tmp{"TMPDIR", dir};
    static std::string MakeDir() {
        std::string tmpl = ::lumora::test::TempPath("lumora-export-test-XXXXXX");
        return mkdtemp(tmpl.data());
    }
    ~PrivateTemp() { fs::remove_all(dir); }
    size_t Files() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {}));
    }
};

}  // namespace

TEST(ExportEncode, LosslessFormatsKeepEveryVisiblePixel) {
    ASSERT_TRUE(NativeCore::IsAvailable()) << NativeCore::LoadError().value_or("");
    PrivateTemp temp;
    const DecodedImage s = Sample();
    {
        std::vector<uint8_t> png = ImageExporter::Encode(s, As(ExportFormat::Png), {});
        DecodedImage r = NativePng::Decode(png, {}, false, false);
        EXPECT_EQ(0, MaxDiff(s.Pixels(), r.Pixels())) << "PNG";
        EXPECT_EQ(0, r.Pixels()[3]);
    }
    {
        std::vector<uint8_t> webp = ImageExporter::Encode(s, As(ExportFormat::WebpLossless, 1), {});
        DecodedImage r = NativeWebP::Decode(webp, {}, false, false);
        EXPECT_EQ(0, MaxDiff(s.Pixels(), r.Pixels())) << "lossless WebP";
    }
    {
        int32_t w = 0, h = 0;
        std::vector<uint8_t> px =
            TexturePixels(ImageExporter::Encode(s, As(ExportFormat::Tga), {}), ".tga", w, h);
        EXPECT_EQ(64, w);
        EXPECT_EQ(48, h);
        EXPECT_EQ(0, MaxDiff(s.Pixels(), px)) << "TGA";
    }
    {
        ExportOptions dds = As(ExportFormat::Dds);
        dds.Dds = DdsFormat::Rgba8;
        dds.DdsMips = false;
        int32_t w = 0, h = 0;
        std::vector<uint8_t> px = TexturePixels(ImageExporter::Encode(s, dds, {}), ".dds", w, h);
        EXPECT_EQ(s.Pixels(), px) << "uncompressed DDS stores the bytes";
    }
    // TIFF and BMP: the container's own signature and size fields.
    std::vector<uint8_t> tif = ImageExporter::Encode(s, As(ExportFormat::Tiff), {});
    ASSERT_GT(tif.size(), 8u);
    EXPECT_TRUE((tif[0] == 'I' && tif[1] == 'I' && tif[2] == 42) ||
                (tif[0] == 'M' && tif[1] == 'M' && tif[3] == 42));
    std::vector<uint8_t> bmp = ImageExporter::Encode(s, As(ExportFormat::Bmp), {});
    ASSERT_GT(bmp.size(), 54u);
    EXPECT_EQ('B', bmp[0]);
    EXPECT_EQ('M', bmp[1]);
    EXPECT_EQ(64, bmp[18] | bmp[19] << 8);
    {
        // Rows bottom first in blue, green, red order: the RGBA rows went into the encoder's
        // 24-bit layout in one pass, colours not exchanged.
        const std::vector<uint8_t> flat = ImageExporter::Flatten(s.Pixels(), 0xFFFFFF);
        const size_t data = bmp[10] | bmp[11] << 8 | bmp[12] << 16;
        for (int x : {0, 17, 63}) {
            const uint8_t* want = &flat[(static_cast<size_t>(47) * 64 + x) * 4];
            ASSERT_LE(data + x * 3 + 3, bmp.size());
            EXPECT_EQ(want[2], bmp[data + x * 3]) << x;
            EXPECT_EQ(want[1], bmp[data + x * 3 + 1]) << x;
            EXPECT_EQ(want[0], bmp[data + x * 3 + 2]) << x;
        }
    }
    // The PNG, TIFF and BMP exports leave no temporary file behind.
    EXPECT_EQ(0u, temp.Files());
}

TEST(ExportEncode, FormatsWithoutAlphaFlattenAndQualityIsClamped) {
    const DecodedImage s = Sample();
    std::vector<uint8_t> jpg = ImageExporter::Encode(s, As(ExportFormat::Jpeg, 92), {});
    DecodedImage r = NativeJpeg::Decode(jpg, {}, false, false);
    EXPECT_EQ(64, r.Width());
    EXPECT_EQ(255, r.Pixels()[3]);
    EXPECT_GT(r.Pixels()[0], 235) << "the clear quarter lands on white";
    ExportOptions black = As(ExportFormat::Jpeg, 92);
    black.FlattenColor = 0;
    r = NativeJpeg::Decode(ImageExporter::Encode(s, black, {}), {}, false, false);
    EXPECT_LT(r.Pixels()[0], 20) << "and on the chosen colour";
    // Quality 0 writes as 1 and 150 as 100, for JPEG and lossy WebP alike.
    for (ExportFormat f : {ExportFormat::Jpeg, ExportFormat::Webp}) {
        EXPECT_EQ(ImageExporter::Encode(s, As(f, 1), {}), ImageExporter::Encode(s, As(f, 0), {}));
        EXPECT_EQ(ImageExporter::Encode(s, As(f, 100), {}),
                  ImageExporter::Encode(s, As(f, 150), {}));
        EXPECT_LT(ImageExporter::Encode(s, As(f, 1), {}).size(),
                  ImageExporter::Encode(s, As(f, 100), {}).size());
    }
    // The source picture is never changed by flattening or resizing.
    EXPECT_EQ(Sample().Pixels(), s.Pixels());
}

TEST(ExportEncode, JpegCarriesTheExifWithOrientationReset) {
    // Little-endian TIFF block: IFD0 with one entry, orientation 6.
    const std::vector<uint8_t> exif = {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                                       0,   1,   0,    0, 0, 6, 0, 0, 0, 0, 0,    0,    0};
    const DecodedImage s = Sample();
    std::vector<uint8_t> jpg = ImageExporter::Encode(s, As(ExportFormat::Jpeg), exif);
    auto carried = NativeJpeg::Extract(jpg, false);
    ASSERT_TRUE(carried.has_value());
    ASSERT_GE(carried->size(), 20u);
    EXPECT_EQ(1, (*carried)[18]);
    EXPECT_EQ(6, exif[18]);
    EXPECT_EQ(1, NativeJpeg::Info(jpg).Orientation);

    ExportOptions drop = As(ExportFormat::Jpeg);
    drop.KeepMetadata = false;
    EXPECT_FALSE(NativeJpeg::Extract(ImageExporter::Encode(s, drop, exif), false).has_value());
    EXPECT_FALSE(NativeJpeg::Extract(ImageExporter::Encode(s, As(ExportFormat::Jpeg), {}), false)
                     .has_value());

    // ReadExif finds the block in a JPEG source by its extension only.
    PrivateTemp temp;
    for (const char* name : {"a.jpg", "b.JPEG", "c.jfif", "d.png"}) {
        std::ofstream(temp.dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpg.data()),
                   static_cast<std::streamsize>(jpg.size()));
    }
    EXPECT_EQ(carried, ImageExporter::ReadExif(temp.dir + "/a.jpg"));
    EXPECT_EQ(carried, ImageExporter::ReadExif(temp.dir + "/b.JPEG"));
    EXPECT_EQ(carried, ImageExporter::ReadExif(temp.dir + "/c.jfif"));
    EXPECT_FALSE(ImageExporter::ReadExif(temp.dir + "/d.png").has_value());
    EXPECT_FALSE(ImageExporter::ReadExif(temp.dir + "/missing.jpg").has_value());
    EXPECT_FALSE(ImageExporter::ReadExif(temp.dir + "/noext").has_value());
    fs::create_directory(temp.dir + "/folder.jpg");
    EXPECT_FALSE(ImageExporter::ReadExif(temp.dir + "/folder.jpg").has_value());
    ASSERT_EQ(0, mkfifo((temp.dir + "/pipe.jpg").c_str(), 0600));
    EXPECT_FALSE(ImageExporter::ReadExif(temp.dir + "/pipe.jpg").has_value())
        << "a FIFO must not hang";
}

TEST(ExportEncode, ResizeOnTheWay) {
    const DecodedImage s = Sample();
    ExportOptions half;
    half.Resize = ResizeMode::Percent;
    half.Percent = 50;
    DecodedImage r = NativePng::Decode(ImageExporter::Encode(s, half, {}), {}, false, false);
    EXPECT_EQ(32, r.Width());
    EXPECT_EQ(24, r.Height());
    half.Percent = 200;
    r = NativePng::Decode(ImageExporter::Encode(s, half, {}), {}, false, false);
    EXPECT_EQ(128, r.Width());
    EXPECT_EQ(96, r.Height());
    EXPECT_GT(r.Pixels()[(50 * 128 + 120) * 4], 230);
}

TEST(ExportEncode, Refusals) {
    const DecodedImage s = Sample();
    EXPECT_THROW(ImageExporter::Encode(s, As(static_cast<ExportFormat>(8)), {}), std::out_of_range);
    // Planned beyond what an export may write: a sentence, before any pixel work.
    ExportOptions huge;
    huge.Resize = ResizeMode::LongSide;
    huge.LongSide = 20000;
    huge.AllowEnlarge = true;
    try {
        ImageExporter::Encode(s, huge, {});
        ADD_FAILURE() << "no throw";
    } catch (const ImageDecodeException& e) {
        EXPECT_STREQ(
            "The picture would be 20000 x 15000 pixels, but an export can be at most 16384 pixels "
            "on each side.",
            e.what());
    }
    // A picture whose pixels are fewer than its size says.
    DecodedImage shortPx(std::vector<uint8_t>(64 * 48 * 4 - 1), ImageInfo{}, 64, 48, 64, 48);
    for (ExportFormat f : {ExportFormat::Webp, ExportFormat::Tga, ExportFormat::Dds,
                           ExportFormat::Jpeg, ExportFormat::WebpLossless})
        EXPECT_THROW(ImageExporter::Encode(shortPx, As(f), {}), std::invalid_argument) << int(f);
    // A DDS format the library does not write for 8-bit pictures: its status as a sentence.
    ExportOptions f32 = As(ExportFormat::Dds);
    f32.Dds = DdsFormat::Rgba32Float;
    try {
        ImageExporter::Encode(s, f32, {});
        ADD_FAILURE() << "no throw";
    } catch (const ImageDecodeException& e) {
        EXPECT_EQ(0u, std::string(e.what()).find("Cannot write the DDS: ")) << e.what();
        ASSERT_NE(nullptr, e.NativeInner());
    }
}

TEST(ExportEncode, WithoutTheLibraryOnlyTheImagingLayerFormatsWork) {
    const DecodedImage s = Sample();
    NativeCore::SwitchedOff = true;
    for (ExportFormat f : {ExportFormat::Jpeg, ExportFormat::Webp, ExportFormat::WebpLossless,
                           ExportFormat::Tga, ExportFormat::Dds})
        EXPECT_THROW(ImageExporter::Encode(s, As(f), {}), ImageDecodeException) << int(f);
    std::vector<uint8_t> png;
    EXPECT_NO_THROW(png = ImageExporter::Encode(s, As(ExportFormat::Png), {}));
    NativeCore::SwitchedOff = false;
    EXPECT_FALSE(png.empty());
}

TEST(ExportEncode, TemporaryFileIsRemovedWhenTheImagingLayerFails) {
    PrivateTemp temp;
    // Too few pixels for the imaging layer's encoder (the exporter passes PNG pixels through
    // without a check of its own).
    EXPECT_ANY_THROW(ImageExporter::ViaWic(imaging::ids::GUID_ContainerFormatPng, 8, 8,
                                           std::vector<uint8_t>(12)));
    EXPECT_EQ(0u, temp.Files());
}

// Pictures the desktop's MIME database gives a type Lumora claims, as users meet them: a DDS
// texture without a name ending, HEIF and AVIF files under the other names cameras and encoders
// write (.hif, .avifs), and float TIFF files (32-bit and half, either byte order, with and
// without alpha or a name ending). Each opens through the decode every window runs, and
// `Lumora convert` turns it into a PNG holding the pixels the window shows, named alone and
// inside a folder. Float TIFF files written by ImageMagick are checked against its own reading.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "EngineTestSupport.h"
#include "cli/ConvertCli.h"
#include "codec/TextureEncoder.h"
#include "decode/ImageDecoder.h"
#include "seeds_modules.h"
#include "support/TempPath.h"

// Its own namespace: unity batches put this file beside others with helpers of the same names.
namespace lumora::desktop_types_test {

namespace fs = std::filesystem;

namespace {

struct TempDir : ::lumora::testing::TempFolder {
    TempDir() : TempFolder("lumora-desktop-types") {}
};

std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const ImageDecodeException& e) {
        return e.what();
    }
    return "(no error)";
}

// [SECTION] Float TIFF files made here

// The sRGB byte of a linear value, clipped to 0..1.
int SrgbByte(double v) {
    v = std::clamp(v, 0.0, 1.0);
    const double s = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return static_cast<int>(std::lround(s * 255));
}

// A half float of a value that has one (normal numbers and 0).
uint16_t Half(float v) {
    if (v == 0) return 0;
    int e = 0;
    const float m = std::frexp(v, &e);  // v = m * 2^e, m in [0.5, 1)
    return static_cast<uint16_t>((e - 1 + 15) << 10 | std::lround((m * 2 - 1) * 1024));
}

struct FloatTiffSpec {
    int32_t width, height;
    uint16_t samples;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    uint16_t bits;     // 32 or 16 (half)
    bool bigEndian;
};

// The linear value of sample c of pixel (x, y): steps from black to beyond white, and alpha
// from a quarter to opaque.
float SampleOf(const FloatTiffSpec& s, int32_t x, int32_t y, int c) {
    const bool alpha = (s.samples == 2 || s.samples == 4) && c == s.samples - 1;
    if (alpha) return 0.25f * static_cast<float>(x % 4 + 1);
    static const float steps[] = {0.0f, 0.125f, 0.25f, 0.5f, 0.75f, 1.0f, 2.0f};
    return steps[(x + 2 * y + 3 * c) % 7];
}

// An uncompressed one-strip TIFF of float samples with straight alpha.
std::vector<uint8_t> FloatTiff(const FloatTiffSpec& s) {
    std::vector<uint8_t> f;
    auto put16 = [&](uint32_t v) {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        f.push_back(s.bigEndian ? b[1] : b[0]);
        f.push_back(s.bigEndian ? b[0] : b[1]);
    };
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f.push_back(uint8_t(v >> (s.bigEndian ? 24 - 8 * i : 8 * i)));
    };
    const bool alpha = s.samples == 2 || s.samples == 4;
    const uint16_t count = alpha ? 12 : 11;
    const uint32_t ifdEnd = 8 + 2 + 12u * count + 4;
    // Per-sample arrays that do not fit in an entry follow the directory.
    const bool inlineArrays = s.samples * 2 <= 4;
    const uint32_t bitsAt = ifdEnd, formatAt = ifdEnd + 2u * s.samples;
    const uint32_t pixelsAt = inlineArrays ? ifdEnd : formatAt + 2u * s.samples;
    const uint32_t pixelBytes = uint32_t(s.width) * s.height * s.samples * (s.bits / 8);
    f.push_back(s.bigEndian ? 'M' : 'I');
    f.push_back(s.bigEndian ? 'M' : 'I');
    put16(42);
    put32(8);
    put16(count);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t n, uint32_t value) {
        put16(tag);
        put16(type);
        put32(n);
        if (type == 3 && n == 1) {
            put16(value);
            put16(0);
        } else {
            put32(value);
        }
    };
    auto shorts = [&](uint16_t tag, uint16_t value, uint32_t at) {
        if (!inlineArrays) return entry(tag, 3, s.samples, at);
        put16(tag);
        put16(3);
        put32(s.samples);
        put16(value);
        put16(s.samples == 2 ? value : 0);
    };
    entry(256, 4, 1, uint32_t(s.width));
    entry(257, 4, 1, uint32_t(s.height));
    shorts(258, s.bits, bitsAt);
    entry(259, 3, 1, 1);                       // no compression
    entry(262, 3, 1, s.samples >= 3 ? 2 : 1);  // RGB or grey
    entry(273, 4, 1, pixelsAt);
    entry(277, 3, 1, s.samples);
    entry(278, 4, 1, uint32_t(s.height));
    entry(279, 4, 1, pixelBytes);
    entry(284, 3, 1, 1);             // contiguous
    if (alpha) entry(338, 3, 1, 2);  // unassociated alpha
    shorts(339, 3, formatAt);        // IEEE float
    put32(0);
    if (!inlineArrays) {
        for (int i = 0; i < s.samples; ++i)
            put16(s.bits);
        for (int i = 0; i < s.samples; ++i)
            put16(3);
    }
    for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x)
            for (int c = 0; c < s.samples; ++c) {
                const float v = SampleOf(s, x, y, c);
                if (s.bits == 16) {
                    put16(Half(v));
                } else {
                    uint32_t u;
                    std::memcpy(&u, &v, 4);
                    put32(u);
                }
            }
    return f;
}

// The RGBA8 pixels a float TIFF of `s` is shown with: colour sRGB-encoded, alpha scaled.
std::vector<uint8_t> ShownAs(const FloatTiffSpec& s) {
    std::vector<uint8_t> px;
    for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x) {
            const bool grey = s.samples <= 2;
            for (int c = 0; c < 3; ++c)
                px.push_back(uint8_t(SrgbByte(SampleOf(s, x, y, grey ? 0 : c))));
            const bool alpha = s.samples == 2 || s.samples == 4;
            px.push_back(alpha ? uint8_t(std::lround(SampleOf(s, x, y, s.samples - 1) * 255))
                               : 255);
        }
    return px;
}

// [SECTION] The table

std::vector<uint8_t> Gradient(int32_t w, int32_t h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(x * 255 / (w - 1));
            p[1] = static_cast<uint8_t>(y * 255 / (h - 1));
            p[2] = 90;
            p[3] = static_cast<uint8_t>(255 - x * 8);
        }
    return px;
}

struct Row {
    std::string name;
    std::string format;
    int32_t width, height;
    std::vector<uint8_t> bytes;
    // Every pixel, within 1; or empty where the coding is lossy and only the top-left
    // quadrant's red is checked.
    std::vector<uint8_t> pixels;
    // What the picture's facts say of alpha, where checked.
    std::optional<bool> alpha;
};

std::vector<Row> Rows() {
    std::vector<Row> rows;
    const std::vector<uint8_t> g = Gradient(8, 6);
    rows.push_back({"dds-without-ending", "DDS", 8, 6,
                    TextureEncoder::EncodeDds(g, 8, 6, DdsFormat::Rgba8, false, 50), g});
#ifdef LUMORA_HAVE_HEIF
    const std::vector<uint8_t> q = fuzz::Quadrants(64, 48);
    rows.push_back({"camera.hif", "HEIF", 64, 48, fuzz::EncodeHeif(q, 64, 48, {}), {}});
    rows.push_back(
        {"sequence.avifs", "AVIF", 64, 48, fuzz::EncodeHeif(q, 64, 48, {.avif = true}), {}});
#endif
    const FloatTiffSpec specs[] = {
        {7, 3, 4, 32, false}, {7, 3, 3, 32, true}, {5, 4, 2, 16, true}, {6, 2, 1, 16, false}};
    const char* names[] = {"rgba-float.tif", "rgb-float-big-endian.TIFF", "grey-alpha-half.tiff",
                           "grey-half-without-ending"};
    for (size_t i = 0; i < std::size(specs); ++i)
        rows.push_back({names[i], "TIFF", specs[i].width, specs[i].height, FloatTiff(specs[i]),
                        ShownAs(specs[i]), specs[i].samples % 2 == 0});
    return rows;
}

void ExpectShown(const Row& r, const DecodedImage& d) {
    EXPECT_EQ(r.format, d.Info().Format);
    if (r.alpha) {
        EXPECT_EQ(*r.alpha, d.Info().HasAlpha);
    }
    ASSERT_EQ(r.width, d.Width());
    ASSERT_EQ(r.height, d.Height());
    const PixelBytes& px = d.Pixels();
    if (r.pixels.empty()) {
        EXPECT_GT(px[0], 180);  // the red quadrant at the top left
        EXPECT_LT(px[1], 80);
        return;
    }
    ASSERT_EQ(r.pixels.size(), px.size());
    for (size_t i = 0; i < px.size(); ++i)
        ASSERT_NEAR(int(r.pixels[i]), int(px[i]), 1) << "byte " << i;
}

std::string Stem(const std::string& name) {
    return fs::path(name).stem().string();
}

}  // namespace

TEST(DesktopTypes, EachOpensInTheWindowAndConvertsToThePixelsShown) {
    TempDir dir;
    const std::vector<Row> rows = Rows();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = dir.Write(r.name, r.bytes);
        const DecodedImage shown = ImageDecoder::Decode(path, {});
        ExpectShown(r, shown);

        const std::string out = dir.Path() + "/one-" + Stem(r.name);
        std::ostringstream o, e;
        EXPECT_EQ(0, ConvertCli::Run({path, "--to", "png", "--out", out}, o, e)) << e.str();
        EXPECT_NE(std::string::npos, o.str().find("1 converted, 0 skipped, 0 failed")) << o.str();
        const DecodedImage png = ImageDecoder::Decode(out + "/" + Stem(r.name) + ".png", {});
        EXPECT_EQ(shown.Pixels(), png.Pixels());
    }
}

// A folder is converted as its pictures open in the window: the extensionless picture goes by
// its first bytes, an extensionless text file is left alone, as a text file named .txt is.
TEST(DesktopTypes, AFolderConvertsItsExtensionlessPicturesAndSkipsOtherFiles) {
    TempDir dir;
    const std::vector<Row> rows = Rows();
    fs::create_directory(dir.Path() + "/pics");
    for (const Row& r : rows)
        dir.Write("pics/" + r.name, r.bytes);
    const std::vector<uint8_t> text = {'j', 'u', 's', 't', ' ', 'w', 'o', 'r', 'd', 's', '\n'};
    dir.Write("pics/README", text);
    dir.Write("pics/notes.txt", text);
    std::ostringstream o, e;
    EXPECT_EQ(0, ConvertCli::Run(
                     {dir.Path() + "/pics", "--to", "png", "--out", dir.Path() + "/out"}, o, e))
        << e.str();
    EXPECT_NE(std::string::npos,
              o.str().find(std::to_string(rows.size()) + " converted, 0 skipped, 0 failed"))
        << o.str();
    for (const Row& r : rows)
        EXPECT_TRUE(fs::exists(dir.Path() + "/out/" + Stem(r.name) + ".png")) << r.name;
    EXPECT_FALSE(fs::exists(dir.Path() + "/out/README.png"));

    // Named alone, a file that is no picture is still refused with the same sentence.
    std::ostringstream o2, e2;
    EXPECT_EQ(1, ConvertCli::Run({dir.Path() + "/pics/README", "--to", "png"}, o2, e2));
    EXPECT_EQ("nothing to convert\n", e2.str());
}

// A DDS file without a name ending that the library refuses is told with the library's reason,
// as a damaged .dds is; a float TIFF whose layout no reader here takes says so, never that it
// is damaged.
TEST(DesktopTypes, RefusalsNameTheirReason) {
    TempDir dir;
    std::vector<uint8_t> dds =
        TextureEncoder::EncodeDds(Gradient(8, 6), 8, 6, DdsFormat::Rgba8, false, 50);
    dds.resize(dds.size() - 40);
    const std::string reason =
        "Cannot open the texture: The file is damaged or not in the expected format.";
    EXPECT_EQ(reason, Message([&] { ImageDecoder::Decode(dir.Write("cut.dds", dds), {}); }));
    EXPECT_EQ(reason, Message([&] { ImageDecoder::Decode(dir.Write("cut-dds", dds), {}); }));

    // Samples of 64 bits: a float TIFF the readers here do not take.
    FloatTiffSpec s{4, 2, 1, 32, false};
    std::vector<uint8_t> wide = FloatTiff(s);
    const uint32_t bitsEntry = 8 + 2 + 12 * 2 + 8;  // the third entry's value
    wide[bitsEntry] = 64;
    EXPECT_EQ("This image's pixel format is not supported. (error 0x88982F80)",
              Message([&] { ImageDecoder::Decode(dir.Write("wide.tif", wide), {}); }));
}

// [SECTION] Against ImageMagick

namespace {

bool HaveImageMagick() {
    return std::system("convert -version >/dev/null 2>&1") == 0;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

// ImageMagick writes float TIFF files compressed, with the floating-point predictor; its own
// reading of their samples, taken as linear light and encoded as sRGB, is what the window must
// show (within 1). Tiled float files are refused with the pixel-format sentence.
TEST(DesktopTypes, FloatTiffFromImageMagickMatchesItsOwnReading) {
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    TempDir dir;
    const std::string d = dir.Path();
    const std::string source = d + "/source.png";
    ASSERT_EQ(0, std::system(("convert -size 40x24 gradient:'#ff8000'-'#0030ff' -alpha set "
                              "-channel A -fx 'i/w' +channel '" +
                              source + "'")
                                 .c_str()));
    for (const char* depth : {"32", "16"}) {
        SCOPED_TRACE(depth);
        const std::string tif = d + "/f" + depth + ".tif", raw = d + "/f" + depth + ".rgba";
        ASSERT_EQ(0, std::system(("convert '" + source +
                                  "' -define quantum:format=floating-point -depth " + depth + " '" +
                                  tif + "'")
                                     .c_str()));
        ASSERT_EQ(0,
                  std::system(("convert '" + tif +
                               "' -set colorspace RGB -colorspace sRGB -depth 8 'rgba:" + raw + "'")
                                  .c_str()));
        const std::vector<uint8_t> reference = ReadAll(raw);
        const DecodedImage shown = ImageDecoder::Decode(tif, {});
        EXPECT_EQ("TIFF", shown.Info().Format);
        ASSERT_EQ(40, shown.Width());
        ASSERT_EQ(24, shown.Height());
        ASSERT_EQ(reference.size(), shown.Pixels().size());
        int worst = 0;
        for (size_t i = 0; i < reference.size(); ++i)
            worst = std::max(worst, std::abs(int(reference[i]) - int(shown.Pixels()[i])));
        EXPECT_LE(worst, 1);
    }
    const std::string tiled = d + "/tiled.tif";
    ASSERT_EQ(0, std::system(("convert '" + source +
                              "' -define quantum:format=floating-point -depth 32 "
                              "-define tiff:tile-geometry=16x16 '" +
                              tiled + "'")
                                 .c_str()));
    EXPECT_EQ("This image's pixel format is not supported. (error 0x88982F80)",
              Message([&] { ImageDecoder::Decode(tiled, {}); }));
}

}  // namespace lumora::desktop_types_test

// HEIF/HEIC, AVIF, JPEG XL and camera raw files through ImageDecoder, as the viewer and convert
// open them: the format name, the upright size, the pixels of a boxed raw view (its preview),
// the user's sentences for cut, oversized and undecodable files, and the info panel's camera
// rows. Files made by outside tools (avifenc, cjxl) are held against their reference decoders
// (avifdec, djxl): premultiplied alpha comes out straight, grey pictures with their own profile
// come out in sRGB, and the stored bit depth reaches the info panel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "decode/ImageDecoder.h"
#include "metadata/MetadataReaders.h"
#include "native/test_icc_fixtures.h"
#include "seeds_modules.h"
#include "support/IsoBoxes.h"
#include "support/TempPath.h"

namespace lumora {
namespace {

using lumora::testing::TempFile;

constexpr uint32_t W = 64, H = 48;

struct Case {
    const char* file;
    std::function<std::vector<uint8_t>()> make;
    const char* format;
    int32_t width, height;  // upright
    bool alpha;
    int32_t bits;  // per channel, as the file stores them (the info panel's bit depth)
};

std::vector<Case> Cases() {
    std::vector<Case> c;
    [[maybe_unused]] const auto px = fuzz::Quadrants(W, H, 128);
#ifdef LUMORA_HAVE_HEIF
    c.push_back({"a.heic",
                 [=] {
                     return fuzz::EncodeHeif(px, W, H, {false, false, false, 6});
                 },
                 "HEIF", int32_t(H), int32_t(W), false, 8});
    c.push_back({"a.avif",
                 [=] {
                     return fuzz::EncodeHeif(px, W, H, {true, true});
                 },
                 "AVIF", int32_t(W), int32_t(H), true, 8});
#endif
#ifdef LUMORA_HAVE_JXL
    c.push_back({"a.jxl",
                 [=] {
                     return fuzz::EncodeJxl(px, W, H, {false, true, 6});
                 },
                 "JPEG XL", int32_t(H), int32_t(W), false, 8});
#endif
#ifdef LUMORA_HAVE_RAW
    c.push_back({"a.dng",
                 [] {
                     return fuzz::MakeRaw({W, H, true, 6});
                 },
                 "DNG", int32_t(H), int32_t(W), false, 16});
    // A Nikon-shaped file: LibRaw crops it as it knows the camera (no size checked).
    c.push_back({"a.nef",
                 [] {
                     return fuzz::MakeRaw({2 * W, 2 * H, false});
                 },
                 "RAW", 0, 0, false, 16});
#endif
    return c;
}

TEST(ModuleFormats, DecodeUprightWithTheirFormatNames) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.file);
        TempFile f(c.file, c.make());
        const DecodedImage img = ImageDecoder::Decode(f.path, {});
        EXPECT_EQ(img.Info().Format, c.format);
        if (c.width) {
            EXPECT_EQ(img.Width(), c.width);
            EXPECT_EQ(img.Height(), c.height);
        }
        EXPECT_EQ(img.Info().HasAlpha, c.alpha);
        EXPECT_EQ(img.Info().BitsPerChannel, c.bits);
    }
}

#ifdef LUMORA_HAVE_RAW
// A boxed view of a raw file is its preview, turned by the raw file's orientation: the
// preview's quadrants (red top left as stored) with red at the top right after a quarter turn.
TEST(ModuleFormats, BoxedRawViewIsTheTurnedPreview) {
    TempFile f("b.dng", fuzz::MakeRaw({512, 384, true, 6}));
    const DecodedImage img = ImageDecoder::Decode(f.path, {100, 100});
    ASSERT_EQ(img.Width(), 75);
    ASSERT_EQ(img.Height(), 100);
    EXPECT_EQ(img.SourceWidth(), 384);
    EXPECT_EQ(img.SourceHeight(), 512);
    const uint8_t* px = img.Pixels().data();
    auto at = [&](int x, int y) { return px + (size_t(y) * img.Width() + x) * 4; };
    const uint8_t* red = at(56, 25);
    EXPECT_GT(red[0], 180);
    EXPECT_LT(red[1], 80);
    const uint8_t* blue = at(18, 25);  // stored bottom left: top left after the turn
    EXPECT_GT(blue[2], 170);
    EXPECT_LT(blue[0], 80);
}
#endif

TEST(ModuleFormats, CutAndOversizedFilesGiveTheirSentences) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> bytes = c.make();
        bytes.resize(bytes.size() * 2 / 3);
        TempFile f(std::string("cut-") + c.file, bytes);
        const auto [message, code] = testing::Failure([&] { ImageDecoder::Decode(f.path, {}); });
        EXPECT_TRUE(message.rfind("The image is damaged or incomplete", 0) == 0 ||
                    message.rfind("The file is incomplete", 0) == 0)
            << message;
    }
#ifdef LUMORA_HAVE_HEIF
    std::vector<uint8_t> b = fuzz::EncodeHeif(fuzz::Quadrants(W, H), W, H, {});
    const uint8_t ispe[] = {'i', 's', 'p', 'e'};
    for (auto at = std::search(b.begin(), b.end(), std::begin(ispe), std::end(ispe)); at != b.end();
         at = std::search(at + 4, b.end(), std::begin(ispe), std::end(ispe))) {
        const size_t v = size_t(at - b.begin()) + 8;
        for (size_t k : {v, v + 4})
            b[k] = 0, b[k + 1] = 0x01, b[k + 2] = 0x86, b[k + 3] = 0xA0;  // 100000
    }
    TempFile huge("huge.heic", b);
    const auto [message, code] = testing::Failure([&] { ImageDecoder::Decode(huge.path, {}); });
    EXPECT_EQ(message.rfind("This image is too large to open.", 0), 0u) << message;
#endif
}

TEST(ModuleFormats, InfoPanelShowsTheCameraRows) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
#ifdef LUMORA_HAVE_HEIF
    files.push_back(
        {"c.heic", fuzz::EncodeHeif(fuzz::Quadrants(W, H), W, H, {false, false, false, 1, 1})});
#endif
#ifdef LUMORA_HAVE_JXL
    files.push_back(
        {"c.jxl", fuzz::EncodeJxl(fuzz::Quadrants(W, H), W, H, {false, true, 1, true})});
#endif
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        TempFile f(name, bytes);
        const ImageMetadata m = ImageMetadata::Read(f.path);
        const std::vector<MetadataRow> want = {{"Camera make", "Lumora"}, {"ISO", "400"}};
        EXPECT_EQ(m.Camera, want);
    }
#ifdef LUMORA_HAVE_RAW
    TempFile dng("c.dng", fuzz::MakeRaw({}));
    const ImageMetadata m = ImageMetadata::Read(dng.path);
    ASSERT_GE(m.Camera.size(), 2u);
    EXPECT_EQ(m.Camera[0], (MetadataRow{"Camera make", "Lumora"}));
    EXPECT_EQ(m.Camera[1], (MetadataRow{"Camera model", "Test Camera"}));
#endif
}

// [SECTION] Files made by outside tools

// A scratch folder for one test, removed with everything in it.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        std::string t = ::lumora::test::TempPath("lumora-modtools-XXXXXX");
        path = ::mkdtemp(t.data()) ? t : "";
    }
    ~ScratchDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
};

// The outside tools come from Debian's packages only: PATH is the system's folders, never a
// stand-in someone put in /usr/local.
bool HaveTool(const char* name) {
    for (const char* dir : {"/usr/bin/", "/bin/"})
        if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
    return false;
}

bool RunTool(const std::string& command) {
    return std::system(("PATH=/usr/bin:/bin " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// An 8- or 16-bit PNG of grey (1), grey and alpha (2), RGB (3) or RGBA (4) samples, with an
// optional ICC profile.
bool WritePng(const std::string& path, uint32_t w, uint32_t h, int channels, int depth,
              const std::vector<uint8_t>& samples, const std::vector<uint8_t>& icc = {}) {
    auto chunk = [](std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& d) {
        for (int i = 3; i >= 0; --i)
            out.push_back(uint8_t(d.size() >> (8 * i)));
        const size_t at = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), d.begin(), d.end());
        const uint32_t crc = uint32_t(::crc32(0, &out[at], uInt(out.size() - at)));
        for (int i = 3; i >= 0; --i)
            out.push_back(uint8_t(crc >> (8 * i)));
    };
    auto deflate = [](const std::vector<uint8_t>& in) {
        uLongf n = ::compressBound(uLong(in.size()));
        std::vector<uint8_t> out(n);
        ::compress(out.data(), &n, in.data(), uLong(in.size()));
        out.resize(n);
        return out;
    };
    static const uint8_t kType[] = {0, 0, 4, 2, 6};
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {w, h})
        for (int i = 3; i >= 0; --i)
            ihdr.push_back(uint8_t(v >> (8 * i)));
    ihdr.insert(ihdr.end(), {uint8_t(depth), kType[channels], 0, 0, 0});
    chunk(png, "IHDR", ihdr);
    if (!icc.empty()) {
        std::vector<uint8_t> iccp = {'p', 0, 0};
        const std::vector<uint8_t> z = deflate(icc);
        iccp.insert(iccp.end(), z.begin(), z.end());
        chunk(png, "iCCP", iccp);
    }
    const size_t row = size_t(w) * channels * (depth / 8);
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), samples.begin() + y * row, samples.begin() + (y + 1) * row);
    }
    chunk(png, "IDAT", deflate(raw));
    chunk(png, "IEND", {});
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    return std::fclose(f) == 0 && ok;
}

// An 8- or 16-bit, non-interlaced PNG as a reference decoder writes it, as 8-bit RGBA samples
// as stored (no profile applied; 16-bit samples rounded to 8 bits); empty when it is anything
// else.
std::vector<uint8_t> ReadPng(const std::string& path, uint32_t& w, uint32_t& h) {
    std::vector<uint8_t> b;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            b.insert(b.end(), buf, buf + n);
        std::fclose(f);
    }
    auto be = [&](size_t at) {
        return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 |
               b[at + 3];
    };
    std::vector<uint8_t> z;
    int type = -1, depth = 0, interlace = 1;
    for (size_t at = 8; at + 12 <= b.size();) {
        const uint32_t n = be(at);
        if (at + 12 + n > b.size()) return {};
        const char* t = reinterpret_cast<const char*>(&b[at + 4]);
        if (!std::memcmp(t, "IHDR", 4)) {
            w = be(at + 8);
            h = be(at + 12);
            depth = b[at + 16];
            type = b[at + 17];
            interlace = b[at + 20];
        } else if (!std::memcmp(t, "IDAT", 4)) {
            z.insert(z.end(), b.begin() + long(at + 8), b.begin() + long(at + 8 + n));
        }
        at += 12 + n;
    }
    const int channels = type == 0 ? 1 : type == 4 ? 2 : type == 2 ? 3 : type == 6 ? 4 : 0;
    if (!channels || (depth != 8 && depth != 16) || interlace != 0) return {};
    const int bpp = channels * depth / 8;  // bytes a pixel, the filters' distance
    const size_t row = size_t(w) * bpp;
    std::vector<uint8_t> raw((row + 1) * h);
    uLongf got = uLongf(raw.size());
    if (::uncompress(raw.data(), &got, z.data(), uLong(z.size())) != Z_OK || got != raw.size())
        return {};
    std::vector<uint8_t> px(row * h), out(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* in = &raw[y * (row + 1)];
        uint8_t* cur = &px[y * row];
        const uint8_t* up = y ? &px[(y - 1) * row] : nullptr;
        for (size_t x = 0; x < row; ++x) {
            const int a = x >= size_t(bpp) ? cur[x - bpp] : 0, u = up ? up[x] : 0,
                      c = up && x >= size_t(bpp) ? up[x - bpp] : 0;
            int p = in[1 + x];
            switch (in[0]) {
                case 1:
                    p += a;
                    break;
                case 2:
                    p += u;
                    break;
                case 3:
                    p += (a + u) / 2;
                    break;
                case 4: {
                    const int e = a + u - c, pa = std::abs(e - a), pb = std::abs(e - u),
                              pc = std::abs(e - c);
                    p += pa <= pb && pa <= pc ? a : pb <= pc ? u : c;
                    break;
                }
                default:
                    break;
            }
            cur[x] = uint8_t(p);
        }
    }
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        const uint8_t* p = &px[i * bpp];
        auto s = [&](int k) {
            if (depth == 8) return p[k];
            const uint32_t v = uint32_t(p[2 * k]) << 8 | p[2 * k + 1];
            return uint8_t((v * 255 + 32767) / 65535);
        };
        uint8_t* d = &out[i * 4];
        d[0] = s(0);
        d[1] = channels >= 3 ? s(1) : s(0);
        d[2] = channels >= 3 ? s(2) : s(0);
        d[3] = channels == 2 ? s(1) : channels == 4 ? s(3) : 255;
    }
    return out;
}

// A grey ICC profile of a pure gamma curve and D50 white, with its description.
std::vector<uint8_t> GreyProfile(double gamma, const char* description) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", description);
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    return icc_fixtures::Save(p);
}

double SrgbOfLinear(double l) {
    l = std::clamp(l, 0.0, 1.0);
    return 255.0 * (l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055);
}

constexpr uint32_t TW = 64, TH = 48;

// Colour that changes across the picture, alpha from 40 to 255 left to right.
std::vector<uint8_t> TranslucentRgba() {
    std::vector<uint8_t> px;
    for (uint32_t y = 0; y < TH; ++y)
        for (uint32_t x = 0; x < TW; ++x)
            px.insert(px.end(), {uint8_t(x * 4), uint8_t(y * 5), uint8_t(200 - x),
                                 uint8_t(40 + x * 215 / (TW - 1))});
    return px;
}

std::vector<uint8_t> GreyRamp() {
    std::vector<uint8_t> px;
    for (uint32_t y = 0; y < TH; ++y)
        for (uint32_t x = 0; x < TW; ++x)
            px.push_back(uint8_t(x * 255 / (TW - 1)));
    return px;
}

struct ToolCase {
    const char* name;  // the file's name, its extension choosing the format
    std::vector<const char*> tools;
    // Makes the file in the folder; the reference decoder writes "ref.png" beside it.
    std::function<bool(const std::string& dir, const std::string& file)> make;
    const char* reference;  // the reference decoder's command, {} standing for the file
    // What the reference's stored sample becomes in sRGB (grey pictures with a profile); every
    // pixel is compared when it is set, else only the semi-transparent ones.
    std::function<double(uint8_t)> toSrgb;
    int32_t bits;
    const char* profile;  // the description the info panel names; null for none
};

std::vector<ToolCase> ToolCases() {
    auto rgbaSource = [](const std::string& dir) {
        return WritePng(dir + "/src.png", TW, TH, 4, 8, TranslucentRgba());
    };
    auto greySource = [](const std::string& dir, double gamma, const char* name) {
        const std::vector<uint8_t> icc = GreyProfile(gamma, name);
        FILE* f = std::fopen((dir + "/grey.icc").c_str(), "wb");
        if (!f) return false;
        std::fwrite(icc.data(), 1, icc.size(), f);
        std::fclose(f);
        return WritePng(dir + "/grey.png", TW, TH, 1, 8, GreyRamp(), icc);
    };
    std::vector<ToolCase> c;
#ifdef LUMORA_HAVE_HEIF
    c.push_back({"premultiplied.avif",
                 {"avifenc", "avifdec"},
                 [=](const std::string& dir, const std::string& file) {
                     return rgbaSource(dir) && RunTool("avifenc -l -p " + dir + "/src.png " + file);
                 },
                 "avifdec -d 8 {} ref.png",
                 nullptr,
                 8,
                 nullptr});
    // Deeper than 8 bits: the colour is divided by alpha before it is rounded to 8 bits.
    c.push_back({"premultiplied-10.avif",
                 {"avifenc", "avifdec"},
                 [=](const std::string& dir, const std::string& file) {
                     return rgbaSource(dir) &&
                            RunTool("avifenc -l -p -d 10 " + dir + "/src.png " + file);
                 },
                 "avifdec -d 8 {} ref.png",
                 nullptr,
                 10,
                 nullptr});
    c.push_back({"grey-prophoto.avif",
                 {"avifenc", "avifdec"},
                 [=](const std::string& dir, const std::string& file) {
                     return greySource(dir, 1.8, "ProPhoto grey (test)") &&
                            RunTool("avifenc -l -y 400 --icc " + dir + "/grey.icc " + dir +
                                    "/grey.png " + file);
                 },
                 "avifdec -d 8 {} ref.png",
                 [](uint8_t v) { return SrgbOfLinear(std::pow(v / 255.0, 1.8)); },
                 8,
                 "ProPhoto grey (test)"});
#endif
#ifdef LUMORA_HAVE_JXL
    // djxl writes the linear samples as stored, with the profile beside them.
    c.push_back({"grey-linear.jxl",
                 {"cjxl", "djxl"},
                 [=](const std::string& dir, const std::string& file) {
                     return greySource(dir, 1.0, "Linear grey (test)") &&
                            RunTool("cjxl -d 0 " + dir + "/grey.png " + file);
                 },
                 "djxl {} ref.png",
                 [](uint8_t v) { return SrgbOfLinear(v / 255.0); },
                 8,
                 ""});
    c.push_back({"deep.jxl",
                 {"cjxl", "djxl"},
                 [=](const std::string& dir, const std::string& file) {
                     // Opaque: djxl 0.7 cannot write the 16-bit alpha cjxl stores in 8 bits.
                     std::vector<uint8_t> px;
                     const std::vector<uint8_t> rgba = TranslucentRgba();
                     for (size_t i = 0; i < rgba.size(); ++i)
                         if (i % 4 != 3)
                             px.insert(px.end(), {rgba[i], uint8_t(i * 7)});  // big-endian
                     return WritePng(dir + "/deep.png", TW, TH, 3, 16, px) &&
                            RunTool("cjxl -d 0 " + dir + "/deep.png " + file);
                 },
                 "djxl {} ref.png",
                 [](uint8_t v) { return double(v); },
                 16,
                 nullptr});
#endif
    return c;
}

// Each file decodes as its reference decoder shows it, within 2 levels in every semi-transparent
// and every grey pixel; the info panel names the stored bit depth and the profile.
TEST(ModuleFormats, OutsideToolFilesMatchTheirReferenceDecoders) {
    for (const ToolCase& c : ToolCases()) {
        SCOPED_TRACE(c.name);
        bool tools = true;
        for (const char* tool : c.tools)
            tools = tools && HaveTool(tool);
        if (!tools) {
            std::printf("skipped %s: its outside tools are not installed\n", c.name);
            continue;
        }
        ScratchDir dir;
        const std::string file = dir.path + "/" + c.name;
        ASSERT_TRUE(c.make(dir.path, file));
        std::string reference = c.reference;
        reference.replace(reference.find("{}"), 2, file);
        reference.replace(reference.find("ref.png"), 7, dir.path + "/ref.png");
        ASSERT_TRUE(RunTool(reference)) << reference;
        uint32_t rw = 0, rh = 0;
        const std::vector<uint8_t> ref = ReadPng(dir.path + "/ref.png", rw, rh);
        ASSERT_FALSE(ref.empty());
        const DecodedImage img = ImageDecoder::Decode(file, {});
        ASSERT_EQ(uint32_t(img.Width()), rw);
        ASSERT_EQ(uint32_t(img.Height()), rh);
        EXPECT_EQ(img.Info().BitsPerChannel, c.bits);
        if (c.profile && *c.profile)
            EXPECT_EQ(img.Info().ColorProfile.value_or(""), c.profile);
        else if (c.profile)
            EXPECT_TRUE(img.Info().ColorProfile.has_value());
        const uint8_t* px = img.Pixels().data();
        double sum = 0, worst = 0;
        size_t n = 0;
        int worstAlpha = 0;
        const std::vector<uint8_t> source = TranslucentRgba();
        for (size_t i = 0; i < size_t(rw) * rh; ++i) {
            const uint8_t* r = &ref[i * 4];
            const uint8_t* p = &px[i * 4];
            if (!c.toSrgb && (r[3] == 0 || r[3] == 255)) continue;
            worstAlpha = std::max(worstAlpha, std::abs(int(p[3]) - int(r[3])));
            if (!c.toSrgb) {
                // Straight colour is the source's, within what storing it multiplied by alpha
                // in 8 bits loses (half a level divided by alpha): a reference decoder that
                // left it premultiplied would not pass either.
                const uint8_t* s = &source[i * 4];
                for (int k = 0; k < 3; ++k)
                    EXPECT_LE(std::abs(p[k] - s[k]), 255 / (2 * s[3]) + 1) << i;
            }
            for (int k = 0; k < 3; ++k) {
                const double want = c.toSrgb ? c.toSrgb(r[k]) : r[k];
                const double d = std::abs(p[k] - want);
                sum += d * d;
                worst = std::max(worst, d);
                ++n;
            }
        }
        ASSERT_GT(n, 0u);
        std::printf("%s: RMSE %.2f, largest difference %.1f over %zu samples\n", c.name,
                    std::sqrt(sum / n), worst, n);
        EXPECT_LE(worst, 2.0);
        EXPECT_LE(worstAlpha, 1);
    }
}

#ifdef LUMORA_HAVE_RAW
// A Canon CR2 from Debian's rawtran-doc: 12 bits per channel, as its sensor stores them.
TEST(ModuleFormats, CameraRawNamesItsStoredBitDepth) {
    const char* cr2 = "/usr/share/doc/rawtran/IMG_5952.CR2";
    if (::access(cr2, R_OK) != 0) GTEST_SKIP() << "rawtran-doc is not installed";
    const DecodedImage img = ImageDecoder::Decode(cr2, {400, 400});
    EXPECT_EQ(img.Info().Format, "RAW");
    EXPECT_EQ(img.Info().BitsPerChannel, 12);
}
#endif

// [SECTION] True sentences

#ifdef LUMORA_HAVE_HEIF
// A HEIF file whose one item, the primary picture, is of the given type and data.
std::vector<uint8_t> SingleItemHeif(const char* type, const std::vector<uint8_t>& data,
                                    const char* brand = "heic") {
    using namespace lumora::test::iso;
    Bytes hdlr(4, 0), pitm, infe, iinf, ispe, ipma, iloc = {0x44, 0x00};
    hdlr.insert(hdlr.end(), {'p', 'i', 'c', 't'});
    hdlr.insert(hdlr.end(), 13, 0);
    PutBe(pitm, 1, 2);
    PutBe(infe, 1, 2);
    PutBe(infe, 0, 2);
    infe.insert(infe.end(), type, type + 4);
    infe.push_back(0);
    PutBe(iinf, 1, 2);
    iinf = Cat({iinf, Box("infe", infe, 2)});
    PutBe(ispe, 16, 4);
    PutBe(ispe, 16, 4);
    PutBe(ipma, 1, 4);
    ipma.insert(ipma.end(), {0, 1, 1, 0x81});
    Bytes ftyp = {uint8_t(brand[0]), uint8_t(brand[1]), uint8_t(brand[2]), uint8_t(brand[3])};
    ftyp.insert(ftyp.end(), {0, 0, 0, 0, 'm', 'i', 'f', '1'});
    ftyp = Box("ftyp", ftyp);
    auto meta = [&](uint32_t at) {
        Bytes loc = iloc;
        PutBe(loc, 1, 2);
        for (uint64_t v : {1u, 0u, 1u})  // item 1, this file, one extent
            PutBe(loc, v, 2);
        PutBe(loc, at, 4);
        PutBe(loc, data.size(), 4);
        return Box(
            "meta",
            Cat({Box("hdlr", hdlr, 0), Box("pitm", pitm, 0), Box("iinf", iinf, 0),
                 Box("iloc", loc, 0),
                 Box("iprp", Cat({Box("ipco", Box("ispe", ispe, 0)), Box("ipma", ipma, 0)}))}),
            0);
    };
    const uint32_t at = uint32_t(ftyp.size() + meta(0).size() + 8);
    return Cat({ftyp, meta(at), Box("mdat", data)});
}
#endif

// Smooth skies, renders and blank screenshots are what AV1, HEVC and JPEG XL code best: tens of
// millions of pixels in a few kilobytes. Each encoder's file of such a picture opens at its
// size with its colours (within the lossy coders' few levels), however few its bytes. Every
// fixture is checked to be smaller than a byte per 1,024 pixels, so that a rule asking that of
// big pictures would fail here.
TEST(ModuleFormats, SmoothAndFlatPicturesOfEveryEncoderOpen) {
    struct Picture {
        const char* name;
        uint32_t w, h;
        std::function<void(uint32_t, uint32_t, uint8_t*)> rgb;  // x, y -> R, G, B
    };
    // A sky: light blue at the horizon to deep blue at the top, smooth from row to row.
    const Picture sky{"sky", 4000, 3000, [](uint32_t, uint32_t y, uint8_t* p) {
                          p[0] = uint8_t(74 + (220 - 74) * y / 2999);
                          p[1] = uint8_t(144 + (238 - 144) * y / 2999);
                          p[2] = uint8_t(217 + (252 - 217) * y / 2999);
                      }};
    // A mostly blank screenshot: a light page under a dark title bar.
    const Picture shot{"shot", 5120, 2880, [](uint32_t, uint32_t y, uint8_t* p) {
                           const uint8_t v = y < 40 ? 32 : 240;
                           p[0] = p[1] = p[2] = v;
                       }};
    const Picture flat{"flat", 4000, 3000,
                       [](uint32_t, uint32_t, uint8_t* p) { p[0] = 90, p[1] = 125, p[2] = 154; }};
    struct Row {
        const Picture* picture;
        const char* file;
        const char* tool;
        const char* command;  // {in} and {out} stand for the PNG and the file made
        int tolerance;        // levels a sample may differ from the picture's
    };
    const Row rows[] = {
        {&sky, "sky.jxl", "cjxl", "cjxl -d 1 -e 3 {in} {out}", 6},
        {&shot, "shot.jxl", "cjxl", "cjxl -d 0 -e 1 {in} {out}", 0},
        {&flat, "flat.jxl", "cjxl", "cjxl -d 1 -e 3 {in} {out}", 4},
        {&sky, "sky.avif", "avifenc", "avifenc -s 10 {in} {out}", 6},
        {&flat, "flat.avif", "avifenc", "avifenc -s 10 {in} {out}", 4},
        {&sky, "sky.heic", "heif-enc", "heif-enc -p preset=ultrafast -o {out} {in}", 6},
        {&flat, "flat.heic", "heif-enc", "heif-enc -p preset=ultrafast -o {out} {in}", 4},
        {&shot, "shot.heic", "convert", "convert {in} -quality 60 {out}", 6},
    };
    ScratchDir dir;
    std::set<const Picture*> written;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        if (!HaveTool(row.tool)) {
            std::printf("skipped %s: %s is not installed\n", row.file, row.tool);
            continue;
        }
        const Picture& pic = *row.picture;
        const std::string png = dir.path + "/" + pic.name + ".png";
        if (written.insert(&pic).second) {
            std::vector<uint8_t> px(size_t(pic.w) * pic.h * 3);
            for (uint32_t y = 0; y < pic.h; ++y)
                for (uint32_t x = 0; x < pic.w; ++x)
                    pic.rgb(x, y, &px[(size_t(y) * pic.w + x) * 3]);
            ASSERT_TRUE(WritePng(png, pic.w, pic.h, 3, 8, px));
        }
        const std::string file = dir.path + "/" + row.file;
        std::string command = row.command;
        command.replace(command.find("{in}"), 4, png);
        command.replace(command.find("{out}"), 5, file);
        ASSERT_TRUE(RunTool(command)) << command;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        std::printf("%s: %lld bytes for %u x %u\n", row.file, (long long)st.st_size, pic.w, pic.h);
        EXPECT_LT(uint64_t(st.st_size), uint64_t(pic.w) * pic.h / 1024) << "not a fixture of it";

        const DecodedImage img = ImageDecoder::Decode(file, {});
        ASSERT_EQ(uint32_t(img.Width()), pic.w);
        ASSERT_EQ(uint32_t(img.Height()), pic.h);
        int worst = 0;
        for (uint32_t y : {0u, 20u, 60u, pic.h / 2, pic.h - 1})
            for (uint32_t x : {0u, pic.w / 3, pic.w - 1}) {
                uint8_t want[3];
                pic.rgb(x, y, want);
                const uint8_t* got = &img.Pixels()[(size_t(y) * pic.w + x) * 4];
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(int(got[k]) - int(want[k])));
                EXPECT_EQ(got[3], 255);
            }
        EXPECT_LE(worst, row.tolerance);
    }
}

// What the user reads for pictures this system cannot open: a cut file is damaged, however few
// bytes its picture needed; a HEIF picture coded in a kind libheif lacks
// (JPEG, uncompressed, VVC) and a DNG whose samples this LibRaw cannot unpack have no decoder; an
// item of no known kind stays damaged.
TEST(ModuleFormats, UnopenablePicturesGetTrueSentences) {
    struct Row {
        const char* file;
        std::function<std::vector<uint8_t>()> make;
        const char* sentence;
    };
    std::vector<Row> rows;
    [[maybe_unused]] const char* damaged = "The image is damaged or incomplete";
#ifdef LUMORA_HAVE_HEIF
    const char* noHeif = "This system has no decoder for this HEIC/HEIF file.";
    rows.push_back(
        {"jpeg.heic", [] { return SingleItemHeif("jpeg", fuzz::QuadrantsJpeg(16, 16)); }, noHeif});
    rows.push_back({"unci.heic",
                    [] { return SingleItemHeif("unci", std::vector<uint8_t>(16 * 16 * 3, 90)); },
                    noHeif});
    // As VVC pictures are written: their own major brand, "mif1" among the compatible ones.
    rows.push_back({"vvc.heic",
                    [] { return SingleItemHeif("vvc1", std::vector<uint8_t>(64, 1), "vvic"); },
                    noHeif});
    rows.push_back({"unknown.heic",
                    [] { return SingleItemHeif("zzzz", std::vector<uint8_t>(64, 1)); }, damaged});
    // A 2 x 2 grid of one 64 x 64 tile stating 8192 x 8192, on a 16384 x 16384 canvas.
    rows.push_back({"hollow-grid.heic",
                    [] {
                        const auto tile = fuzz::EncodeHeif(fuzz::Quadrants(64, 64), 64, 64, {});
                        return fuzz::DerivedHeif(
                            {tile}, {false, 2, 2, 16384, 16384, {0, 0, 0, 0}, {}, {{8192, 8192}}});
                    },
                    damaged});
    // 4096 x 3072 of one colour (avifenc codes it in a few hundred bytes), cut.
    std::vector<uint8_t> flat;
    if (HaveTool("avifenc")) {
        ScratchDir dir;
        std::vector<uint8_t> px;
        for (size_t i = 0; i < size_t(4096) * 3072; ++i)
            px.insert(px.end(), {90, 140, 200});
        const std::string avif = dir.path + "/flat.avif";
        if (WritePng(dir.path + "/flat.png", 4096, 3072, 3, 8, px) &&
            RunTool("avifenc -s 10 " + dir.path + "/flat.png " + avif)) {
            FILE* f = std::fopen(avif.c_str(), "rb");
            uint8_t buf[65536];
            for (size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
                flat.insert(flat.end(), buf, buf + n);
            if (f) std::fclose(f);
        }
    } else {
        std::printf("skipped the flat AVIF rows: avifenc is not installed\n");
    }
    if (!flat.empty()) {
        rows.push_back({"flat-cut.avif",
                        [=] { return std::vector<uint8_t>(flat.begin(), flat.end() - 40); },
                        damaged});
    }
#endif
#ifdef LUMORA_HAVE_RAW
    rows.push_back({"deflate.dng",
                    [] {
                        fuzz::RawSpec spec;
                        spec.deflate = true;
                        spec.preview = false;
                        return fuzz::MakeRaw(spec);
                    },
                    "This system has no decoder for this camera RAW file."});
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        TempFile f(row.file, row.make());
        const auto [message, code] = testing::Failure([&] { ImageDecoder::Decode(f.path, {}); });
        EXPECT_EQ(message.rfind(row.sentence, 0), 0u) << message;
    }
}

}  // namespace
}  // namespace lumora

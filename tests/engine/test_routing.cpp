// Decode routing: the routing table per mode, the cheap checks, the error sentences, and
// whole decodes through both paths on small files made here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "EngineTestSupport.h"
#include "codec/NativeCore.h"
#include "codec/NativeJpeg.h"
#include "codec/NativeWebP.h"
#include "codec/TextureEncoder.h"
#include "decode/FormatRouter.h"
#include "decode/ImageDecoder.h"
#include "export/PngWriter.h"
#include "support/TempPath.h"

namespace fs = std::filesystem;
using namespace lumora;

namespace {

// Sets the routing mode for one test and puts the old one back.
struct ModeScope {
    RouteMode old;
    explicit ModeScope(RouteMode m) : old(FormatRouter::Mode()) { FormatRouter::SetMode(m); }
    ~ModeScope() { FormatRouter::SetMode(old); }
};

struct TempDir : ::lumora::testing::TempFolder {
    TempDir() : TempFolder("lumora-routing") {}
};

std::vector<uint8_t> Gradient(int32_t w, int32_t h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(x * 255 / std::max(w - 1, 1));
            p[1] = static_cast<uint8_t>(y * 255 / std::max(h - 1, 1));
            p[2] = 128;
            p[3] = 255;
        }
    return px;
}

std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const ImageDecodeException& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(FormatRouter, RouteTablePerMode) {
    const struct {
        RouteMode mode;
        const char* ext;
        int64_t length;
        DecodePath expected;
    } cases[] = {
        {RouteMode::Auto, ".dds", 1000, DecodePath::Texture},
        {RouteMode::Auto, ".DDS", 1073741824, DecodePath::Texture},
        {RouteMode::Auto, ".tga", 1000, DecodePath::Texture},
        {RouteMode::Auto, ".hdr", 1000, DecodePath::Texture},
        {RouteMode::Auto, ".WEBP", 10, DecodePath::WebP},
        {RouteMode::Auto, ".jpg", 5242880, DecodePath::Jpeg},
        {RouteMode::Auto, ".jfif", 1000, DecodePath::Wic},
        {RouteMode::Auto, ".png", 1000, DecodePath::Png},
        {RouteMode::Auto, ".gif", 1000, DecodePath::Wic},
        {RouteMode::Auto, ".heic", 1000, DecodePath::Wic},
        {RouteMode::Auto, "", 1000, DecodePath::Wic},
        {RouteMode::Auto, ".psb", 10, DecodePath::Psd},
        {RouteMode::Wic, ".jpg", 5242880, DecodePath::Wic},
        {RouteMode::Wic, ".png", 10, DecodePath::Wic},
        {RouteMode::Wic, ".dds", 10, DecodePath::Wic},
        {RouteMode::Wic, ".tga", 10, DecodePath::Texture},
        {RouteMode::Wic, ".psd", 10, DecodePath::Psd},
        {RouteMode::Native, ".jpg", 1000, DecodePath::Jpeg},
        {RouteMode::Native, ".webp", 10, DecodePath::WebP},
    };
    for (const auto& c : cases) {
        ModeScope scope(c.mode);
        EXPECT_EQ(c.expected, FormatRouter::Route(c.ext, c.length))
            << static_cast<int>(c.mode) << " " << c.ext << " " << c.length;
    }
}

TEST(FormatRouter, DownscalesAndSupportedNames) {
    EXPECT_TRUE(FormatRouter::Downscales(6000, 4000, {1920, 1080}));
    EXPECT_FALSE(FormatRouter::Downscales(1000, 700, {1920, 1080}));
    EXPECT_FALSE(FormatRouter::Downscales(6000, 4000, {0, 0}));
    EXPECT_TRUE(FormatRouter::Downscales(4000, 1000, {5000, 1500}));  // turned, it does not fit
    EXPECT_TRUE(ImageDecoder::IsSupported("/x/Photo.JPG"));
    EXPECT_FALSE(ImageDecoder::IsSupported("notes.txt"));
    EXPECT_FALSE(ImageDecoder::IsSupported("README"));
    EXPECT_FALSE(ImageDecoder::IsSupported("name."));
    EXPECT_FALSE(ImageDecoder::IsSupported("dir.jpg/file"));
    EXPECT_EQ(39u, ImageDecoder::Extensions().size());
}

TEST(ImageDecoder, FriendlySentences) {
    TempDir dir;
    const std::vector<uint8_t> heic = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'};
    EXPECT_EQ("This system has no decoder for this HEIC/HEIF file. (error 0x88982F50)",
              ImageDecoder::Friendly(static_cast<int32_t>(0x88982F50), dir.Write("a.HEIC", heic)));
    EXPECT_EQ("The file is in use by another program. (error 0x80070020)",
              ImageDecoder::Friendly(static_cast<int32_t>(0x80070020), "a.png"));
    EXPECT_EQ("The image is damaged or incomplete and cannot be decoded. (error 0x88982F60)",
              ImageDecoder::Friendly(static_cast<int32_t>(0x88982F60), "a.png"));
}

TEST(ImageDecoder, FailuresBecomeSentences) {
    TempDir dir;
    EXPECT_THROW(ImageDecoder::Decode("x.png", {-1, 0}), std::invalid_argument);
    EXPECT_EQ("No file was given.", Message([] { ImageDecoder::Decode("  ", {}); }));
    EXPECT_EQ("The file was not found.",
              Message([&] { ImageDecoder::Decode(dir.Path() + "/missing.png", {}); }));
    EXPECT_EQ("The file is empty.",
              Message([&] { ImageDecoder::Decode(dir.Write("e.png", {}), {}); }));
    EXPECT_EQ("The file is empty.",
              Message([&] { ImageDecoder::Decode(dir.Write("e.gif", {}), {}); }));
    const std::string folder = dir.Path() + "/folder.png";
    fs::create_directory(folder);
    EXPECT_EQ(0u, Message([&] {
                      ImageDecoder::Decode(folder, {});
                  }).rfind("The file could not be read: ", 0));

    // A 1.5 GiB Photoshop file is refused without being read (a sparse file will do).
    const std::string big = dir.Path() + "/big.psd";
    { std::ofstream(big) << "8BPS"; }
    fs::resize_file(big, 1610612736);
    EXPECT_EQ("This Photoshop file is 1.5 GB; Lumora opens PSD and PSB files up to 1 GB.",
              Message([&] { ImageDecoder::Decode(big, {}); }));
}

// Files that are not pictures at all, whatever their names: the same sentence as for the same
// bytes named .png, never a missing decoder for the kind their name claims.
TEST(ImageDecoder, BytesThatAreNoPictureGetTheGeneralSentence) {
    TempDir dir;
    std::vector<uint8_t> noise(4096);
    uint32_t seed = 12345;
    for (uint8_t& b : noise) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } contents[] = {
        {"noise", noise},
        {"one byte", {0x42}},
        {"two bytes", {0x42, 0x17}},
        {"three bytes", {'I', 'I', 0xBC}},  // a JPEG XR file's start, cut before it says so
    };
    const std::string general = "This file is not an image Lumora can read, or it is damaged.";
    for (const auto& c : contents)
        for (const char* ext :
             {".png", ".avif", ".heic", ".jxl", ".jxr", ".cr2", ".nef", ".webp"}) {
            const std::string path = dir.Write(std::string("file") + ext, c.bytes);
            EXPECT_EQ(0u, Message([&] { ImageDecoder::Decode(path, {}); }).rfind(general, 0))
                << c.what << " named " << ext << ": "
                << Message([&] { ImageDecoder::Decode(path, {}); });
        }
}

TEST(ImageDecoder, BothPathsDecodeTheSamePicture) {
    TempDir dir;
    const auto px = Gradient(300, 200);
    const auto jpeg = NativeJpeg::Encode(px, 300, 200, 95, JpegSubsampling::S444, {}, {});
    const auto webp = NativeWebP::Encode(px, 300, 200, 100, true);
    const std::string jpg = dir.Write("a.jpg", jpeg), wp = dir.Write("b.webp", webp);
    for (RouteMode mode : {RouteMode::Wic, RouteMode::Native}) {
        ModeScope scope(mode);
        for (const auto& path : {jpg, wp}) {
            DecodedImage full = ImageDecoder::Decode(path, {});
            EXPECT_EQ(300, full.Width()) << path;
            EXPECT_EQ(200, full.Height()) << path;
            EXPECT_FALSE(full.IsReduced());
            int worst = 0;
            for (size_t i = 0; i < px.size(); ++i)
                worst = std::max(worst, std::abs(int(px[i]) - int(full.Pixels()[i])));
            EXPECT_LE(worst, 12) << path << " mode " << static_cast<int>(mode);
            DecodedImage boxed = ImageDecoder::Decode(path, {150, 150});
            EXPECT_EQ(150, boxed.Width());
            EXPECT_EQ(100, boxed.Height());
            EXPECT_TRUE(boxed.IsReduced());
        }
    }
}

TEST(ImageDecoder, CutFilesAreRefusedOnEitherPath) {
    TempDir dir;
    const auto px = Gradient(600, 400);
    const auto jpeg = NativeJpeg::Encode(px, 600, 400, 90, JpegSubsampling::S420, {}, {});
    const auto png = PngWriter::Encode(600, 400, px, 600 * 4);
    auto head = [](const std::vector<uint8_t>& bytes, size_t n) {
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
    };
    // Cut inside the scan data, and cut before it: inside the tables or right after the
    // signature, where no decoder gets as far as reading the picture's size.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"two-thirds.jpg", head(jpeg, jpeg.size() * 2 / 3)},
        {"tables.jpg", head(jpeg, 200)},
        {"marker.jpg", head(jpeg, 3)},
        {"half.png", head(png, png.size() / 2)},
        {"signature.png", head(png, 8)},
        {"header.png", head(png, 20)},
    };
    for (const auto& c : cases) {
        const std::string path = dir.Write(c.name, c.bytes);
        for (RouteMode mode : {RouteMode::Wic, RouteMode::Native}) {
            ModeScope scope(mode);
            EXPECT_EQ(
                "The file is incomplete: it ends before the image does (a cut-off "
                "download or copy?).",
                Message([&] { ImageDecoder::Decode(path, {}); }))
                << c.name << " mode " << static_cast<int>(mode);
        }
    }
}

TEST(ImageDecoder, LyingExtensionGoesByContent) {
    TempDir dir;
    const auto px = Gradient(64, 48);
    const std::string path = dir.Write(
        "really-a-jpeg.png", NativeJpeg::Encode(px, 64, 48, 90, JpegSubsampling::S444, {}, {}));
    DecodedImage d = ImageDecoder::Decode(path, {});
    EXPECT_EQ("JPEG", d.Info().Format);
    EXPECT_EQ(64, d.Width());
}

// The desktop's MIME database calls these TGA (by the older names, and by content where the name
// has no ending it knows), and lists Lumora for them: each opens. Bytes that only start like a
// TGA header get the imaging layer's sentence, not a TGA reader's.
TEST(ImageDecoder, TgaOpensByEveryNameTheDesktopGivesIt) {
    TempDir dir;
    const std::vector<uint8_t> tga = TextureEncoder::EncodeTga(Gradient(5, 3), 5, 3, false);
    for (const char* name :
         {"t.vst", "t.icb", "t.tpic", "t.vda", "T.VST", "tga-without-ending", "t.unknownending"}) {
        SCOPED_TRACE(name);
        const DecodedImage d = ImageDecoder::Decode(dir.Write(name, tga), {});
        EXPECT_EQ("TGA", d.Info().Format);
        EXPECT_EQ(5, d.Width());
        EXPECT_EQ(3, d.Height());
    }
    std::vector<uint8_t> header(tga.begin(), tga.begin() + 18);
    header.resize(40, 0x5A);
    const std::string broken = dir.Write("looks-like-tga", header);
    EXPECT_NE(std::string::npos, Message([&] {
                                     ImageDecoder::Decode(broken, {});
                                 }).find("This file is not an image Lumora can read"));
}

TEST(ImageDecoder, MissingLibraryPerFormat) {
    TempDir dir;
    const std::string tga = dir.Write("a.tga", std::vector<uint8_t>(40, 0));
    const auto px = Gradient(32, 32);
    const std::string jpg =
        dir.Write("a.jpg", NativeJpeg::Encode(px, 32, 32, 90, JpegSubsampling::S444, {}, {}));
    NativeCore::SwitchedOff = true;
    const std::string tgaMessage = Message([&] { ImageDecoder::Decode(tga, {}); });
    bool jpgDecoded = false;
    try {
        jpgDecoded = ImageDecoder::Decode(jpg, {}).Width() == 32;
    } catch (...) {
    }
    NativeCore::SwitchedOff = false;
    EXPECT_EQ(
        "TGA files need Lumora's codec library (lumora_core.so), which could not be loaded "
        "(lumora_core.so is switched off (test)). Reinstall Lumora to restore it.",
        tgaMessage);
    EXPECT_TRUE(jpgDecoded);
}

TEST(ImageDecoder, EightThreadsGetTheSamePixels) {
    TempDir dir;
    const auto px = Gradient(800, 600);
    const std::string path =
        dir.Write("a.jpg", NativeJpeg::Encode(px, 800, 600, 90, JpegSubsampling::S420, {}, {}));
    const DecodedImage reference = ImageDecoder::Decode(path, {400, 400});
    std::vector<std::thread> threads;
    std::atomic<int> same{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (ImageDecoder::Decode(path, {400, 400}).Pixels() == reference.Pixels()) ++same;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(8, same.load());
}

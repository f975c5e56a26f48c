// HEIF/HEIC, AVIF, JPEG XL and camera raw files through ImageDecoder, as the viewer and convert
// open them: the format name, the upright size, the pixels of a boxed raw view (its preview),
// the user's sentences for cut and oversized files, and the info panel's camera rows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "decode/ImageDecoder.h"
#include "metadata/MetadataReaders.h"
#include "seeds_modules.h"

namespace lumora {
namespace {

struct TempFile {
    std::string path;
    TempFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        path = "/tmp/lumora-modfmt-" + std::to_string(::getpid()) + "-" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    ~TempFile() { std::remove(path.c_str()); }
};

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

}  // namespace
}  // namespace lumora

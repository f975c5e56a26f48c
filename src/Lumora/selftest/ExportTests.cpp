// The "export" suite: output-size plans, flattening, a write and read-back in every format,
// JPEG quality against file size, the EXIF orientation reset and format words.
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "decode/ImageDecoder.h"
#include "export/ExportFormats.h"
#include "export/ImageExporter.h"
#include "metadata/MetadataReaders.h"
#include "selftest/SelfTest.h"
#include "selftest/Suites.h"

namespace lumora {

namespace {

DecodedImage Sample(int32_t width, int32_t height, bool noise) {
    std::vector<uint8_t> px(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    std::mt19937 random(3);
    std::uniform_int_distribution<int> spread(-60, 59);
    size_t i = 0;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x, i += 4) {
            px[i] = static_cast<uint8_t>(x * 255 / (width - 1));
            px[i + 1] = static_cast<uint8_t>(y * 255 / (height - 1));
            px[i + 2] = static_cast<uint8_t>(128 + (noise ? spread(random) : 0));
            px[i + 3] = x < width / 4 ? 0 : 255;
        }
    }
    ImageInfo info;
    info.Format = "Test";
    info.BitsPerChannel = 8;
    info.HasAlpha = true;
    info.Orientation = 1;
    return DecodedImage(std::move(px), std::move(info), width, height, width, height);
}

std::string RandomTag() {
    static const char* hex = "0123456789abcdef";
    std::random_device rd;
    std::string s;
    for (int i = 0; i < 6; ++i)
        s += hex[rd() & 0xF];
    return s;
}

DecodedImage RoundTrip(const DecodedImage& image, const ExportOptions& options) {
    std::vector<uint8_t> bytes = ImageExporter::Encode(image, options, {});
    std::filesystem::create_directories(SelfTest::Root());
    const std::string path = SelfTest::Join(
        SelfTest::Root(), "export" + RandomTag() + ExportFormats::Extension(options.Format));
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        if (!f) throw std::ios_base::failure("cannot write " + path);
    }
    return ImageDecoder::Decode(path, DecodeRequest{0, 0});
}

// Largest difference of any byte; a pixel clear in both is skipped when asked (its colour is
// anyone's guess after a format that does not keep it). Bytes missing from b count fully.
int MaxDifference(std::span<const uint8_t> a, std::span<const uint8_t> b, bool ignoreClear) {
    int worst = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
        if (i + 3 >= b.size()) return 255;
        if (ignoreClear && a[i + 3] == 0 && b[i + 3] == 0) continue;
        for (size_t c = 0; c < 4; ++c)
            worst = std::max(worst, std::abs(int{a[i + c]} - int{b[i + c]}));
    }
    return worst;
}

uint8_t At(const DecodedImage& img, int32_t x, int32_t y, int channel) {
    const size_t i =
        (static_cast<size_t>(y) * static_cast<size_t>(img.Width()) + static_cast<size_t>(x)) * 4 +
        static_cast<size_t>(channel);
    return i < img.Pixels().size() ? img.Pixels()[i] : 0;
}

std::pair<int32_t, int32_t> Pair(PlannedSize s) {
    return {s.Width, s.Height};
}

void OutputSizes() {
    struct Row {
        ExportOptions options;
        int32_t w, h, ew, eh;
        const char* message;
    };
    auto with = [](ResizeMode mode, auto change) {
        ExportOptions o;
        o.Resize = mode;
        change(o);
        return o;
    };
    auto same = [](ExportOptions&) {};
    const Row rows[] = {
        {ExportOptions{}, 4000, 3000, 4000, 3000, "no resize keeps the size"},
        {with(ResizeMode::Percent, [](ExportOptions& o) { o.Percent = 50; }), 1000, 500, 500, 250,
         "percent"},
        {with(ResizeMode::LongSide, same), 4000, 3000, 2048, 1536, "long side shrinks"},
        {with(ResizeMode::LongSide, same), 1000, 500, 1000, 500,
         "long side does not enlarge by default"},
        {with(ResizeMode::LongSide, [](ExportOptions& o) { o.AllowEnlarge = true; }), 1000, 500,
         2048, 1024, "unless allowed"},
        {with(ResizeMode::FitBox, same), 4000, 3000, 1440, 1080, "fit in a box keeps the aspect"},
        {with(ResizeMode::PowerOfTwo, same), 1000, 300, 1024, 256, "power of two, nearest"},
        {with(ResizeMode::PowerOfTwo,
              [](ExportOptions& o) { o.PowerOfTwo = PowerOfTwoRounding::Down; }),
         1000, 300, 512, 256, "power of two, down"},
        {with(ResizeMode::PowerOfTwo,
              [](ExportOptions& o) { o.PowerOfTwo = PowerOfTwoRounding::Up; }),
         1000, 300, 1024, 512, "power of two, up"},
        {with(ResizeMode::Percent, [](ExportOptions& o) { o.Percent = 1; }), 3, 2, 1, 1,
         "a result is never smaller than one pixel"},
    };
    for (const Row& r : rows)
        SelfTest::Equal({r.ew, r.eh}, Pair(ImageExporter::PlanSize(r.w, r.h, r.options)),
                        r.message);
}

void Flattening() {
    const std::vector<uint8_t> px = {200, 100, 50, 0, 200, 100, 50, 255, 255, 0, 0, 128};
    const std::vector<uint8_t> f = ImageExporter::Flatten(px, 0xFFFFFF);
    SelfTest::Check(f.size() == 12 && f[0] == 255 && f[3] == 255 && f[4] == 200 && f[8] == 255 &&
                        f[9] > 120 && f[9] < 135,
                    "transparency becomes the chosen colour");
}

void RoundTrips() {
    const DecodedImage s = Sample(64, 48, false);
    auto format = [](ExportFormat f, int32_t quality = 85) {
        ExportOptions o;
        o.Format = f;
        o.Quality = quality;
        return o;
    };

    DecodedImage r = RoundTrip(s, ExportOptions{});
    SelfTest::Check(MaxDifference(r.Pixels(), s.Pixels(), true) == 0 && At(r, 0, 0, 3) == 0 &&
                        At(r, 40, 10, 3) == 255,
                    "PNG keeps every pixel and the transparency");
    r = RoundTrip(s, format(ExportFormat::WebpLossless));
    SelfTest::Check(MaxDifference(r.Pixels(), s.Pixels(), true) == 0,
                    "lossless WebP keeps every pixel");
    r = RoundTrip(s, format(ExportFormat::Tga));
    SelfTest::Check(MaxDifference(r.Pixels(), s.Pixels(), true) == 0, "TGA keeps every pixel");
    r = RoundTrip(s, format(ExportFormat::Tiff));
    SelfTest::Check(MaxDifference(r.Pixels(), s.Pixels(), true) == 0, "TIFF keeps every pixel");
    r = RoundTrip(s, format(ExportFormat::Webp, 90));
    SelfTest::Check(MaxDifference(r.Pixels(), s.Pixels(), true) <= 40, "lossy WebP is close");
    r = RoundTrip(s, format(ExportFormat::Jpeg, 92));
    SelfTest::Check(r.Width() == 64 && At(r, 0, 0, 3) == 255 && At(r, 0, 0, 0) > 235,
                    "JPEG flattens transparency onto white");
    r = RoundTrip(s, format(ExportFormat::Bmp));
    SelfTest::Check(r.Width() == 64 && r.Height() == 48 && At(r, 40, 10, 0) == At(s, 40, 10, 0),
                    "BMP keeps the colours");
    ExportOptions dds = format(ExportFormat::Dds, 30);
    dds.Dds = DdsFormat::BC7;
    r = RoundTrip(Sample(64, 64, false), dds);
    SelfTest::Check(r.Width() == 64 && r.Height() == 64, "DDS BC7 is written and read back");

    ExportOptions half;
    half.Resize = ResizeMode::Percent;
    half.Percent = 50;
    r = RoundTrip(s, half);
    SelfTest::Check(r.Width() == 32 && r.Height() == 24, "a 50 percent export is half the size");
    ExportOptions twice = half;
    twice.Percent = 200;
    r = RoundTrip(s, twice);
    SelfTest::Check(r.Width() == 128 && r.Height() == 96 && At(r, 120, 50, 0) > 230,
                    "a 200 percent export enlarges smoothly");
}

void FileSize() {
    const DecodedImage n = Sample(160, 120, true);
    ExportOptions low, high;
    low.Format = high.Format = ExportFormat::Jpeg;
    low.Quality = 30;
    high.Quality = 95;
    SelfTest::Check(
        ImageExporter::Encode(n, low, {}).size() < ImageExporter::Encode(n, high, {}).size(),
        "a lower JPEG quality gives a smaller file");
}

void OrientationReset() {
    const std::vector<uint8_t> block = {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                                        0,   1,   0,    0, 0, 6, 0, 0, 0, 0, 0,    0,    0};
    const std::vector<uint8_t> reset = ExifReader::WithOrientationReset(block);
    if (reset.size() < 20) throw std::length_error("the orientation-reset EXIF block is too short");
    SelfTest::Check(reset[18] == 1 && reset[19] == 0 && block[18] == 6,
                    "the orientation tag is reset in a copy");
}

void FormatNames() {
    SelfTest::Check(ExportFormats::Parse(".JPG") == ExportFormat::Jpeg,
                    "format names are understood");
    SelfTest::Check(!ExportFormats::Parse("xyz").has_value(), "unknown format names are refused");
}

}  // namespace

void ExportTests::Run() {
    OutputSizes();
    Flattening();
    RoundTrips();
    FileSize();
    OrientationReset();
    FormatNames();
}

}  // namespace lumora

// Frame, fixtures and the first four groups of the "decode" suite: formats, alpha, scaled
// decodes and EXIF orientations.
#include "selftest/decode/DecodeTests.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>

#include "common/Errors.h"
#include "common/Parallel.h"
#include "decode/ImageDecoder.h"
#include "export/PngWriter.h"
#include "export/WicEncoder.h"
#include "selftest/SelfTest.h"
#include "selftest/Suites.h"

namespace lumora {

namespace {

namespace ids = imaging::ids;

std::string InRoot(const std::string& name) {
    return SelfTest::Join(SelfTest::Root(), name);
}

void WritePng(const std::string& name, const DecodeTests::Picture& p) {
    std::ofstream out(InRoot(name), std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + name);
    PngWriter::Write(out, p.Width, p.Height, p.Pixels, int64_t{p.Width} * 4);
    if (!out.flush()) throw std::runtime_error("cannot write " + name);
}

std::string WriteWic(const std::string& name, const imaging::GUID& container,
                     const DecodeTests::Picture& p, float quality = 0, int32_t orientation = 0,
                     std::span<const uint8_t> icc = {}) {
    const std::string path = InRoot(name);
    WicEncoder::Write(path, container, p.Width, p.Height, DecodeTests::ToBgra(p.Pixels), quality,
                      orientation, icc);
    return path;
}

DecodeTests::Colour4 PixelAt(std::span<const uint8_t> px, int32_t width, int32_t x, int32_t y) {
    const size_t at =
        (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    if (x < 0 || y < 0 || x >= width || at + 4 > px.size())
        throw std::out_of_range("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                                ") lies outside the decoded picture");
    return {px[at], px[at + 1], px[at + 2], px[at + 3]};
}

DecodeTests::Colour4 PixelAt(const DecodedImage& d, int32_t x, int32_t y) {
    return PixelAt(d.Pixels(), d.Width(), x, y);
}

std::string SizeText(int32_t w, int32_t h) {
    return std::to_string(w) + "x" + std::to_string(h);
}

}  // namespace

// [SECTION] Tables and fixtures

const std::array<DecodeTests::Colour4, 4> DecodeTests::Corners = {
    Colour4{255, 0, 0, 255}, Colour4{0, 255, 0, 255}, Colour4{0, 0, 255, 255},
    Colour4{255, 255, 0, 255}};
const std::array<const char*, 4> DecodeTests::CornerNames = {"TL", "TR", "BL", "BR"};
const std::array<std::array<int, 4>, 9> DecodeTests::CornerOrder = {{
    {0, 0, 0, 0},
    {0, 1, 2, 3},
    {1, 0, 3, 2},
    {3, 2, 1, 0},
    {2, 3, 0, 1},
    {0, 2, 1, 3},
    {2, 0, 3, 1},
    {3, 1, 2, 0},
    {1, 3, 0, 2},
}};

DecodeTests::Picture DecodeTests::Pattern(int32_t width, int32_t height, int32_t corner,
                                          bool gradient) {
    Picture p{std::vector<uint8_t>(static_cast<size_t>(width) * height * 4), width, height};
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* q = &p.Pixels[(static_cast<size_t>(y) * width + x) * 4];
            Colour4 c = gradient ? Colour4{static_cast<uint8_t>(x * 255 / std::max(width - 1, 1)),
                                           static_cast<uint8_t>(y * 255 / std::max(height - 1, 1)),
                                           128, 255}
                                 : Colour4{90, 90, 90, 255};
            if (x < corner && y < corner)
                c = Corners[0];
            else if (x >= width - corner && y < corner)
                c = Corners[1];
            else if (x < corner && y >= height - corner)
                c = Corners[2];
            else if (x >= width - corner && y >= height - corner)
                c = Corners[3];
            std::copy(c.begin(), c.end(), q);
        }
    return p;
}

DecodeTests::Picture DecodeTests::Photo(int32_t width, int32_t height) {
    Picture p{std::vector<uint8_t>(static_cast<size_t>(width) * height * 4), width, height};
    ParallelFor(height, [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y) {
            uint32_t s = static_cast<uint32_t>(y) * 2654435761u + 12345u;
            uint8_t* row = &p.Pixels[static_cast<size_t>(y) * width * 4];
            for (int32_t x = 0; x < width; ++x) {
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                const int n = static_cast<int>(s & 31) - 16;
                const double u = static_cast<double>(x) / width,
                             v = static_cast<double>(y) / height;
                const int r = static_cast<int>(std::sin(9 * u + 3 * v) * 90 + 120) + n;
                const int g = static_cast<int>(std::cos(7 * v - 2 * u) * 80 + 110) + n;
                const int b = static_cast<int>(std::sin(13 * (u + v)) * 70 + 100) + (n >> 1);
                row[x * 4] = static_cast<uint8_t>(std::clamp(r, 0, 255));
                row[x * 4 + 1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
                row[x * 4 + 2] = static_cast<uint8_t>(std::clamp(b, 0, 255));
                row[x * 4 + 3] = 255;
            }
        }
    });
    return p;
}

std::vector<uint8_t> DecodeTests::ToBgra(std::span<const uint8_t> pixels) {
    std::vector<uint8_t> v(pixels.begin(), pixels.end());
    for (size_t i = 0; i + 3 < v.size(); i += 4)
        std::swap(v[i], v[i + 2]);
    return v;
}

std::string DecodeTests::WriteIco(const std::string& name, int32_t width, int32_t height,
                                  std::span<const uint8_t> pixels) {
    const uint32_t mask = static_cast<uint32_t>((width + 31) / 32 * 4 * height);
    const uint32_t image = static_cast<uint32_t>(width * height * 4) + mask;
    std::vector<uint8_t> f;
    auto u16 = [&f](uint32_t v) {
        f.push_back(static_cast<uint8_t>(v));
        f.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    u16(0);
    u16(1);
    u16(1);
    f.push_back(static_cast<uint8_t>(width));
    f.push_back(static_cast<uint8_t>(height));
    f.push_back(0);
    f.push_back(0);
    u16(1);
    u16(32);
    u32(image + 40);
    u32(22);
    u32(40);
    u32(static_cast<uint32_t>(width));
    u32(static_cast<uint32_t>(2 * height));
    u16(1);
    u16(32);
    u32(0);
    u32(image);
    f.insert(f.end(), 16, 0);
    for (int32_t i = 0; i < height; ++i) {
        const size_t row = static_cast<size_t>(height - 1 - i) * width * 4;
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = &pixels[row + static_cast<size_t>(x) * 4];
            f.insert(f.end(), {p[2], p[1], p[0], p[3]});
        }
    }
    f.insert(f.end(), mask, 0);
    const std::string path = InRoot(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    return path;
}

std::string DecodeTests::Hex(const Colour4& c) {
    return "rgba(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," +
           std::to_string(c[2]) + "," + std::to_string(c[3]) + ")";
}

void DecodeTests::Near(const Colour4& expected, const Colour4& actual, int tolerance,
                       const std::string& what) {
    bool ok = true;
    for (int i = 0; i < 4; ++i)
        ok = ok && std::abs(int(expected[i]) - int(actual[i])) <= tolerance;
    if (ok)
        SelfTest::Check(true, what);
    else
        SelfTest::Check(false, what + ": expected " + Hex(expected) + " +-" +
                                   std::to_string(tolerance) + ", got " + Hex(actual));
}

void DecodeTests::CheckCorners(const DecodedImage& image, int32_t inset, int tolerance,
                               const std::string& label, std::array<int, 4> order) {
    const int32_t r = image.Width() - 1 - inset, b = image.Height() - 1 - inset;
    const std::array<std::pair<int32_t, int32_t>, 4> points = {
        std::pair{inset, inset}, std::pair{r, inset}, std::pair{inset, b}, std::pair{r, b}};
    for (int i = 0; i < 4; ++i)
        Near(Corners[order[i]], PixelAt(image, points[i].first, points[i].second), tolerance,
             label + " corner " + CornerNames[i]);
}

std::optional<DecodedImage> DecodeTests::TryDecode(const std::string& path, DecodeRequest box,
                                                   const std::string& label) {
    try {
        return ImageDecoder::Decode(path, box);
    } catch (const std::exception& e) {
        SelfTest::Check(false, label + ": threw " + DescribeException(e));
        return std::nullopt;
    }
}

void DecodeTests::CheckInfo(const DecodedImage& image, const std::string& format, int32_t width,
                            int32_t height, const std::string& path, const std::string& label) {
    SelfTest::Equal(format, image.Info().Format, label + " format");
    SelfTest::Equal(width, image.Width(), label + " width");
    SelfTest::Equal(height, image.Height(), label + " height");
    SelfTest::Equal(width, image.SourceWidth(), label + " source width");
    SelfTest::Equal(height, image.SourceHeight(), label + " source height");
    SelfTest::Equal(width * height * 4, static_cast<int32_t>(image.Pixels().size()),
                    label + " pixel bytes");
    SelfTest::Equal(static_cast<int64_t>(std::filesystem::file_size(path)), image.Info().FileBytes,
                    label + " file bytes");
    SelfTest::Equal(8, image.Info().BitsPerChannel, label + " bits per channel");
    SelfTest::Equal(1, image.Info().Orientation, label + " orientation");
    SelfTest::Check(!image.Info().ColorProfile, label + " no colour profile");
    SelfTest::Check(!image.IsReduced(), label + " not reduced");
}

std::optional<DecodedImage> DecodeTests::CheckSize(const std::string& path, DecodeRequest box,
                                                   int32_t width, int32_t height,
                                                   int32_t sourceWidth, int32_t sourceHeight,
                                                   const std::string& label) {
    auto image = TryDecode(path, box, label);
    if (!image) return image;
    SelfTest::Equal(SizeText(width, height) + " of " + SizeText(sourceWidth, sourceHeight),
                    SizeText(image->Width(), image->Height()) + " of " +
                        SizeText(image->SourceWidth(), image->SourceHeight()),
                    label + " size");
    SelfTest::Equal(width != sourceWidth || height != sourceHeight, image->IsReduced(),
                    label + " reduced flag");
    SelfTest::Equal(width * height * 4, static_cast<int32_t>(image->Pixels().size()),
                    label + " pixel bytes");
    return image;
}

DecodeTests::Picture DecodeTests::Turn(const Picture& p) {
    Picture t{std::vector<uint8_t>(p.Pixels.size()), p.Height, p.Width};
    for (int32_t y = 0; y < p.Height; ++y)
        for (int32_t x = 0; x < p.Width; ++x)
            std::copy_n(&p.Pixels[(static_cast<size_t>(y) * p.Width + x) * 4], 4,
                        &t.Pixels[(static_cast<size_t>(x) * t.Width + (p.Height - 1 - y)) * 4]);
    return t;
}

DecodeTests::Picture DecodeTests::MirrorX(const Picture& p) {
    Picture m{std::vector<uint8_t>(p.Pixels.size()), p.Width, p.Height};
    for (int32_t y = 0; y < p.Height; ++y)
        for (int32_t x = 0; x < p.Width; ++x)
            std::copy_n(&p.Pixels[(static_cast<size_t>(y) * p.Width + x) * 4], 4,
                        &m.Pixels[(static_cast<size_t>(y) * p.Width + (p.Width - 1 - x)) * 4]);
    return m;
}

DecodeTests::Picture DecodeTests::Reference(const Picture& p, int32_t o) {
    switch (o) {
        case 2:
            return MirrorX(p);
        case 3:
            return Turn(Turn(p));
        case 4:
            return MirrorX(Turn(Turn(p)));
        case 5:
            return MirrorX(Turn(p));
        case 6:
            return Turn(p);
        case 7:
            return Turn(MirrorX(p));
        case 8:
            return Turn(Turn(Turn(p)));
        default:
            return p;
    }
}

// [SECTION] Groups

void DecodeTests::Run() {
    Formats();
    Alpha();
    Scaled();
    Orientations();
    Colour();
    BadFiles();
    Threads();
    Extensions();
    Timing();
}

void DecodeTests::Formats() {
    const Picture P = Pattern(64, 48, 16, true), F = Pattern(64, 48, 16, false);
    WritePng("f.png", P);
    WriteWic("f.bmp", ids::GUID_ContainerFormatBmp, P);
    WriteWic("f.tif", ids::GUID_ContainerFormatTiff, P);
    WriteWic("f.gif", ids::GUID_ContainerFormatGif, F);
    WriteIco("f.ico", 64, 48, P.Pixels);
    const struct {
        const char* label;
        const char* file;
        const char* format;
        const Picture& expected;
    } entries[] = {{"png", "f.png", "PNG", P},
                   {"bmp", "f.bmp", "BMP", P},
                   {"tiff", "f.tif", "TIFF", P},
                   {"gif", "f.gif", "GIF", F},
                   {"ico", "f.ico", "ICO", P}};
    for (const auto& e : entries) {
        const std::string path = InRoot(e.file);
        auto image = TryDecode(path, {}, e.label);
        if (!image) continue;
        CheckInfo(*image, e.format, 64, 48, path, e.label);
        CheckCorners(*image, 8, 0, e.label);
        SelfTest::Check(image->Pixels() == e.expected.Pixels,
                        std::string(e.label) + " every pixel exact");
    }
    const std::string jpg = WriteWic("f.jpg", ids::GUID_ContainerFormatJpeg, P, 0.95f);
    if (auto image = TryDecode(jpg, {}, "jpeg")) {
        CheckInfo(*image, "JPEG", 64, 48, jpg, "jpeg");
        CheckCorners(*image, 8, 12, "jpeg");
        SelfTest::Check(!image->Info().HasAlpha, "jpeg has no alpha");
        Near(PixelAt(P.Pixels, 64, 32, 24), PixelAt(*image, 32, 24), 12, "jpeg centre gradient");
    }
    if (auto image = TryDecode(InRoot("f.png"), {}, "png alpha flag"))
        SelfTest::Check(image->Info().HasAlpha, "png rgba has alpha");
    if (auto image = TryDecode(InRoot("f.gif"), {}, "gif alpha flag"))
        SelfTest::Check(!image->Info().HasAlpha, "gif without transparency has no alpha");
}

void DecodeTests::Alpha() {
    Picture A{std::vector<uint8_t>(64 * 64 * 4), 64, 64};
    for (size_t i = 0; i < A.Pixels.size(); i += 4) {
        A.Pixels[i] = 200;
        A.Pixels[i + 1] = 100;
        A.Pixels[i + 2] = 50;
        A.Pixels[i + 3] = 128;
    }
    A.Pixels[0] = 10;
    A.Pixels[1] = 20;
    A.Pixels[2] = 30;
    A.Pixels[3] = 0;
    WritePng("alpha.png", A);
    const std::string path = InRoot("alpha.png");
    if (auto image = TryDecode(path, {}, "alpha full")) {
        SelfTest::Equal(Hex({200, 100, 50, 128}), Hex(PixelAt(*image, 10, 10)),
                        "alpha 50% straight");
        SelfTest::Equal(Hex({10, 20, 30, 0}), Hex(PixelAt(*image, 0, 0)), "alpha 0 keeps colour");
        SelfTest::Check(image->Info().HasAlpha, "alpha png has alpha");
    }
    if (auto image = TryDecode(path, {16, 16}, "alpha scaled")) {
        SelfTest::Equal(16, image->Width(), "alpha scaled width");
        Near({200, 100, 50, 128}, PixelAt(*image, 8, 8), 2, "alpha scaled stays straight");
        Near({200, 100, 50, 128}, PixelAt(*image, 15, 15), 2, "alpha scaled edge");
    }
}

void DecodeTests::Scaled() {
    WritePng("s.png", Pattern(64, 48, 16, true));
    const std::string png = InRoot("s.png");
    const struct {
        DecodeRequest box;
        int32_t w, h;
        const char* label;
    } pngCases[] = {{{32, 32}, 32, 24, "png box 32x32"},
                    {{1000, 1000}, 64, 48, "png never upscales"},
                    {{16, 0}, 16, 12, "png width only"},
                    {{0, 12}, 16, 12, "png height only"},
                    {{64, 48}, 64, 48, "png exact box"}};
    for (const auto& c : pngCases)
        CheckSize(png, c.box, c.w, c.h, 64, 48, c.label);
    if (auto image = TryDecode(png, {32, 32}, "png half corners"))
        CheckCorners(*image, 4, 8, "png half");

    const Picture Q = Pattern(1600, 1200, 240, true);
    const std::string jpg = WriteWic("s.jpg", ids::GUID_ContainerFormatJpeg, Q, 0.9f);
    const struct {
        DecodeRequest box;
        int32_t w, h;
        const char* label;
    } jpegCases[] = {{{400, 400}, 400, 300, "jpeg 1/4"},
                     {{300, 300}, 300, 225, "jpeg 300 box"},
                     {{1920, 1080}, 1440, 1080, "jpeg 1080 box"},
                     {{1599, 0}, 1599, 1199, "jpeg just below full"},
                     {{1, 1}, 1, 1, "jpeg 1x1"},
                     {{0, 0}, 1600, 1200, "jpeg full"}};
    for (const auto& c : jpegCases)
        CheckSize(jpg, c.box, c.w, c.h, 1600, 1200, c.label);
    if (auto image = TryDecode(jpg, {300, 300}, "jpeg 300 corners"))
        CheckCorners(*image, 20, 16, "jpeg 300");

    const std::string s6 = WriteWic("s6.jpg", ids::GUID_ContainerFormatJpeg, Q, 0.9f, 6);
    CheckSize(s6, {300, 300}, 225, 300, 1200, 1600, "jpeg orientation 6 box");
    auto image = TryDecode(s6, {300, 300}, "jpeg orientation 6 corners");
    if (!image) return;
    CheckCorners(*image, 20, 16, "jpeg orientation 6 scaled", CornerOrder[6]);
    SelfTest::Equal(6, image->Info().Orientation, "scaled orientation reported");
}

void DecodeTests::Orientations() {
    const Picture P = Pattern(64, 48, 16, true);
    for (int32_t o = 1; o <= 8; ++o) {
        const std::string n = std::to_string(o);
        const std::string jpg =
            WriteWic("o" + n + ".jpg", ids::GUID_ContainerFormatJpeg, P, 0.95f, o);
        if (auto image = TryDecode(jpg, {}, "jpeg orientation " + n)) {
            SelfTest::Equal(o, image->Info().Orientation, "jpeg orientation " + n + " reported");
            const int32_t ew = o < 5 ? 64 : 48, eh = o < 5 ? 48 : 64;
            SelfTest::Equal(SizeText(ew, eh), SizeText(image->Width(), image->Height()),
                            "jpeg orientation " + n + " size");
            SelfTest::Equal(SizeText(ew, eh), SizeText(image->SourceWidth(), image->SourceHeight()),
                            "jpeg orientation " + n + " source size");
            if (image->Width() == ew)
                CheckCorners(*image, 8, 12, "jpeg orientation " + n, CornerOrder[o]);
        }
        const std::string tif = WriteWic("o" + n + ".tif", ids::GUID_ContainerFormatTiff, P, 0, o);
        if (auto image = TryDecode(tif, {}, "tiff orientation " + n)) {
            SelfTest::Equal(o, image->Info().Orientation, "tiff orientation " + n + " reported");
            const Picture R = Reference(P, o);
            SelfTest::Check(image->Width() == R.Width &&
                                static_cast<int64_t>(image->Width()) * image->Height() ==
                                    static_cast<int64_t>(R.Width) * R.Height &&
                                image->Pixels() == R.Pixels,
                            "tiff orientation " + n + " every pixel");
        }
    }
}

}  // namespace lumora

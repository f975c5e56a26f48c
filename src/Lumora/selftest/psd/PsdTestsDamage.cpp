// Groups of the "psd" suite that go past the plain composite: the small preview Photoshop stores
// when a file is saved without a real composite, decoding straight into a box measured against
// the codec library's area-average resize, and damaged files of every kind.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <span>

#include "codec/NativeCore.h"
#include "codec/NativePsd.h"
#include "common/BoxFit.h"
#include "decode/ImageDecoder.h"
#include "selftest/SelfTest.h"
#include "selftest/psd/PsdTestHelpers.h"
#include "selftest/psd/PsdTests.h"

namespace lumora {

using psdtest::PsdFile;

namespace {

using P = std::array<int, 4>;

std::optional<std::string> DecodeFailure(const std::string& path) {
    return psdtest::Failure([&] { (void)ImageDecoder::Decode(path, {}); });
}

bool IsReddish(const P& px) {
    return px[0] > 200 && px[1] < 60 && px[2] < 60;
}

// The largest byte difference over ref; the picture must hold at least as many bytes.
int Worst(std::span<const uint8_t> ref, std::span<const uint8_t> got) {
    if (got.size() < ref.size()) throw std::out_of_range("decoded picture smaller than reference");
    int worst = 0;
    for (size_t i = 0; i < ref.size(); ++i)
        worst = std::max(worst, std::abs(ref[i] - got[i]));
    return worst;
}

int Pattern(int c, int x, int y) {
    return ((37 * x + 11 * y) ^ (91 * c + x * y)) & 0xFF;
}

// Colours stored over white, as Photoshop stores a composite with merged transparency.
int AlphaPattern(int c, int x, int y) {
    const int a = (13 * x + 7 * y) % 256;
    return c == 3 ? a : psdtest::Matte(Pattern(c, x, y), a);
}

// 100 x 100 tiles: green where the tile's column plus row is even, magenta where it is odd.
int Tiles(int c, int x, int y) {
    return ((x / 100 + y / 100 + c) % 2) * 255;
}

std::vector<uint8_t> Patch(std::vector<uint8_t> file, size_t offset,
                           const std::vector<uint8_t>& bytes) {
    if (offset + bytes.size() > file.size()) throw std::out_of_range("patch past the end");
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
    return file;
}

}  // namespace

// [SECTION] Stored previews

void PsdTests::Preview() {
    const std::vector<uint8_t> red = FlatJpeg(32, 16, {230, 20, 20, 255});
    const std::vector<uint8_t> blue = FlatJpeg(16, 16, {20, 20, 230, 255});

    {
        PsdFile f;
        f.Width = 640;
        f.Height = 320;
        f.Compression = 1;
        f.Pixel = [](int, int, int) { return 255; };
        f.Resources = {{1057, psdtest::VersionInfo(false)},
                       {1036, psdtest::Thumbnail(red, 32, 16)}};
        const DecodedImage img = ImageDecoder::Decode(psdtest::Write("no-composite.psd", f), {});
        SelfTest::Check(
            img.Width() == 32 && img.Height() == 16 && img.SourceWidth() == 32 && !img.IsReduced(),
            "without a real composite the 32 x 16 preview is shown, as all there is");
        const P mid = psdtest::Px(img, 16, 8);
        SelfTest::Check(
            IsReddish(mid),
            "and it is the stored picture, not the blank composite (got " + Text(mid) + ")");
        SelfTest::Equal(
            "Saved without Maximize compatibility: showing the small preview Photoshop stored.",
            img.Info().Note.value_or(""), "with a note for the user");
        SelfTest::Check(Contains(img.Info().Format, "small preview"), "and the info says so");
    }
    {
        // The old resource stores BGR: its bytes say blue first, the reader must show red.
        PsdFile f;
        f.Width = 64;
        f.Height = 64;
        f.Resources = {{1057, psdtest::VersionInfo(false)},
                       {1033, psdtest::Thumbnail(blue, 16, 16)}};
        const DecodedImage img = ImageDecoder::Decode(psdtest::Write("old-preview.psd", f), {});
        const P px = psdtest::Px(img, 8, 8);
        SelfTest::Check(px[0] > 200 && px[2] < 60,
                        "a BGR preview (resource 1033) has its red and blue swapped back (got " +
                            Text(px) + ")");
    }
    {
        PsdFile f;
        f.Width = 8;
        f.Height = 8;
        f.Resources = {{1057, psdtest::VersionInfo(false)}};
        const auto m = DecodeFailure(psdtest::Write("no-composite-no-preview.psd", f));
        SelfTest::Check(Contains(m, "Maximize compatibility"),
                        "no composite and no preview: a clear message (" + m.value_or("") + ")");
    }
    {
        PsdFile f;
        f.Width = 64;
        f.Height = 32;
        f.Pixel = [](int c, int, int) { return c == 1 ? 255 : 0; };
        f.Resources = {{1057, psdtest::VersionInfo(true)}, {1036, psdtest::Thumbnail(red, 32, 16)}};
        const std::vector<uint8_t> b = f.Build();
        const DecodedImage img = ImageDecoder::Decode(WriteBytes("real.psd", b), {});
        SelfTest::Check(img.Width() == 64 && psdtest::Px(img, 3, 3) == P{0, 255, 0, 255} &&
                            !img.Info().Note.has_value(),
                        "with a real composite the composite is shown");
        const DecodedImage p = NativePsd::Decode(b, {}, true);
        SelfTest::Check(p.Width() == 32 && psdtest::Px(p, 4, 4)[0] > 200,
                        "and the preview only when asked for");
        const PsdInfo i = NativePsd::Info(b);
        SelfTest::Check(
            i.HasPreview && i.PreviewWidth == 32 && i.PreviewHeight == 16 && i.HasRealMergedData,
            "the info reports the stored preview");
        // 6150 = layer and mask length (4) + compression (2) + 64 x 32 x 3 raw bytes: the cut
        // file ends right after its image resources.
        const std::vector<uint8_t> cut(b.begin(), b.end() - 6150);
        SelfTest::Check(NativePsd::Decode(cut, {}, true).Width() == 32,
                        "the preview of a file cut after its image resources still decodes");
    }
}

// [SECTION] Scaled decoding

void PsdTests::Scaled() {
    const struct { int32_t w, h, box; } sizes[] = {{64, 40, 16}, {100, 77, 33}, {30, 300, 50}};
    for (const auto& s : sizes) {
        PsdFile f;
        f.Width = s.w;
        f.Height = s.h;
        f.Pixel = Pattern;
        const std::string stem = "scale-" + std::to_string(s.w);
        const DecodedImage full = ImageDecoder::Decode(psdtest::Write(stem + ".psd", f), {});
        for (int c : {0, 1}) {
            f.Compression = c;
            const DecodedImage img = ImageDecoder::Decode(
                psdtest::Write(stem + "-" + std::to_string(c) + ".psd", f), {s.box, s.box});
            const FitSize fit = Fit(s.w, s.h, s.box, s.box);
            const bool ok = img.Width() == fit.Width && img.Height() == fit.Height &&
                            img.SourceWidth() == s.w && img.SourceHeight() == s.h &&
                            img.IsReduced();
            const int worst =
                ok ? Worst(NativePixels::Resize(full.Pixels(), s.w, s.h, fit.Width, fit.Height),
                           img.Pixels())
                   : 999;
            SelfTest::Check(
                ok && worst < 2,
                std::to_string(s.w) + " x " + std::to_string(s.h) + " into a " +
                    std::to_string(s.box) + " box (" + Label(c) + ") is decoded straight to " +
                    std::to_string(fit.Width) + " x " + std::to_string(fit.Height) +
                    " and matches an area-average resize (worst " + std::to_string(worst) + ")");
        }
    }

    {
        PsdFile f;
        f.Width = 48;
        f.Height = 36;
        f.Channels = 4;
        f.Pixel = AlphaPattern;
        f.LayerCount = -1;
        f.Compression = 1;
        const std::string path = psdtest::Write("scale-alpha.psd", f);
        const DecodedImage full = ImageDecoder::Decode(path, {});
        const DecodedImage small = ImageDecoder::Decode(path, {12, 12});
        const int worst = Worst(NativePixels::Resize(full.Pixels(), 48, 36, 12, 9), small.Pixels());
        SelfTest::Check(small.Width() == 12 && worst < 3,
                        "a scaled decode with transparency matches the alpha-weighted resize "
                        "(worst " +
                            std::to_string(worst) + ")");
    }

    {
        PsdFile f;
        f.Width = 3000;
        f.Height = 2000;
        f.Compression = 1;
        f.Pixel = Tiles;
        const std::string path = psdtest::Write("wide-rle.psd", f);
        const auto start = std::chrono::steady_clock::now();
        const DecodedImage img = ImageDecoder::Decode(path, {300, 300});
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        SelfTest::Check(img.Width() == 300 && img.Height() == 200 && img.SourceWidth() == 3000,
                        "a 3000 x 2000 RLE picture fits a 300 box");
        SelfTest::Line("info [psd] 3000 x 2000 RLE into a 300 box: " + std::to_string(ms) + " ms");
        const P px = psdtest::Px(img, 5, 5);
        SelfTest::Check(px == P{0, 255, 0, 255},
                        "and keeps its 100-pixel tiles (got " + Text(px) + ")");
    }
}

// [SECTION] Damaged files

void PsdTests::Corrupt() {
    PsdFile rleFile;
    rleFile.Width = 20;
    rleFile.Height = 12;
    rleFile.Channels = 4;
    rleFile.LayerCount = -1;
    rleFile.Compression = 1;
    rleFile.Pixel = [](int c, int x, int y) { return x * y + 50 * c; };
    rleFile.Resources = {{1057, psdtest::VersionInfo(true)}};
    PsdFile rawFile;
    rawFile.Width = 20;
    rawFile.Height = 12;
    rawFile.Depth = 16;
    rawFile.Pixel = [](int, int x, int y) { return 3000 * x + y; };
    PsdFile zipFile;
    zipFile.Width = 20;
    zipFile.Height = 12;
    zipFile.Depth = 32;
    zipFile.Compression = 3;
    zipFile.Pixel = [](int, int x, int) { return FloatBits(static_cast<float>(x) / 20.0f); };

    const std::vector<uint8_t> rle = rleFile.Build();
    const std::vector<uint8_t> raw = rawFile.Build();
    const std::vector<uint8_t> zip = zipFile.Build();
    const std::string damaged = "damaged.psd";

    // Every prefix, the empty file included, must fail with a proper message.
    const struct {
        const std::vector<uint8_t>* file;
        const char* label;
    } bases[] = {{&rle, "RLE"}, {&raw, "raw"}, {&zip, "ZIP"}};
    for (const auto& b : bases) {
        const size_t length = b.file->size();
        const size_t step = std::max<size_t>(length / 97, 1);
        int count = 0, errors = 0;
        for (size_t n = 0; n < length; n += step) {
            const std::string path = WriteBytes(
                damaged, std::vector<uint8_t>(b.file->begin(),
                                              b.file->begin() + static_cast<std::ptrdiff_t>(n)));
            const auto m = DecodeFailure(path);
            ++count;
            if (m && !m->starts_with("WRONG")) ++errors;
        }
        SelfTest::Check(errors == count, std::string("a ") + b.label +
                                             " file cut anywhere gives an error message (" +
                                             std::to_string(errors) + " of " +
                                             std::to_string(count) + ")");
    }

    // A fixed seed so every run damages the same bytes.
    std::mt19937 rng(1234);
    auto next = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
    int wrong = 0;
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> copy = *bases[i % 3].file;
        const size_t k = next(8) + 1;
        for (size_t j = 0; j < k; ++j) {
            const size_t at = next(copy.size());
            copy[at] = static_cast<uint8_t>(next(256));
        }
        const auto m = DecodeFailure(WriteBytes(damaged, copy));
        if (m && m->starts_with("WRONG")) ++wrong;
    }
    SelfTest::Check(wrong == 0,
                    "300 files with damaged bytes give a picture or an error message, "
                    "never something else (" +
                        std::to_string(wrong) + " wrong)");

    const struct {
        size_t offset;
        std::vector<uint8_t> bytes;
        const char* label;
        const char* expected;
    } patches[] = {
        {0, {'X', 'B', 'P', 'S'}, "a wrong signature", "8BPS"},
        {4, {0x00, 0x03}, "version 3", "version"},
        {12, {0x00, 0x00}, "no channels", "channels"},
        {18, {0x00, 0x00, 0x00, 0x00}, "width 0", "pixels"},
        {22, {0x00, 0x07}, "7 bits per channel", "bit"},
        {24, {0x00, 0x05}, "colour mode 5", "mode"},
    };
    for (const auto& p : patches) {
        const auto m = DecodeFailure(WriteBytes(damaged, Patch(rle, p.offset, p.bytes)));
        SelfTest::Check(ContainsNoCase(m, p.expected),
                        std::string(p.label) + " is refused with a message: " + m.value_or(""));
    }

    // Walk the section lengths to the compression field of the merged image data.
    const size_t l1 = psdtest::ReadBe32(rle, 26);
    const size_t l2 = psdtest::ReadBe32(rle, l1 + 30);
    const size_t l3 = psdtest::ReadBe32(rle, l1 + l2 + 34);
    const size_t p = l1 + l2 + l3 + 38;
    SelfTest::Check(p + 1 < rle.size() && rle[p] == 0 && rle[p + 1] == 1,
                    "the test finds the compression field");
    {
        // The first row's stored length becomes 32767, far past the end of the file.
        const auto m = DecodeFailure(WriteBytes(damaged, Patch(rle, p + 2, {0x7F, 0xFF})));
        SelfTest::Check(Contains(m, "incomplete"),
                        "RLE counts past the end of the file are refused: " + m.value_or(""));
    }
    {
        const auto m = DecodeFailure(WriteBytes(damaged, Patch(rle, p, {0x00, 0x09})));
        SelfTest::Check(Contains(m, "compression"),
                        "an unknown compression is refused: " + m.value_or(""));
    }
    {
        const std::string text = "this is not a Photoshop file at all, just text";
        const auto m =
            DecodeFailure(WriteBytes(damaged, std::vector<uint8_t>(text.begin(), text.end())));
        SelfTest::Check(Contains(m, "not a Photoshop file"),
                        "a text file named .psd is an error message: " + m.value_or(""));
    }
}

}  // namespace lumora

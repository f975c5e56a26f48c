// The last groups of the "psd" suite: where a Photoshop thumbnail comes from (the composite or
// the stored preview, and the library's reason), the memory limit that ZIP pictures meet in
// reduced decodes only, and the optional cross-check run over real files.
#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <typeinfo>

#include "codec/NativeCore.h"
#include "codec/NativePsd.h"
#include "common/Errors.h"
#include "common/FileRead.h"
#include "decode/ImageDecoder.h"
#include "export/PngWriter.h"
#include "selftest/SelfTest.h"
#include "selftest/psd/PsdTestHelpers.h"
#include "selftest/psd/PsdTests.h"

namespace lumora {

using psdtest::PsdFile;

namespace {

using P = std::array<int, 4>;

int Green(int c, int, int) {
    return c == 1 ? 255 : 0;
}

bool IsRed(const DecodedImage& img) {
    const P px = psdtest::Px(img, img.Width() / 2, img.Height() / 2);
    return px[0] > 200 && px[1] < 60;
}

// [SECTION] Cross-check helpers

std::string Trim(const std::string& s) {
    const char* space = " \t\r\n\v\f";
    const size_t a = s.find_first_not_of(space);
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(space) - a + 1);
}

std::vector<std::string> SplitPaths(const std::string& list) {
    std::vector<std::string> paths;
    size_t start = 0;
    while (start <= list.size()) {
        size_t bar = list.find('|', start);
        if (bar == std::string::npos) bar = list.size();
        std::string piece = Trim(list.substr(start, bar - start));
        if (!piece.empty()) paths.push_back(std::move(piece));
        start = bar + 1;
    }
    return paths;
}

std::string FileName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<uint8_t> ReadWhole(const std::string& path) {
    ReadOnlyFile file(path);
    std::vector<uint8_t> bytes(static_cast<size_t>(file.Length()));
    const int64_t got = ReadAt(file.Fd(), bytes.data(), file.Length(), 0);
    bytes.resize(static_cast<size_t>(got));
    return bytes;
}

// The class name of an error without its namespace, as the notes name it.
std::string TypeName(const std::exception& e) {
    if (const auto* le = dynamic_cast<const Error*>(&e)) return le->TypeName();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> d(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && d ? d.get() : typeid(e).name();
    const size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::vector<uint8_t> Fitted(const DecodedImage& img, int32_t w, int32_t h) {
    if (img.Width() == w && img.Height() == h) return img.Pixels().ToVector();
    return NativePixels::Resize(img.Pixels(), img.Width(), img.Height(), w, h);
}

void WritePng(const std::string& path, int32_t w, int32_t h, const std::vector<uint8_t>& rgba) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + path);
    PngWriter::Write(out, w, h, rgba, int64_t{w} * 4);
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// One file of the cross-check run: a note comparing the composite, flattened over white, with
// the preview Photoshop stored, and optionally both as PNG files for a look by eye.
void CrossCheckFile(const std::string& path, const std::string& name) {
    const std::vector<uint8_t> bytes = ReadWhole(path);
    const PsdInfo i = NativePsd::Info(bytes);
    const std::string desc =
        name + ": " + (i.IsPsb ? "PSB" : "PSD") + " " + std::to_string(i.Width) + "x" +
        std::to_string(i.Height) + " " + i.ModeName() + " " + std::to_string(i.BitsPerChannel) +
        "-bit, " + std::to_string(i.Channels) + " channels, compression " +
        std::to_string(i.Compression) + ", layers " + std::to_string(i.LayerCount) +
        (i.MergedAlpha ? " (merged alpha)" : "") + ", real composite " +
        (i.HasRealMergedData ? "True" : "False");
    if (!i.HasPreview) {
        SelfTest::Line("crosscheck " + desc + ": no stored preview");
        return;
    }
    const DecodedImage preview = NativePsd::Decode(bytes, {}, true);
    const auto start = std::chrono::steady_clock::now();
    const DecodedImage composite =
        NativePsd::Decode(bytes, {preview.Width(), preview.Height()}, false);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();

    const int32_t w = std::min(preview.Width(), composite.Width());
    const int32_t h = std::min(preview.Height(), composite.Height());
    const std::vector<uint8_t> p = Fitted(preview, w, h);
    const std::vector<uint8_t> c = Fitted(composite, w, h);
    double sum = 0;
    for (size_t at = 0; at + 3 < c.size() && at + 3 < p.size(); at += 4) {
        const double a = c[at + 3] / 255.0;
        for (size_t k = 0; k < 3; ++k)
            sum += std::abs(p[at + k] - (c[at + k] * a + (1 - a) * 255));
    }
    const double mean = sum / (static_cast<double>(w) * h * 3);

    const char* out = std::getenv("LUMORA_PSD_CROSSCHECK_OUT");
    if (out && *out) {
        std::filesystem::create_directories(out);
        WritePng(SelfTest::Join(out, name + ".preview.png"), w, h, p);
        WritePng(SelfTest::Join(out, name + ".composite.png"), w, h, c);
    }
    SelfTest::Line("crosscheck " + desc + ": composite " + std::to_string(composite.Width()) + "x" +
                   std::to_string(composite.Height()) + " in " + std::to_string(ms) +
                   " ms vs preview " + std::to_string(preview.Width()) + "x" +
                   std::to_string(preview.Height()) + ", mean abs diff " +
                   SelfTest::Fixed(mean, 2) + " (0-255)");
}

}  // namespace

// [SECTION] Thumbnails

void PsdTests::Thumbnails() {
    const std::vector<uint8_t> red = FlatJpeg(32, 16, {230, 20, 20, 255});
    auto stored = [&red] {
        return std::vector<std::pair<int, std::vector<uint8_t>>>{
            {1057, psdtest::VersionInfo(true)}, {1036, psdtest::Thumbnail(red, 32, 16)}};
    };
    PsdThumbnailReason reason = PsdThumbnailReason::Composite;
    auto thumb = [&reason](const std::vector<uint8_t>& bytes, bool partial) {
        return NativePsd::Thumbnail(bytes, 256, reason, partial);
    };

    PsdFile f;
    f.Width = 64;
    f.Height = 32;
    f.Compression = 1;
    f.Pixel = Green;
    f.Resources = stored();
    const std::vector<uint8_t> b = f.Build();
    {
        const DecodedImage t = thumb(b, false);
        SelfTest::Check(t.Width() == 64 && psdtest::Px(t, 3, 3) == P{0, 255, 0, 255} &&
                            reason == PsdThumbnailReason::Composite,
                        "thumbnail of an RLE PSD: the composite");
    }
    {
        f.Compression = 2;
        const DecodedImage t = thumb(f.Build(), false);
        SelfTest::Check(t.Width() == 32 && IsRed(t) && reason == PsdThumbnailReason::Zip,
                        "thumbnail of a ZIP PSD with a stored preview: the preview (ZIP is never "
                        "inflated for a thumbnail)");
    }
    {
        PsdFile z;
        z.Width = 64;
        z.Height = 32;
        z.Compression = 3;
        z.Pixel = Green;
        const DecodedImage img = ImageDecoder::Decode(psdtest::Write("zip-boxed.psd", z), {16, 16});
        SelfTest::Check(img.Width() == 16 && psdtest::Px(img, 2, 2) == P{0, 255, 0, 255},
                        "a small ZIP PSD still decodes into a box");
    }
    {
        const DecodedImage t = thumb(std::vector<uint8_t>(b.begin(), b.end() - 40), false);
        SelfTest::Check(
            t.Width() == 32 && IsRed(t) && reason == PsdThumbnailReason::CompositeFailed,
            "a composite that fails to decode falls back to the preview for the "
            "thumbnail");
    }
    {
        const DecodedImage t = thumb(b, true);
        SelfTest::Check(t.Width() == 32 && IsRed(t) && reason == PsdThumbnailReason::PartialRead,
                        "only the start of a huge file read: the preview");
    }
    {
        PsdFile g;
        g.Width = 30000;
        g.Height = 1;
        g.Mode = 1;
        g.Channels = 1;
        g.Compression = 1;
        g.Resources = stored();
        const DecodedImage t = thumb(WithHeight(g.Build(), 20000), false);
        SelfTest::Check(t.Width() == 32 && IsRed(t) && reason == PsdThumbnailReason::TooManyPixels,
                        "a 600-million-pixel PSD is thumbnailed from its preview because of its "
                        "size, without trying the composite (reason " +
                            ToString(reason) + ")");
    }

    // 300,000,000 pixels announced, one row's data present.
    PsdFile big;
    big.Width = 20000;
    big.Height = 1;
    big.Mode = 1;
    big.Channels = 1;
    big.Compression = 2;
    const std::vector<uint8_t> zipBytes = WithHeight(big.Build(), 15000);
    {
        const auto m = psdtest::Failure([&] {
            (void)ImageDecoder::Decode(WriteBytes("big-zip.psd", zipBytes), {1920, 1080});
        });
        SelfTest::Check(
            Contains(m, "too large to show reduced"),
            "an oversized ZIP composite is refused in a boxed decode: " + m.value_or(""));
    }

    // 12000 x 12000 x 2 = 288,000,000 bytes announced: fine at full size, where the picture
    // needs its memory anyway; a reduced decode must not inflate that much for a small result.
    PsdFile full;
    full.Width = 12000;
    full.Height = 1;
    full.Mode = 1;
    full.Channels = 1;
    full.Depth = 16;
    full.Compression = 2;
    const std::string fullPath = WriteBytes("full-zip.psd", WithHeight(full.Build(), 12000));
    for (const DecodeRequest request : {DecodeRequest{16384, 16384}, DecodeRequest{0, 0}}) {
        const auto m = psdtest::Failure([&] { (void)ImageDecoder::Decode(fullPath, request); });
        SelfTest::Check(Contains(m, "incomplete") && !Contains(m, "too large"),
                        "a 288 MB ZIP composite opened at full size (" +
                            std::to_string(request.MaxWidth) +
                            " box) is not held to the reduced-decode limit: " + m.value_or(""));
    }
    {
        const auto m = psdtest::Failure([&] {
            (void)ImageDecoder::Decode(fullPath, {11999, 11999});
        });
        SelfTest::Check(Contains(m, "too large to show reduced"),
                        "but reduced by one pixel it is: " + m.value_or(""));
    }
    {
        const auto m = psdtest::Failure([&] { (void)thumb(zipBytes, false); });
        SelfTest::Check(
            m && !m->starts_with("WRONG"),
            "and its thumbnail, with no preview stored, is an error: " + m.value_or(""));
    }
}

// [SECTION] Cross-check run

void PsdTests::CrossCheck() {
    const char* list = std::getenv("LUMORA_PSD_CROSSCHECK");
    if (!list || !*list) return;
    for (const std::string& path : SplitPaths(list)) {
        const std::string name = FileName(path);
        // One unreadable or undecodable file must not hide the notes of the others.
        try {
            CrossCheckFile(path, name);
        } catch (const std::exception& e) {
            SelfTest::Line("crosscheck " + name + ": " + TypeName(e) + ": " + e.what());
        }
    }
}

}  // namespace lumora

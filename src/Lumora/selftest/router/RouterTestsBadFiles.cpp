// The last groups of the "router" suite: files whose extension names another format, cut-off,
// empty, missing and garbage files, the decoder with the codec library switched off, and the
// timing notes. The timings are diagnostics for a reader of the report: medians of five runs
// after a warm-up, compared with no limit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "codec/NativeCore.h"
#include "codec/NativeJpeg.h"
#include "codec/NativeWebP.h"
#include "codec/TextureEncoder.h"
#include "common/Errors.h"
#include "common/PathText.h"
#include "export/PngWriter.h"
#include "export/WicEncoder.h"
#include "image/ImageDecodeException.h"
#include "selftest/SelfTest.h"
#include "selftest/router/RouterTests.h"

namespace lumora {

namespace {

namespace ids = imaging::ids;
namespace fs = std::filesystem;

// One decimal with a point, whatever the locale.
std::string D1(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", x);
    std::string s(buf);
    std::replace(s.begin(), s.end(), ',', '.');
    return s;
}

const char* ModeName(RouteMode m) {
    switch (m) {
        case RouteMode::Wic:
            return "Wic";
        case RouteMode::Native:
            return "Native";
        default:
            return "Auto";
    }
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool ContainsIgnoringCase(std::string text, std::string part) {
    return Contains(AsciiLower(std::move(text)), AsciiLower(std::move(part)));
}

// The message of the ImageDecodeException that action throws, or nullopt when it returns.
template <class F>
std::optional<std::string> DecodeMessage(F&& action) {
    try {
        action();
        return std::nullopt;
    } catch (const ImageDecodeException& e) {
        return std::string(e.what());
    }
}

}  // namespace

// [SECTION] Wrong extensions and bad files

void RouterTests::Throws(const std::function<void()>& action, const std::string& what,
                         const std::optional<std::string>& expect) {
    std::optional<std::string> msg;
    try {
        action();
    } catch (const ImageDecodeException& e) {
        msg = e.what();
    } catch (const std::exception& e) {
        std::string type = DescribeException(e);
        type = type.substr(0, type.find(": "));
        if (const size_t colons = type.rfind("::"); colons != std::string::npos)
            type = type.substr(colons + 2);
        msg = "WRONG EXCEPTION " + type;
    }
    const bool ok =
        msg && msg->rfind("WRONG", 0) != 0 && (!expect || ContainsIgnoringCase(*msg, *expect));
    SelfTest::Check(
        ok, "bad file '" + what + "' gives a friendly ImageDecodeException: " + msg.value_or(""));
}

void RouterTests::WrongExtensionsAndBadFiles() {
    {
        const std::string really = Path_("really.png");
        {
            std::ofstream out(really, std::ios::binary | std::ios::trunc);
            const std::vector<uint8_t> clear(256, 0);
            PngWriter::Write(out, 8, 8, clear, 32);
        }
        fs::copy_file(really, Path_("png-as.jpg"), fs::copy_options::overwrite_existing);
        SelfTest::Equal("PNG", Decode(Path_("png-as.jpg"), RouteMode::Auto, 0, 0).Info().Format,
                        "png named .jpg decodes as PNG");
    }
    {
        WriteFile(Path_("really.jpg"),
                  NativeJpeg::Encode(Photo(16, 16), 16, 16, 80, JpegSubsampling::S420, {}, {}));
        fs::copy_file(Path_("really.jpg"), Path_("jpg-as.png"),
                      fs::copy_options::overwrite_existing);
        SelfTest::Equal("JPEG", Decode(Path_("jpg-as.png"), RouteMode::Auto, 0, 0).Info().Format,
                        "jpeg named .png decodes as JPEG");
    }

    WriteFile(Path_("full.jpg"),
              NativeJpeg::Encode(Photo(256, 256), 256, 256, 85, JpegSubsampling::S420, {}, {}));
    WriteFile(Path_("full.png"),
              BuildPng(100, 80, 6, 8, RandomSamples(32000, 8, -1, 3), {}, {}, 0, {}, 0, {}));
    for (const auto& [file, label] :
         {std::pair{Path_("full.jpg"), "jpeg"}, std::pair{Path_("full.png"), "png"}}) {
        const std::vector<uint8_t> whole = ReadFile(file);
        const std::string cut =
            SelfTest::Join(SelfTest::Root(), "router-cut-" + fs::path(file).filename().string());
        WriteFile(cut, std::span<const uint8_t>(whole).first(whole.size() * 2 / 3));
        for (const RouteMode mode : {RouteMode::Auto, RouteMode::Native, RouteMode::Wic}) {
            const auto msg = DecodeMessage([&] { Decode(cut, mode, 0, 0); });
            SelfTest::Check(msg && Contains(*msg, "incomplete"),
                            std::string("truncated ") + label + " refused as incomplete (" +
                                ModeName(mode) + "): " + msg.value_or(""));
        }
    }

    std::vector<uint8_t> garbage(5000);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<uint8_t>((31 * i + 7) % 256);
    for (const std::string e : {".jpg", ".png", ".webp", ".dds", ".tga", ".hdr"}) {
        WriteFile(Path_("empty" + e), {});
        Throws([&] { Decode(Path_("empty" + e), RouteMode::Auto, 0, 0); }, "empty" + e, "empty");
        Throws([&] { Decode(Path_("missing" + e), RouteMode::Auto, 0, 0); }, "missing" + e,
               "not found");
        WriteFile(Path_("garbage" + e), garbage);
        Throws([&] { Decode(Path_("garbage" + e), RouteMode::Auto, 0, 0); }, "garbage" + e,
               std::nullopt);
    }
}

// [SECTION] Library switched off

void RouterTests::MissingDll() {
    const std::vector<uint8_t> P = Photo(64, 48);
    WriteFile(Path_("off.tga"), TextureEncoder::EncodeTga(P, 64, 48, false));
    WriteFile(Path_("off-bc1.dds"),
              TextureEncoder::EncodeDds(P, 64, 48, DdsFormat::BC1, false, 50));
    WriteFile(Path_("off-rgba.dds"),
              TextureEncoder::EncodeDds(P, 64, 48, DdsFormat::Rgba8, false, 50));
    WicEncoder::Write(Path_("off.jpg"), ids::GUID_ContainerFormatJpeg, 64, 48, P, 0.9f, 0, {});
    WicEncoder::Write(Path_("off.png"), ids::GUID_ContainerFormatPng, 64, 48, P, 0, 0, {});
    WriteFile(Path_("off.webp"), NativeWebP::Encode(P, 64, 48, 80, true));

    const std::string library = NativeCore::kFileName;
    {
        // Whatever leaves this block, the library is back for the suites that follow.
        struct SwitchBack {
            ~SwitchBack() { NativeCore::SwitchedOff = false; }
        } switchBack;
        NativeCore::SwitchedOff = true;

        SelfTest::Check(!NativeCore::IsAvailable() && NativeCore::LoadError().has_value(),
                        "test switch makes the native layer unavailable");
        auto msg = DecodeMessage([&] { ImageDecoder::Decode(Path_("off.tga"), {}); });
        SelfTest::Check(msg && Contains(*msg, library) && Contains(*msg, "TGA"),
                        "tga without lumora_core.so: friendly message (" + msg.value_or("") + ")");
        // The file does not exist: the missing library is reported before the missing file.
        msg = DecodeMessage([&] { ImageDecoder::Decode(Path_("off.hdr"), {}); });
        SelfTest::Check(msg && Contains(*msg, library),
                        "hdr without lumora_core.so: friendly message");
        SelfTest::Equal("JPEG", ImageDecoder::Decode(Path_("off.jpg"), {}).Info().Format,
                        "jpeg falls back to WIC without lumora_core.so");
        SelfTest::Equal("PNG", ImageDecoder::Decode(Path_("off.png"), {32, 32}).Info().Format,
                        "png falls back to WIC without lumora_core.so");
        try {
            SelfTest::Check(ImageDecoder::Decode(Path_("off.webp"), {}).Width() == 64,
                            "webp falls back to WIC without lumora_core.so");
        } catch (const ImageDecodeException& e) {
            SelfTest::Check(
                Contains(e.what(), "WebP"),
                "webp without lumora_core.so and without a WIC codec: message names WebP (" +
                    std::string(e.what()) + ")");
        }
        try {
            const DecodedImage d = ImageDecoder::Decode(Path_("off-bc1.dds"), {});
            SelfTest::Check(d.Width() == 64 && d.Height() == 48,
                            "bc1 dds falls back to WIC without lumora_core.so");
        } catch (const ImageDecodeException& e) {
            SelfTest::Line("router: WIC cannot read DDS here (" + std::string(e.what()) + ")");
        }
        try {
            ImageDecoder::Decode(Path_("off-rgba.dds"), {});
        } catch (const ImageDecodeException&) {
        }
    }
    SelfTest::Check(NativeCore::IsAvailable(), "native layer is back after the test switch");
    SelfTest::Equal(64, ImageDecoder::Decode(Path_("off.tga"), {}).Width(),
                    "tga decodes again with lumora_core.so");
}

// [SECTION] Timings

double RouterTests::Median(const std::function<void()>& action, int32_t runs) {
    action();  // warm-up, untimed
    std::vector<double> ms;
    for (int32_t i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        action();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[static_cast<size_t>(runs / 2)];
}

void RouterTests::Compare(const std::string& label, const std::string& path, int32_t maxWidth,
                          int32_t maxHeight, bool withRouter) {
    const double wic = Median([&] { Decode(path, RouteMode::Wic, maxWidth, maxHeight); }, 5);
    const double native = Median([&] { Decode(path, RouteMode::Native, maxWidth, maxHeight); }, 5);
    std::string routerText;
    if (withRouter) {
        const double router = Median([&] { ImageDecoder::Decode(path, {maxWidth, maxHeight}); }, 5);
        routerText = ", router " + SelfTest::Fixed(router, 1) + " ms";  // the user's locale
    }
    const std::string box = maxWidth != 0
                                ? std::to_string(maxWidth) + "x" + std::to_string(maxHeight)
                                : std::string("full");
    const double mb = static_cast<double>(fs::file_size(path)) / 1048576.0;
    SelfTest::Line("timing [router] " + label + " " + D1(mb) + " MB, " + box + ": WIC " + D1(wic) +
                   " ms, native " + D1(native) + " ms" + routerText);
}

void RouterTests::Timings() {
    const std::string big = Path_("24mp.jpg");
    WicEncoder::Write(big, ids::GUID_ContainerFormatJpeg, 6000, 4000, Photo(6000, 4000), 0.9f, 0,
                      {});
    Compare("jpeg 6000x4000", big, 1920, 1080, true);
    Compare("jpeg 6000x4000", big, 0, 0, true);

    {
        const std::vector<uint8_t> bytes = ReadFile(big);
        const double read = Median([&] { ReadFile(big); }, 5);
        const double mem = Median([&] { NativeJpeg::Decode(bytes, {1920, 1080}, true, true); }, 5);
        auto rawMs = [&](int32_t width, int32_t height) {
            return Median(
                [&] {
                    uint8_t* out = nullptr;
                    int32_t w = 0, h = 0;
                    const int32_t status = NativeCore::lm_jpeg_decode(bytes.data(), bytes.size(),
                                                                      width, height, &out, &w, &h);
                    NativeCore::lm_free(out);
                    NativeCore::Check(status, "raw");
                },
                5);
        };
        const double raw = rawMs(1920, 1080);
        const double a = rawMs(3000, 2000);
        const double b = rawMs(1500, 1000);
        SelfTest::Line(
            "timing [router] jpeg 6000x4000 raw lm_jpeg_decode: box 3000x2000 (DCT "
            "scale only, no resample) " +
            D1(a) + " ms, box 1500x1000 " + D1(b) + " ms");
        SelfTest::Line("timing [router] jpeg 6000x4000 breakdown: read file " + D1(read) +
                       " ms, lm_jpeg_decode alone " + D1(raw) +
                       " ms, NativeJpeg.Decode from memory " + D1(mem) + " ms");
    }

    const struct {
        const char* label;
        int32_t width, height;
        float quality;
    } jpegs[] = {{"jpeg 640x480", 640, 480, 0.8f},
                 {"jpeg 1280x960", 1280, 960, 0.7f},
                 {"jpeg 1600x1200", 1600, 1200, 0.6f},
                 {"jpeg 2000x1500", 2000, 1500, 0.8f},
                 {"jpeg 3000x2000", 3000, 2000, 0.8f}};
    for (const auto& j : jpegs) {
        const std::string path = Path_("t" + std::to_string(j.width) + ".jpg");
        WicEncoder::Write(path, ids::GUID_ContainerFormatJpeg, j.width, j.height,
                          Photo(j.width, j.height), j.quality, 0, {});
        Compare(j.label, path, 1920, 1080, false);
        Compare(j.label, path, 256, 256, false);
    }

    auto noisyPng = [&](const std::string& name, int32_t w, int32_t h) {
        const std::string path = Path_(name);
        WriteFile(path, BuildPng(w, h, 6, 8, {}, {}, {}, 0, {}, 0, NoisyGradient(w, h)));
        return path;
    };
    {
        const std::string path = noisyPng("noisy.png", 3000, 2000);
        const std::string label =
            "png " + std::to_string(3000) + "x" + std::to_string(2000) + " noisy";
        Compare(label, path, 1920, 1080, true);
        Compare(label, path, 0, 0, false);
    }
    Compare("png 512x512 noisy", noisyPng("small.png", 512, 512), 256, 256, false);
    Compare("png 48x48 icon", noisyPng("icon.png", 48, 48), 0, 0, false);

    {
        const std::string path = Path_("t.webp");
        WriteFile(path, NativeWebP::Encode(Photo(2000, 1500), 2000, 1500, 80, false));
        try {
            Compare("webp 2000x1500", path, 1920, 1080, false);
        } catch (const ImageDecodeException&) {
            SelfTest::Line("timing [router] webp: WIC has no WebP codec here");
        }
    }

    {
        const std::string path = Path_("t-bc7.dds");
        WriteFile(path, TextureEncoder::EncodeDds(Photo(2048, 2048), 2048, 2048, DdsFormat::BC7,
                                                  true, 20));
        const double mb = static_cast<double>(fs::file_size(path)) / 1048576.0;
        const double ms = Median([&] { ImageDecoder::Decode(path, {1920, 1080}); }, 5);
        SelfTest::Line("timing [router] dds 2048x2048 BC7 " + D1(mb) + " MB, 1920x1080: native " +
                       D1(ms) + " ms");
    }

    const char* bigPng = std::getenv("LUMORA_ROUTER_BIG");
    if (bigPng && std::string(bigPng) == "1")
        Compare("png 8000x6000 noisy", noisyPng("8000x6000.png", 8000, 6000), 1920, 1080, false);
}

}  // namespace lumora

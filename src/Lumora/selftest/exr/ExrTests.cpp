#include "selftest/exr/ExrTests.h"

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "codec/NativeCore.h"
#include "common/PathText.h"
#include "decode/ImageDecoder.h"
#include "selftest/SelfTest.h"

namespace lumora {

namespace {

void Le32(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

void PutLe64(std::vector<uint8_t>& out, size_t at, uint64_t v) {
    for (int k = 0; k < 8; ++k)
        out[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
}

std::vector<uint8_t> FloatLe(std::initializer_list<float> values) {
    std::vector<uint8_t> out;
    for (float f : values)
        Le32(out, std::bit_cast<uint32_t>(f));
    return out;
}

std::string WriteFile(const std::string& folder, const std::string& name,
                      const std::vector<uint8_t>& bytes) {
    const std::string path = SelfTest::Join(folder, name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

// The message of the ImageDecodeException the decode raised; a returned picture gives nothing,
// and any other exception leaves the suite.
std::optional<std::string> DecodeMessage(const std::string& path) {
    try {
        (void)ImageDecoder::Decode(path, {});
    } catch (const ImageDecodeException& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

}  // namespace

// [SECTION] File builder

uint16_t ExrTests::Half(float value) {
    const uint32_t f = std::bit_cast<uint32_t>(value);
    const uint16_t sign = static_cast<uint16_t>((f >> 16) & 0x8000);
    const int32_t exponent = static_cast<int32_t>((f >> 23) & 0xFF);
    uint32_t mantissa = f & 0x7FFFFF;
    if (exponent == 255)  // infinity stays infinity; NaN keeps a quiet-bit payload
        return static_cast<uint16_t>(sign | 0x7C00 | (mantissa ? 0x200 | (mantissa >> 13) : 0));
    const int32_t e = exponent - 127 + 15;
    if (e >= 31) return static_cast<uint16_t>(sign | 0x7C00);
    if (e <= 0) {
        // Below the smallest normal half: the implicit bit joins the mantissa, shifted down.
        if (e < -10) return sign;
        mantissa |= 0x800000;
        const uint32_t shift = static_cast<uint32_t>(14 - e);
        uint32_t h = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (h & 1))) ++h;
        return static_cast<uint16_t>(sign | h);
    }
    uint32_t h = (static_cast<uint32_t>(e) << 10) | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1FFF;
    // A carry out of the mantissa rounds up into the exponent, up to infinity: as it should.
    if (rest > 0x1000 || (rest == 0x1000 && (h & 1))) ++h;
    return static_cast<uint16_t>(sign | h);
}

std::vector<uint8_t> ExrTests::Box(int32_t xMin, int32_t yMin, int32_t xMax, int32_t yMax) {
    std::vector<uint8_t> out;
    for (int32_t v : {xMin, yMin, xMax, yMax})
        Le32(out, static_cast<uint32_t>(v));
    return out;
}

void ExrTests::Attribute(const std::string& name, const std::string& type,
                         const std::vector<uint8_t>& value, std::vector<uint8_t>& writer) {
    writer.insert(writer.end(), name.begin(), name.end());
    writer.push_back(0);
    writer.insert(writer.end(), type.begin(), type.end());
    writer.push_back(0);
    Le32(writer, static_cast<uint32_t>(value.size()));
    writer.insert(writer.end(), value.begin(), value.end());
}

std::vector<uint8_t> ExrTests::Build(int32_t width, int32_t height, const PixelFunction& pixel) {
    std::vector<uint8_t> out;
    Le32(out, 20000630);
    Le32(out, 2);

    // Channels sorted by name, as OpenEXR stores them: A, B, G, R (index into R, G, B, A).
    static constexpr std::pair<char, int> kChannels[] = {{'A', 3}, {'B', 2}, {'G', 1}, {'R', 0}};
    std::vector<uint8_t> chlist;
    for (const auto& [name, index] : kChannels) {
        (void)index;
        chlist.push_back(static_cast<uint8_t>(name));
        chlist.push_back(0);
        Le32(chlist, 1);                            // half
        chlist.insert(chlist.end(), {0, 0, 0, 0});  // linear flag, reserved
        Le32(chlist, 1);
        Le32(chlist, 1);
    }
    chlist.push_back(0);
    Attribute("channels", "chlist", chlist, out);
    Attribute("compression", "compression", {0}, out);
    Attribute("dataWindow", "box2i", Box(0, 0, width - 1, height - 1), out);
    Attribute("displayWindow", "box2i", Box(0, 0, width - 1, height - 1), out);
    Attribute("lineOrder", "lineOrder", {0}, out);
    Attribute("pixelAspectRatio", "float", FloatLe({1.0f}), out);
    Attribute("screenWindowCenter", "v2f", FloatLe({0.0f, 0.0f}), out);
    Attribute("screenWindowWidth", "float", FloatLe({1.0f}), out);
    out.push_back(0);

    const size_t table = out.size();
    out.resize(table + 8 * static_cast<size_t>(height), 0);
    for (int32_t y = 0; y < height; ++y) {
        PutLe64(out, table + 8 * static_cast<size_t>(y), out.size());
        Le32(out, static_cast<uint32_t>(y));
        Le32(out, static_cast<uint32_t>(width) * 8);
        std::vector<std::array<float, 4>> row;
        row.reserve(static_cast<size_t>(width));
        for (int32_t x = 0; x < width; ++x)
            row.push_back(pixel(x, y));
        for (const auto& [name, index] : kChannels) {
            (void)name;
            for (const auto& px : row) {
                const uint16_t h = Half(px[static_cast<size_t>(index)]);
                out.push_back(static_cast<uint8_t>(h & 0xFF));
                out.push_back(static_cast<uint8_t>(h >> 8));
            }
        }
    }
    return out;
}

// [SECTION] Checks

void ExrTests::Run() {
    const std::string lower = ExtensionOf("render.exr");
    const std::string upper = ExtensionOf("RENDER.EXR");
    const auto& known = ImageDecoder::Extensions();
    SelfTest::Check(lower.size() > 1 && upper.size() > 1 && known.count(AsciiLower(lower)) != 0 &&
                        known.count(AsciiLower(upper)) != 0,
                    "EXR is a supported extension");
    if (!NativeCore::IsAvailable()) {
        SelfTest::Check(true, "native library missing: EXR checks skipped");
        return;
    }
    const std::string folder = SelfTest::Join(SelfTest::Root(), "exr");
    std::filesystem::create_directories(folder);

    {
        const std::vector<uint8_t> gradient = Build(4, 3, [](int32_t x, int32_t) {
            return std::array<float, 4>{static_cast<float>(x) / 3.0f, 0.5f, 0.0f, 1.0f};
        });
        const DecodedImage image =
            ImageDecoder::Decode(WriteFile(folder, "gradient.exr", gradient), {});
        const auto& px = image.Pixels();
        SelfTest::Check(image.Width() == 4 && image.Height() == 3 && image.SourceWidth() == 4,
                        "an EXR decodes to the right size");
        SelfTest::Check(image.Info().Format == "EXR", "and says it is an EXR");
        // Pixel (3, 1) starts at byte 28 and stores R = 1.0.
        SelfTest::Check(px.at(28) == 255 && px.at(31) == 255,
                        "red 1.0 is white-hot red, alpha 255");
        SelfTest::Check(std::abs(px.at(29) - 188) <= 2 && px.at(30) == 0,
                        "linear 0.5 is shown as sRGB 188 (float data is encoded for the screen)");
        SelfTest::Check(px.at(16) == 0, "red 0 stays 0");
    }

    const std::vector<uint8_t> hot = Build(64, 32, [](int32_t, int32_t) {
        return std::array<float, 4>{4.0f, 0.0f, 0.0f, 1.0f};
    });
    {
        const DecodedImage image =
            ImageDecoder::Decode(WriteFile(folder, "hot.exr", hot), {16, 16});
        SelfTest::Check(image.Width() == 16 && image.Height() == 8 && image.SourceWidth() == 64 &&
                            image.Pixels().at(0) == 255,
                        "a big EXR is scaled to the box and values above 1 clip");
    }

    // Magic number, version field and the start of the "channels" attribute.
    const std::vector<uint8_t> broken(hot.begin(), hot.begin() + 40);
    SelfTest::Check(DecodeMessage(WriteFile(folder, "broken.exr", broken)).has_value(),
                    "a cut-off EXR is an error message, not a crash");
    const std::string text = "this is not an EXR file at all";
    SelfTest::Check(
        DecodeMessage(WriteFile(folder, "text.exr", std::vector<uint8_t>(text.begin(), text.end())))
            .has_value(),
        "and so is a text file with the extension");
}

}  // namespace lumora

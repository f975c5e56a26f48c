// Hand-built PNG files for the "router" suite: signature, chunks with their CRC-32, filtered
// scanlines of every colour type and depth, one zlib stream; the RGBA8 picture a correct
// decoder must deliver from the same samples; and the PngPixels group, which holds the engine's
// PNG path, the library's general decoder and a boxed router decode to that picture, then feeds
// the PNG path cut, damaged and oversized files.
//
// Index: [SECTION] Case table; [SECTION] Builder (CRC, chunks, scanlines, samples, expected
// pixels, the general decoder); [SECTION] PngPixels.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <random>
#include <stdexcept>

#include "codec/NativeCore.h"
#include "codec/NativePng.h"
#include "common/BoxFit.h"
#include "image/ImageDecodeException.h"
#include "selftest/SelfTest.h"
#include "selftest/router/RouterTests.h"

namespace lumora {

namespace {

const std::array<uint32_t, 256>& CrcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

void PutBe32(std::vector<uint8_t>& s, uint32_t v) {
    for (int i = 3; i >= 0; --i)
        s.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::span<const uint8_t> Ascii(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Decodes through the engine's PNG path from memory, no box; whether it returned.
bool Decodes(std::span<const uint8_t> bytes) {
    try {
        NativePng::Decode(bytes, {}, true, true);
        return true;
    } catch (const ImageDecodeException&) {
        return false;
    }
}

}  // namespace

// [SECTION] Case table

std::string RouterTests::PngCase::Text() const {
    return "PngCase { Name = " + Name + ", ColorType = " + std::to_string(ColorType) +
           ", BitDepth = " + std::to_string(BitDepth) + ", W = " + std::to_string(W) +
           ", H = " + std::to_string(H) + ", Trns = " + (Trns ? "True" : "False") +
           ", Split = " + std::to_string(Split) + " }";
}

const std::vector<RouterTests::PngCase>& RouterTests::PngCases() {
    static const std::vector<PngCase> cases = {
        {"rgba8", 6, 8, 67, 41, false, 0},    {"rgba8-split", 6, 8, 130, 33, false, 40},
        {"rgb8", 2, 8, 67, 41, false, 0},     {"rgb8-key", 2, 8, 53, 17, true, 0},
        {"gray8", 0, 8, 61, 23, false, 0},    {"gray8-key", 0, 8, 61, 23, true, 0},
        {"ga8", 4, 8, 59, 29, false, 0},      {"pal8", 3, 8, 71, 19, false, 0},
        {"pal8-trns", 3, 8, 71, 19, true, 0}, {"rgba16", 6, 16, 45, 27, false, 0},
        {"rgb16", 2, 16, 45, 27, false, 0},   {"rgb16-key", 2, 16, 45, 27, true, 0},
        {"gray16", 0, 16, 45, 27, false, 0},  {"ga16", 4, 16, 45, 27, false, 0},
        {"gray1", 0, 1, 37, 21, false, 0},    {"gray2", 0, 2, 37, 21, false, 0},
        {"gray4-key", 0, 4, 37, 21, true, 0}, {"pal4", 3, 4, 37, 21, true, 0},
        {"tiny1x1", 6, 8, 1, 1, false, 0},    {"tall", 2, 8, 3, 90, false, 0},
        {"wide", 6, 8, 400, 2, false, 0},
    };
    return cases;
}

// [SECTION] Builder

uint32_t RouterTests::Crc(std::span<const uint8_t> first, std::span<const uint8_t> second) {
    const auto& t = CrcTable();
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t v : first)
        c = t[(c ^ v) & 0xFF] ^ (c >> 8);
    for (uint8_t v : second)
        c = t[(c ^ v) & 0xFF] ^ (c >> 8);
    return ~c;
}

void RouterTests::Chunk(std::vector<uint8_t>& stream, const std::string& type,
                        std::span<const uint8_t> data) {
    PutBe32(stream, static_cast<uint32_t>(data.size()));
    stream.insert(stream.end(), type.begin(), type.end());
    stream.insert(stream.end(), data.begin(), data.end());
    PutBe32(stream, Crc(Ascii(type), data));
}

int32_t RouterTests::Channels(int32_t colourType) {
    switch (colourType) {
        case 0:
            return 1;
        case 2:
            return 3;
        case 3:
            return 1;
        case 4:
            return 2;
        default:
            return 4;
    }
}

std::vector<uint8_t> RouterTests::BuildPng(int32_t width, int32_t height, int32_t colourType,
                                           int32_t bitDepth, std::span<const int32_t> samples,
                                           std::span<const uint8_t> palette,
                                           std::span<const uint8_t> transparency,
                                           int32_t filterOffset, const ExtraChunks& extraChunks,
                                           int32_t idatSplit, std::span<const uint8_t> rawRows) {
    const int64_t ch = Channels(colourType);
    const size_t rowBytes = static_cast<size_t>((ch * bitDepth * width + 7) / 8);
    const size_t bpp = static_cast<size_t>(std::max<int64_t>(1, ch * bitDepth / 8));
    std::vector<uint8_t> previous(rowBytes, 0), current(rowBytes), filtered(rowBytes);
    std::vector<uint8_t> raw;
    raw.reserve((rowBytes + 1) * static_cast<size_t>(height));
    const size_t rowSamples = static_cast<size_t>(width * ch);
    for (int32_t y = 0; y < height; ++y) {
        std::fill(current.begin(), current.end(), 0);
        if (!rawRows.empty()) {
            std::copy_n(rawRows.begin() + static_cast<ptrdiff_t>(y * rowBytes), rowBytes,
                        current.begin());
        } else {
            for (size_t i = 0; i < rowSamples; ++i) {
                const int32_t s = samples[static_cast<size_t>(y) * rowSamples + i];
                if (bitDepth == 8) {
                    current[i] = static_cast<uint8_t>(s);
                } else if (bitDepth == 16) {
                    current[2 * i] = static_cast<uint8_t>((s >> 8) & 0xFF);
                    current[2 * i + 1] = static_cast<uint8_t>(s & 0xFF);
                } else {
                    const size_t p = i * static_cast<size_t>(bitDepth);
                    current[p / 8] |= static_cast<uint8_t>(
                        (s << (8 - bitDepth - static_cast<int>(p % 8))) & 0xFF);
                }
            }
        }
        const int f = (y + filterOffset) % 5;
        for (size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= bpp ? current[i - bpp] : 0;
            const int b = previous[i];
            const int c = i >= bpp ? previous[i - bpp] : 0;
            int predictor = 0;
            switch (f) {
                case 1:
                    predictor = a;
                    break;
                case 2:
                    predictor = b;
                    break;
                case 3:
                    predictor = (a + b) >> 1;
                    break;
                case 4: {
                    const int pa = std::abs(b - c), pb = std::abs(a - c),
                              pc = std::abs(a + b - 2 * c);
                    predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                default:
                    break;
            }
            filtered[i] = static_cast<uint8_t>(current[i] - predictor);
        }
        raw.push_back(static_cast<uint8_t>(f));
        raw.insert(raw.end(), filtered.begin(), filtered.end());
        std::swap(previous, current);
    }

    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 1) !=
        Z_OK)
        throw std::runtime_error("zlib could not compress the PNG fixture");
    packed.resize(packedSize);

    std::vector<uint8_t> png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    PutBe32(ihdr, static_cast<uint32_t>(width));
    PutBe32(ihdr, static_cast<uint32_t>(height));
    ihdr.insert(ihdr.end(),
                {static_cast<uint8_t>(bitDepth), static_cast<uint8_t>(colourType), 0, 0, 0});
    Chunk(png, "IHDR", ihdr);
    for (const auto& [type, data] : extraChunks)
        Chunk(png, type, data);
    if (!palette.empty()) Chunk(png, "PLTE", palette);
    if (!transparency.empty()) Chunk(png, "tRNS", transparency);
    if (idatSplit < 1) {
        Chunk(png, "IDAT", packed);
    } else {
        for (size_t at = 0; at < packed.size(); at += static_cast<size_t>(idatSplit))
            Chunk(png, "IDAT",
                  std::span<const uint8_t>(packed).subspan(
                      at, std::min(packed.size() - at, static_cast<size_t>(idatSplit))));
    }
    Chunk(png, "IEND", {});
    return png;
}

std::vector<int32_t> RouterTests::RandomSamples(int32_t count, int32_t bitDepth, int32_t max,
                                                uint32_t seed) {
    const int64_t m = max >= 0 ? max : (int64_t{1} << bitDepth) - 1;
    const int64_t mult = bitDepth == 16 && max < 0 ? 331 : bitDepth == 8 && max < 0 ? 5 : 1;
    std::vector<int32_t> out(static_cast<size_t>(count));
    uint32_t s = seed;
    for (int32_t i = 0; i < count; ++i) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        const int64_t v = ((int64_t{i} / 3) * 7 + s % 23) * mult % (m + 1) + ((s >> 9) & 3);
        out[static_cast<size_t>(i)] = static_cast<int32_t>(std::min(v, m));
    }
    return out;
}

std::vector<uint8_t> RouterTests::ExpectedRgba(int32_t width, int32_t height, int32_t colourType,
                                               int32_t bitDepth, std::span<const int32_t> samples,
                                               std::span<const uint8_t> palette,
                                               std::span<const uint8_t> transparency) {
    auto scale = [bitDepth](int64_t v) {
        if (bitDepth == 16) return static_cast<uint8_t>((v * 255 + 32895) >> 16);
        if (bitDepth == 8) return static_cast<uint8_t>(v);
        return static_cast<uint8_t>(v * 255 / ((1 << bitDepth) - 1));
    };
    auto be16 = [&](size_t at) { return transparency[at] * 256 + transparency[at + 1]; };
    const size_t ch = static_cast<size_t>(Channels(colourType));
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> out(n * 4);
    for (size_t k = 0; k < n; ++k) {
        const int32_t* s = &samples[k * ch];
        uint8_t* o = &out[k * 4];
        switch (colourType) {
            case 0:
                o[0] = o[1] = o[2] = scale(s[0]);
                o[3] = !transparency.empty() && be16(0) == s[0] ? 0 : 255;
                break;
            case 2:
                o[0] = scale(s[0]);
                o[1] = scale(s[1]);
                o[2] = scale(s[2]);
                o[3] =
                    !transparency.empty() && s[0] == be16(0) && s[1] == be16(2) && s[2] == be16(4)
                        ? 0
                        : 255;
                break;
            case 3:
                o[0] = palette[3 * static_cast<size_t>(s[0])];
                o[1] = palette[3 * static_cast<size_t>(s[0]) + 1];
                o[2] = palette[3 * static_cast<size_t>(s[0]) + 2];
                o[3] = !transparency.empty() && static_cast<size_t>(s[0]) < transparency.size()
                           ? transparency[static_cast<size_t>(s[0])]
                           : 255;
                break;
            case 4:
                o[0] = o[1] = o[2] = scale(s[0]);
                o[3] = scale(s[1]);
                break;
            default:
                o[0] = scale(s[0]);
                o[1] = scale(s[1]);
                o[2] = scale(s[2]);
                o[3] = scale(s[3]);
                break;
        }
    }
    return out;
}

int32_t RouterTests::MaxDiff(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    if (a.size() != b.size()) return 999;
    int32_t m = 0;
    for (size_t i = 0; i < a.size(); ++i)
        m = std::max(m, std::abs(int32_t{a[i]} - int32_t{b[i]}));
    return m;
}

std::vector<uint8_t> RouterTests::DecodeSpng(std::span<const uint8_t> png, int32_t& width,
                                             int32_t& height) {
    uint8_t* out = nullptr;
    int32_t w = 0, h = 0;
    // Flag 1: the library's general decoder alone, without its own fast path.
    const int32_t status = NativeCore::lm_png_decode_ex(png.empty() ? nullptr : png.data(),
                                                        png.size(), 0, 0, 1, &out, &w, &h);
    if (status < 0) NativeCore::lm_free(out);
    NativeCore::Check(status, "spng");
    width = w;
    height = h;
    return NativeCore::Take(out, static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
}

// [SECTION] PngPixels

void RouterTests::PngPixels() {
    int32_t failed = 0;
    for (const PngCase& c : PngCases()) {
        const int32_t ch = Channels(c.ColorType);
        std::vector<int32_t> samples;
        std::vector<uint8_t> palette, transparency;
        if (c.ColorType != 3) {
            samples = RandomSamples(c.W * c.H * ch, c.BitDepth, -1, 4242);
            auto be16 = [&](int32_t v) {
                transparency.push_back(static_cast<uint8_t>(v >> 8));
                transparency.push_back(static_cast<uint8_t>(v));
            };
            if (c.Trns && c.ColorType == 0) be16(samples[5]);
            if (c.Trns && c.ColorType == 2)
                for (int i = 15; i <= 17; ++i)
                    be16(samples[static_cast<size_t>(i)]);
        } else {
            const int32_t n = c.BitDepth == 8 ? 200 : 1 << c.BitDepth;
            for (int32_t k = 0; k < 3 * n; ++k)
                palette.push_back(static_cast<uint8_t>((37 * k + 11) % 256));
            samples = RandomSamples(c.W * c.H, c.BitDepth, n - 1, 99);
            if (c.Trns)
                for (int32_t k = 0; k < std::min(n, 9); ++k)
                    transparency.push_back(static_cast<uint8_t>(30 * k));
        }
        const std::vector<uint8_t> png = BuildPng(c.W, c.H, c.ColorType, c.BitDepth, samples,
                                                  palette, transparency, c.W % 5, {}, c.Split, {});
        const std::vector<uint8_t> expected =
            ExpectedRgba(c.W, c.H, c.ColorType, c.BitDepth, samples, palette, transparency);
        const std::string path = Path_(c.Name + ".png");
        WriteFile(path, png);

        const DecodedImage fast = NativePng::Decode(png, {}, true, true);
        const auto& fp = fast.Pixels();
        int32_t md = MaxDiff(fp, expected);
        if (!(fast.Width() == c.W && fast.Height() == c.H && md == 0)) {
            ++failed;
            size_t k = 0;
            while (k < expected.size() && fp.at(k) == expected[k])
                ++k;
            SelfTest::Line("FAIL png fast [" + c.Name + "] size " + std::to_string(fast.Width()) +
                           "x" + std::to_string(fast.Height()) + ", max diff " +
                           std::to_string(md) + ", first at byte " + std::to_string(k) + ": got " +
                           std::to_string(fp.at(k)) + ", expected " +
                           std::to_string(expected.at(k)) + " (sample " +
                           std::to_string(samples.at(std::min(k, samples.size() - 1))) + ")");
        }

        int32_t w = 0, h = 0;
        const std::vector<uint8_t> general = DecodeSpng(png, w, h);
        md = MaxDiff(general, expected);
        if (!(w == c.W && h == c.H && md <= (c.BitDepth == 16 ? 1 : 0))) {
            ++failed;
            SelfTest::Line("FAIL png libspng [" + c.Name + "] max diff " + std::to_string(md));
        }

        const DecodedImage b = Decode(path, RouteMode::Native, 20, 20);
        const FitSize fit = Fit(c.W, c.H, 20, 20);
        if (!(b.Width() == fit.Width && b.Height() == fit.Height && b.SourceWidth() == c.W &&
              b.SourceHeight() == c.H)) {
            ++failed;
            SelfTest::Line("FAIL png box [" + c.Name + "] " + std::to_string(b.Width()) + "x" +
                           std::to_string(b.Height()));
        }

        const bool alpha = c.ColorType == 4 || c.ColorType == 6 || c.Trns;
        if (fast.Info().HasAlpha != alpha) {
            ++failed;
            SelfTest::Line("FAIL png alpha flag [" + c.Name + "]");
        }
    }
    SelfTest::Check(failed == 0,
                    "png cases: native fast path, libspng and expected pixels agree (" +
                        std::to_string(PngCases().size()) + " cases, " + std::to_string(failed) +
                        " failed)");

    const std::vector<uint8_t> png =
        BuildPng(40, 30, 6, 8, RandomSamples(4800, 8, -1, 7), {}, {}, 0, {}, 0, {});
    const std::span<const uint8_t> all(png);

    bool allRefused = true;
    const size_t step = std::max<size_t>(1, png.size() / 60);
    for (size_t cut = 0; cut + 16 < png.size(); cut += step)
        if (Decodes(all.first(cut))) allRefused = false;
    SelfTest::Check(allRefused, "png truncations are all refused");

    std::mt19937 random(5);
    std::uniform_int_distribution<size_t> position(0, png.size() - 1);
    std::uniform_int_distribution<int> bit(0, 7);
    int32_t stillDecoded = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> copy = png;
        for (int flip = 0; flip < 3; ++flip) {
            const size_t pos = position(random);
            copy[pos] ^= static_cast<uint8_t>(1u << bit(random));
        }
        if (Decodes(copy)) ++stillDecoded;
    }
    SelfTest::Check(true, "png mutated files neither crash nor hang (" +
                              std::to_string(stillDecoded) + " of 300 still decoded)");

    std::vector<uint8_t> absurd = png;
    for (size_t at : {16, 20}) {
        absurd[at] = 0x7F;
        absurd[at + 1] = absurd[at + 2] = absurd[at + 3] = 0xFF;
    }
    SelfTest::Check(!Decodes(absurd), "png with absurd dimensions is refused");

    const std::vector<uint8_t> zeros(4194308, 0);
    const std::vector<uint8_t> wide = BuildPng(1048577, 1, 6, 8, {}, {}, {}, 0, {}, 0, zeros);
    SelfTest::Check(!Decodes(wide), "png wider than the limit is refused");
}

}  // namespace lumora

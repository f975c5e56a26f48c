// One file, every road: the same picture decoded through the codec library and through the
// imaging layer, at full size and fitted into a box, must come out with the same orientation,
// the same colours (within the stated tolerance) and the same profile text. The table varies
// the container, how the EXIF orientation is stored, and the embedded profile.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "codec/ContainerMeta.h"
#include "codec/NativeColor.h"
#include "codec/NativeCore.h"
#include "codec/NativeJpeg.h"
#include "codec/NativeWebP.h"
#include "decode/FormatRouter.h"
#include "decode/ImageDecoder.h"
#include "support/TempPath.h"

namespace fs = std::filesystem;
using namespace lumora;

namespace {

using Bytes = std::vector<uint8_t>;

// Colours may differ this much per channel between roads at the middle of a quadrant (JPEG
// decoders, scalers and colour transforms differ in rounding), far less than a turn, a missed
// or an extra profile conversion moves them.
constexpr int kTolerance = 10;

constexpr int kW = 64, kH = 48;
// Stored quadrants: top-left, top-right, bottom-left, bottom-right; saturated, so a profile
// conversion from a wide gamut moves them well past the tolerance.
constexpr uint8_t kQuad[4][3] = {{220, 30, 30}, {30, 200, 40}, {40, 40, 210}, {230, 220, 40}};

Bytes Picture() {
    Bytes px(static_cast<size_t>(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int q = (y >= kH / 2 ? 2 : 0) + (x >= kW / 2 ? 1 : 0);
            uint8_t* p = &px[(static_cast<size_t>(y) * kW + x) * 4];
            p[0] = kQuad[q][0];
            p[1] = kQuad[q][1];
            p[2] = kQuad[q][2];
            p[3] = 255;
        }
    return px;
}

void Be32(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes Deflate(const Bytes& raw) {
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    Bytes z(n);
    compress2(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 6);
    z.resize(n);
    return z;
}

// Little-endian TIFF data with one orientation entry of the given field type.
Bytes Exif(int orientation, uint16_t type) {
    Bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01};
    t.push_back(static_cast<uint8_t>(type));
    t.push_back(0);
    Le32(t, 1);
    Le32(t, static_cast<uint32_t>(orientation));  // BYTE and SHORT read the low bytes
    Le32(t, 0);
    return t;
}

Bytes Png(const Bytes& px, const Bytes* icc, const Bytes* exif) {
    Bytes f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto chunk = [&](const char* type, const Bytes& body) {
        Be32(f, static_cast<uint32_t>(body.size()));
        const size_t start = f.size();
        f.insert(f.end(), type, type + 4);
        f.insert(f.end(), body.begin(), body.end());
        Be32(f,
             static_cast<uint32_t>(crc32(0, f.data() + start, static_cast<uInt>(body.size() + 4))));
    };
    Bytes ihdr;
    Be32(ihdr, kW);
    Be32(ihdr, kH);
    for (int b : {8, 6, 0, 0, 0})
        ihdr.push_back(static_cast<uint8_t>(b));
    chunk("IHDR", ihdr);
    if (icc) {
        Bytes iccp = {'p', 0, 0};
        const Bytes z = Deflate(*icc);
        iccp.insert(iccp.end(), z.begin(), z.end());
        chunk("iCCP", iccp);
    }
    if (exif) chunk("eXIf", *exif);
    Bytes raw;
    for (int y = 0; y < kH; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), px.begin() + static_cast<std::ptrdiff_t>(y) * kW * 4,
                   px.begin() + static_cast<std::ptrdiff_t>(y + 1) * kW * 4);
    }
    chunk("IDAT", Deflate(raw));
    chunk("IEND", {});
    return f;
}

Bytes WebP(const Bytes& px, const Bytes* icc, const Bytes* exif) {
    const Bytes simple = NativeWebP::Encode(px, kW, kH, 100, true);
    Bytes body = {'W', 'E', 'B', 'P'};
    auto chunk = [&](const char* tag, const Bytes& payload) {
        body.insert(body.end(), tag, tag + 4);
        Le32(body, static_cast<uint32_t>(payload.size()));
        body.insert(body.end(), payload.begin(), payload.end());
        if (payload.size() & 1) body.push_back(0);
    };
    Bytes vp8x(10, 0);
    vp8x[0] = static_cast<uint8_t>((icc ? 0x20 : 0) | (exif ? 0x08 : 0) | 0x10);
    vp8x[4] = kW - 1;
    vp8x[7] = kH - 1;
    chunk("VP8X", vp8x);
    if (icc) chunk("ICCP", *icc);
    body.insert(body.end(), simple.begin() + 12, simple.end());
    if (exif) chunk("EXIF", *exif);
    Bytes f = {'R', 'I', 'F', 'F'};
    Le32(f, static_cast<uint32_t>(body.size()));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// A library-made profile whose description has `from` replaced by `to` (same length, ASCII),
// in the UTF-16 text the description tag holds.
Bytes Renamed(StandardProfile id, const std::string& from, const std::string& to) {
    Bytes p = NativeColor::CreateProfile(id);
    Bytes needle, repl;
    for (size_t i = 0; i < from.size(); ++i) {
        needle.insert(needle.end(), {0, static_cast<uint8_t>(from[i])});
        repl.insert(repl.end(), {0, static_cast<uint8_t>(to[i])});
    }
    const auto at = std::search(p.begin(), p.end(), needle.begin(), needle.end());
    if (at != p.end()) std::copy(repl.begin(), repl.end(), at);
    return p;
}

struct ModeScope {
    RouteMode old;
    explicit ModeScope(RouteMode m) : old(FormatRouter::Mode()) { FormatRouter::SetMode(m); }
    ~ModeScope() { FormatRouter::SetMode(old); }
};

// The colour at the middle of each shown quadrant.
std::vector<int> Quadrants(const DecodedImage& d) {
    std::vector<int> out;
    for (int q = 0; q < 4; ++q) {
        const int x = d.Width() * (q % 2 ? 3 : 1) / 4, y = d.Height() * (q / 2 ? 3 : 1) / 4;
        const uint8_t* p = &d.Pixels()[(static_cast<size_t>(y) * d.Width() + x) * 4];
        out.insert(out.end(), {p[0], p[1], p[2]});
    }
    return out;
}

}  // namespace

TEST(DecodeParity, SameFileSameResultOnEveryRoadAndSize) {
    const Bytes px = Picture();
    const Bytes srgb = NativeColor::CreateProfile(StandardProfile::Srgb);
    const Bytes upper = Renamed(StandardProfile::DisplayP3, "Lumora", "SRGB..");
    const Bytes lower = Renamed(StandardProfile::DisplayP3, "Lumora", "srgb..");
    const Bytes p3 = NativeColor::CreateProfile(StandardProfile::DisplayP3);
    const struct {
        const char* name;
        uint16_t type;  // field type of the orientation entry: 1 BYTE, 3 SHORT, 4 LONG, 2 ASCII
        const Bytes* icc;
        int orientation;      // expected
        const char* profile;  // expected description, or null
        bool converted;       // expected: the pixels went through the profile
    } cases[] = {
        {"SHORT, no profile", 3, nullptr, 6, nullptr, false},
        {"LONG, no profile", 4, nullptr, 6, nullptr, false},
        {"BYTE, no profile", 1, nullptr, 6, nullptr, false},
        {"ASCII is not an orientation", 2, nullptr, 1, nullptr, false},
        {"sRGB profile", 3, &srgb, 6, "sRGB IEC61966-2.1 (Lumora)", false},
        {"wide gamut named SRGB", 4, &upper, 6, "Display P3 (SRGB..)", false},
        {"wide gamut named srgb", 1, &lower, 6, "Display P3 (srgb..)", false},
        {"wide gamut", 3, &p3, 6, "Display P3 (Lumora)", true},
    };
    std::string tmpl = ::lumora::test::TempPath("lumora-parity-XXXXXX");
    const std::string dir = mkdtemp(tmpl.data());
    for (const auto& c : cases) {
        const Bytes exif = Exif(6, c.type);
        Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
        app1.insert(app1.end(), exif.begin(), exif.end());
        const std::vector<std::pair<std::string, Bytes>> files = {
            {"jpg", NativeJpeg::Encode(px, kW, kH, 95, JpegSubsampling::S444,
                                       c.icc ? *c.icc : Bytes{}, app1)},
            {"png", Png(px, c.icc, &exif)},
            {"webp", WebP(px, c.icc, &exif)},
        };
        for (const auto& [ext, bytes] : files) {
            const std::string path = dir + "/parity." + ext;
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            for (const DecodeRequest& box : {DecodeRequest{0, 0}, DecodeRequest{24, 24}}) {
                std::optional<std::vector<int>> first;
                for (RouteMode mode : {RouteMode::Native, RouteMode::Wic, RouteMode::Auto}) {
                    SCOPED_TRACE(std::string(c.name) + ", " + ext + ", box " +
                                 std::to_string(box.MaxWidth) + ", mode " +
                                 std::to_string(static_cast<int>(mode)));
                    ModeScope scope(mode);
                    const DecodedImage d = ImageDecoder::Decode(path, box);
                    EXPECT_EQ(c.orientation, d.Info().Orientation);
                    const bool turned = c.orientation >= 5;
                    EXPECT_EQ(turned ? kH : kW, d.SourceWidth());
                    EXPECT_EQ(turned ? kW : kH, d.SourceHeight());
                    EXPECT_EQ(c.profile ? std::optional<std::string>(c.profile) : std::nullopt,
                              d.Info().ColorProfile);
                    const std::vector<int> q = Quadrants(d);
                    // Shown top-left after a clockwise quarter turn is the stored bottom-left.
                    const int map6[4] = {2, 0, 3, 1}, map1[4] = {0, 1, 2, 3};
                    for (int k = 0; k < 4 && !c.converted; ++k)
                        for (int ch = 0; ch < 3; ++ch)
                            EXPECT_NEAR(kQuad[(turned ? map6 : map1)[k]][ch], q[k * 3 + ch],
                                        kTolerance)
                                << "quadrant " << k << " channel " << ch;
                    if (!first) {
                        first = q;
                        if (c.converted) {
                            // A wide-gamut picture shown as sRGB moves its saturated colours.
                            int moved = 0;
                            for (int k = 0; k < 4; ++k)
                                for (int ch = 0; ch < 3; ++ch)
                                    moved += std::abs(q[k * 3 + ch] -
                                                      kQuad[(turned ? map6 : map1)[k]][ch]);
                            EXPECT_GT(moved, 3 * kTolerance);
                        }
                        continue;
                    }
                    for (size_t i = 0; i < q.size(); ++i)
                        EXPECT_NEAR((*first)[i], q[i], kTolerance) << "value " << i;
                }
            }
        }
    }
    fs::remove_all(dir);
}

// The codec library's EXIF rule and the program's are separate copies of one rule: the same
// table must give the same answers through both.
TEST(DecodeParity, LibraryAndProgramReadOrientationAlike) {
    const Bytes px = Picture();
    for (uint16_t type : {1, 2, 3, 4, 5, 7}) {
        for (int value : {0, 1, 3, 5, 6, 8, 9, 256 + 6, 65536 + 6}) {
            const Bytes exif = Exif(value, type);
            Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
            app1.insert(app1.end(), exif.begin(), exif.end());
            const Bytes jpg = NativeJpeg::Encode(px, kW, kH, 80, JpegSubsampling::S420, {}, app1);
            const int32_t library = NativeJpeg::Info(jpg).Orientation;
            const Bytes png = Png(px, nullptr, &exif);
            EXPECT_EQ(library, ContainerMeta::PngOrientation(png))
                << "type " << type << " value " << value;
        }
    }
}

// Every orientation through both roads: the imaging road turns 24-bit pictures while it expands
// them, the library road after decoding; both must show the same upright picture.
TEST(DecodeParity, EveryOrientationTurnsAlikeOnBothRoads) {
    const Bytes px = Picture();
    std::string tmpl = ::lumora::test::TempPath("lumora-parity-XXXXXX");
    const std::string dir = mkdtemp(tmpl.data());
    const std::string path = dir + "/turned.jpg";
    // Stored quadrant shown at each upright quadrant, per orientation.
    const int shown[9][4] = {{},           {0, 1, 2, 3}, {1, 0, 3, 2}, {3, 2, 1, 0}, {2, 3, 0, 1},
                             {0, 2, 1, 3}, {2, 0, 3, 1}, {3, 1, 2, 0}, {1, 3, 0, 2}};
    for (int o = 1; o <= 8; ++o) {
        Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
        const Bytes exif = Exif(o, 3);
        app1.insert(app1.end(), exif.begin(), exif.end());
        const Bytes jpg = NativeJpeg::Encode(px, kW, kH, 95, JpegSubsampling::S444, {}, app1);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpg.data()),
                   static_cast<std::streamsize>(jpg.size()));
        for (RouteMode mode : {RouteMode::Native, RouteMode::Wic}) {
            SCOPED_TRACE("orientation " + std::to_string(o) + ", mode " +
                         std::to_string(static_cast<int>(mode)));
            ModeScope scope(mode);
            const DecodedImage d = ImageDecoder::Decode(path, {});
            EXPECT_EQ(o >= 5 ? kH : kW, d.Width());
            const std::vector<int> q = Quadrants(d);
            for (int k = 0; k < 4; ++k)
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_NEAR(kQuad[shown[o][k]][ch], q[k * 3 + ch], kTolerance)
                        << "quadrant " << k;
        }
    }
    fs::remove_all(dir);
}

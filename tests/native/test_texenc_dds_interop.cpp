// DDS files as other tools see them: every target of both writers, with and without mips, gets
// the legacy header wherever its format has one (ImageMagick 6 and many engines' importers
// refuse the DX10 extension) and the extension only for the rest; our reader gives the pixels
// back from either form; and Debian's ImageMagick reads the legacy BC1, BC3 and R8G8B8A8 files
// to the same pixels within the block format's error.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "lumora_core.h"
#include "support/TempPath.h"
#include "texenc/texenc_dds.h"
#include "texenc/texenc_mips.h"

using namespace lm::texenc;

namespace {

struct File {
    uint8_t* p = nullptr;
    size_t n = 0;
    ~File() { lm_free(p); }
    uint32_t u32(size_t at) const {
        return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 |
               uint32_t(p[at + 3]) << 24;
    }
};

constexpr uint32_t FourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// Smooth gradients with a little noise, so block encoders meet both flat and busy blocks.
std::vector<uint8_t> Picture(int w, int h) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 4);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 28) - 8;
            uint8_t* p = &v[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(std::clamp(x * 255 / (w - 1) + noise, 0, 255));
            p[1] = static_cast<uint8_t>(y * 255 / (h - 1));
            p[2] =
                static_cast<uint8_t>(std::clamp(255 - (x + y) * 255 / (w + h - 2) - noise, 0, 255));
            p[3] = static_cast<uint8_t>(255 - y * 127 / (h - 1));  // BC1 keeps it opaque
        }
    return v;
}

std::vector<float> FloatPicture(int w, int h) {
    std::vector<float> v(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = &v[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<float>(x) * 6.0f / static_cast<float>(w - 1);
            p[1] = 0.25f + static_cast<float>(y) / static_cast<float>(h - 1);
            p[2] = 0.5f;
            p[3] = 1.0f;
        }
    return v;
}

// Mean absolute difference over the channels in mask (bit 0 R ... bit 3 A).
double MeanDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int mask) {
    if (a.size() != b.size() || a.empty()) return 999;
    double sum = 0;
    long n = 0;
    for (size_t j = 0; j < a.size(); ++j) {
        if (!(mask & (1 << (j % 4)))) continue;
        sum += std::abs(a[j] - b[j]);
        ++n;
    }
    return sum / static_cast<double>(n);
}

struct Target {
    int32_t format;
    bool isFloat;
    uint32_t legacyFourCC;  // 0: masks (R8G8B8A8) or, with dx10 set, the DX10 extension
    bool dx10;
    double mean;  // the block format's error against the source (8-bit levels)
    int mask;
};

// Every target of lm_encode_dds and lm_encode_dds_f32.
const Target kTargets[] = {
    {28, false, 0, false, 0, 15},
    {29, false, 0, true, 0, 15},
    {71, false, FourCC("DXT1"), false, 6.0, 7},
    {72, false, 0, true, 6.0, 7},
    {77, false, FourCC("DXT5"), false, 6.0, 15},
    {78, false, 0, true, 6.0, 15},
    {80, false, FourCC("BC4U"), false, 3.0, 1},
    {83, false, FourCC("BC5U"), false, 3.0, 3},
    {98, false, 0, true, 3.0, 15},
    {99, false, 0, true, 3.0, 15},
    {2, true, 116, false, 0, 0},
    {10, true, 113, false, 0, 0},
    {95, true, 0, true, 0, 0},
    {96, true, 0, true, 0, 0},
};

constexpr int kW = 64, kH = 48;

int32_t Encode(const Target& t, bool mips, File* f) {
    if (t.isFloat) {
        const auto px = FloatPicture(kW, kH);
        return lm_encode_dds_f32(px.data(), kW, kH, t.format, mips, 50, &f->p, &f->n);
    }
    const auto px = Picture(kW, kH);
    return lm_encode_dds(px.data(), kW, kH, t.format, mips, 50, &f->p, &f->n);
}

// Debian's ImageMagick 6 by its own name: /usr/local/bin may hold a stand-in `convert`.
std::string ImageMagick() {
    for (const char* p : {"/usr/bin/convert-im6.q16", "/usr/bin/convert-im6", "/usr/bin/convert"})
        if (::access(p, X_OK) == 0) return p;
    return {};
}

// The first image of the file as 8-bit RGBA through ImageMagick; empty when it refuses it.
std::vector<uint8_t> ReadWithImageMagick(const std::string& tool, const std::string& path,
                                         std::string* errors) {
    const std::string err = path + ".err";
    const std::string cmd = tool + " '" + path + "[0]' -depth 8 rgba:- 2>'" + err + "'";
    std::vector<uint8_t> out;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        out.insert(out.end(), buf, buf + n);
    const int status = ::pclose(pipe);
    if (FILE* e = std::fopen(err.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, e))
            *errors += line;
        std::fclose(e);
    }
    std::remove(err.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.clear();
    return out;
}

}  // namespace

TEST(DdsInterop, HeaderFormAndReadBackForEveryTarget) {
    for (const auto& t : kTargets) {
        for (const bool mips : {false, true}) {
            SCOPED_TRACE(testing::Message() << "format " << t.format << (mips ? " with mips" : ""));
            File f;
            ASSERT_EQ(LM_OK, Encode(t, mips, &f));
            const uint32_t levels = mips ? static_cast<uint32_t>(full_mip_count(kW, kH)) : 1;
            const bool bc = is_block_compressed(t.format);

            // The header fields as the reference writer sets them.
            EXPECT_EQ(f.u32(0), FourCC("DDS "));
            EXPECT_EQ(f.u32(4), 124u);
            EXPECT_EQ(f.u32(8), 0x1007u | 0x20000u | (bc ? 0x80000u : 0x8u));
            EXPECT_EQ(f.u32(12), static_cast<uint32_t>(kH));
            EXPECT_EQ(f.u32(16), static_cast<uint32_t>(kW));
            EXPECT_EQ(f.u32(20),
                      bc ? level_bytes(t.format, kW, kH) : level_bytes(t.format, kW, kH) / kH);
            EXPECT_EQ(f.u32(24), 1u) << "depth";
            EXPECT_EQ(f.u32(28), levels);
            EXPECT_EQ(f.u32(76), 32u);
            EXPECT_EQ(f.u32(108), 0x1000u | (levels > 1 ? 0x400008u : 0u)) << "caps";
            EXPECT_EQ(f.u32(112), 0u) << "caps2";
            if (t.dx10) {
                ASSERT_EQ(dds_header_bytes(t.format), 148u);
                EXPECT_EQ(f.u32(80), 0x4u);
                EXPECT_EQ(f.u32(84), FourCC("DX10"));
                EXPECT_EQ(f.u32(128), static_cast<uint32_t>(t.format));
                EXPECT_EQ(f.u32(132), 3u) << "2-D";
                EXPECT_EQ(f.u32(136), 0u) << "misc flags";
                EXPECT_EQ(f.u32(140), 1u) << "array size";
                EXPECT_EQ(f.u32(144), 0u) << "misc flags 2";
            } else if (t.legacyFourCC) {
                ASSERT_EQ(dds_header_bytes(t.format), 128u);
                EXPECT_EQ(f.u32(80), 0x4u);
                EXPECT_EQ(f.u32(84), t.legacyFourCC);
                for (size_t at = 88; at < 108; at += 4)
                    EXPECT_EQ(f.u32(at), 0u) << at;
            } else {
                ASSERT_EQ(dds_header_bytes(t.format), 128u);
                EXPECT_EQ(f.u32(80), 0x41u) << "RGB with alpha";
                EXPECT_EQ(f.u32(84), 0u);
                EXPECT_EQ(f.u32(88), 32u);
                EXPECT_EQ(f.u32(92), 0x000000FFu);
                EXPECT_EQ(f.u32(96), 0x0000FF00u);
                EXPECT_EQ(f.u32(100), 0x00FF0000u);
                EXPECT_EQ(f.u32(104), 0xFF000000u);
            }
            uint64_t expectSize = dds_header_bytes(t.format);
            for (uint32_t l = 0; l < levels; ++l)
                expectSize += level_bytes(t.format, mip_side(kW, static_cast<int32_t>(l)),
                                          mip_side(kH, static_cast<int32_t>(l)));
            EXPECT_EQ(f.n, expectSize);

            // Our reader: the same format and level count, and the pixels of level 0.
            lm_tex* tex = nullptr;
            ASSERT_EQ(LM_OK, lm_tex_open(f.p, f.n, ".dds", &tex));
            lm_tex_info_t info{};
            EXPECT_EQ(LM_OK, lm_tex_info(tex, &info));
            EXPECT_EQ(info.dxgi_format, t.format);
            EXPECT_EQ(info.mip_levels, static_cast<int32_t>(levels));
            EXPECT_EQ(info.width, kW);
            EXPECT_EQ(info.height, kH);
            if (t.isFloat) {
                float* out = nullptr;
                int32_t w = 0, h = 0;
                ASSERT_EQ(LM_OK, lm_tex_get_rgbaf32(tex, 0, 0, &out, &w, &h));
                const auto px = FloatPicture(kW, kH);
                double worst = 0, mean = 0;
                int n = 0;
                for (size_t i = 0; i < px.size(); ++i) {
                    if (i % 4 == 3 && t.format >= 95) continue;  // BC6H stores no alpha
                    const double rel = std::fabs(out[i] - px[i]) / (std::fabs(px[i]) + 0.05);
                    worst = std::max(worst, rel);
                    mean += rel;
                    ++n;
                }
                lm_free(out);
                if (t.format == 2) {
                    EXPECT_EQ(worst, 0.0);
                } else if (t.format == 10) {
                    EXPECT_LE(worst, 1e-3) << "half floats";
                } else {
                    EXPECT_LE(mean / n, 0.05) << "BC6H";
                }
            } else {
                uint8_t* out = nullptr;
                int32_t w = 0, h = 0;
                ASSERT_EQ(LM_OK, lm_tex_get_rgba8(tex, 0, 0, &out, &w, &h));
                const std::vector<uint8_t> got(out, out + static_cast<size_t>(w) * h * 4);
                lm_free(out);
                EXPECT_LE(MeanDiff(Picture(kW, kH), got, t.mask), t.mean);
                if (t.mean == 0) {
                    EXPECT_EQ(got, Picture(kW, kH));
                }
            }
            // The last level is there and 1x1.
            if (mips) {
                uint8_t* out = nullptr;
                int32_t w = 0, h = 0;
                EXPECT_EQ(LM_OK,
                          lm_tex_get_rgba8(tex, static_cast<int32_t>(levels) - 1, 0, &out, &w, &h));
                EXPECT_EQ(w, 1);
                EXPECT_EQ(h, 1);
                lm_free(out);
            }
            lm_tex_close(tex);
        }
    }
}

TEST(DdsInterop, ImageMagickReadsTheLegacyFiles) {
    const std::string tool = ImageMagick();
    ASSERT_FALSE(tool.empty()) << "Debian's ImageMagick is missing: run tools/install-deps.sh";
    std::string dir = ::lumora::test::TempPath("lumora-dds-XXXXXX");
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const auto source = Picture(kW, kH);
    for (const auto& t : kTargets) {
        if (t.format != 28 && t.format != 71 && t.format != 77) continue;
        for (const bool mips : {false, true}) {
            SCOPED_TRACE(testing::Message() << "format " << t.format << (mips ? " with mips" : ""));
            File f;
            ASSERT_EQ(LM_OK, Encode(t, mips, &f));
            const std::string path = std::string(dir) + "/t" + std::to_string(t.format) + ".dds";
            FILE* out = std::fopen(path.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            ASSERT_EQ(std::fwrite(f.p, 1, f.n, out), f.n);
            std::fclose(out);
            std::string errors;
            auto got = ReadWithImageMagick(tool, path, &errors);
            std::remove(path.c_str());
            ASSERT_EQ(got.size(), source.size()) << "ImageMagick says: " << errors;
            if (t.format == 28) {
                // ImageMagick 6 ignores the channel masks of 32-bit files and always takes the
                // bytes as B, G, R, A; the masks we write (those of R8G8B8A8) are what the
                // format defines and what DirectX, GIMP and our reader follow. Its red and blue
                // are exchanged back here; alpha, size and every value must still agree.
                for (size_t i = 0; i < got.size(); i += 4)
                    std::swap(got[i], got[i + 2]);
            }
            EXPECT_LE(MeanDiff(source, got, t.mask), t.mean);
            if (t.mean == 0) {
                EXPECT_EQ(got, source);
            }
        }
    }
    ::rmdir(dir.c_str());
}

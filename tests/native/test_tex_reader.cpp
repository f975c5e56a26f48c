// The texture exports on hand-built DDS, TGA and Radiance files and on OpenEXR files written
// with the OpenEXR library: kind choice, limits before allocation, subresource selection, the
// conversion rules (grey, opaque, premultiplied, signed, integer, float, sRGB) and every BC
// format, with 1 thread against many. Index:
//   [SECTION] Opening: kind choice, arguments and limits
//   [SECTION] DDS layouts: cube, array, volume, mips
//   [SECTION] Conversion rules
//   [SECTION] TGA
//   [SECTION] Radiance HDR
//   [SECTION] OpenEXR
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <ImfChannelList.h>
#include <ImfEnvmapAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <ImfTiledRgbaFile.h>

#include "lumora_core.h"
#include "support/ScopedEnv.h"
#include "tex/tex_bc_decode.h"
#include "tex/tex_format.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}

struct DdsSpec {
    uint32_t width = 4, height = 4, depth = 1, mips = 1;
    bool dx10 = true;
    // DX10 header
    uint32_t format = 28, dimension = 3, misc = 0, arraySize = 1, misc2 = 0;
    // legacy pixel format
    uint32_t pfFlags = 0, fourCC = 0, bits = 0, r = 0, g = 0, b = 0, a = 0;
    uint32_t caps2 = 0;
    bool volumeFlag = false;
};

Bytes Dds(const DdsSpec& s, const Bytes& payload) {
    Bytes o;
    Put32(o, 0x20534444);
    Put32(o, 124);
    Put32(o, 0x100F | ((s.volumeFlag || s.depth > 1) ? 0x800000u : 0u));
    Put32(o, s.height);
    Put32(o, s.width);
    Put32(o, 0);
    Put32(o, s.depth);
    Put32(o, s.mips);
    for (int i = 0; i < 11; ++i)
        Put32(o, 0);
    Put32(o, 32);
    if (s.dx10) {
        Put32(o, 4);
        Put32(o, 0x30315844);
        for (int i = 0; i < 5; ++i)
            Put32(o, 0);
    } else {
        Put32(o, s.pfFlags);
        Put32(o, s.fourCC);
        Put32(o, s.bits);
        Put32(o, s.r);
        Put32(o, s.g);
        Put32(o, s.b);
        Put32(o, s.a);
    }
    Put32(o, 0x1000);
    Put32(o, s.caps2);
    for (int i = 0; i < 3; ++i)
        Put32(o, 0);
    if (s.dx10) {
        Put32(o, s.format);
        Put32(o, s.dimension);
        Put32(o, s.misc);
        Put32(o, s.arraySize);
        Put32(o, s.misc2);
    }
    Append(o, payload);
    return o;
}

Bytes Repeat(const Bytes& unit, size_t n) {
    Bytes o;
    for (size_t i = 0; i < n; ++i)
        Append(o, unit);
    return o;
}

struct Tex {
    lm_tex* h = nullptr;
    int32_t status = 0;
    Tex(const Bytes& b, const char* hint) { status = lm_tex_open(b.data(), b.size(), hint, &h); }
    explicit Tex(const std::string& path) { status = lm_tex_open_exr_file(path.c_str(), &h); }
    ~Tex() { lm_tex_close(h); }
    lm_tex_info_t Info() const {
        lm_tex_info_t i{};
        EXPECT_EQ(lm_tex_info(h, &i), LM_OK);
        return i;
    }
    Bytes Rgba8(int mip = 0, int item = 0, int32_t* st = nullptr) const {
        uint8_t* p = nullptr;
        int32_t w = 0, hh = 0;
        const int32_t s = lm_tex_get_rgba8(h, mip, item, &p, &w, &hh);
        if (st) *st = s;
        Bytes out;
        if (s == LM_OK) out.assign(p, p + static_cast<size_t>(w) * hh * 4);
        lm_free(p);
        return out;
    }
    std::vector<float> F32(int mip = 0, int item = 0, int32_t* st = nullptr) const {
        float* p = nullptr;
        int32_t w = 0, hh = 0;
        const int32_t s = lm_tex_get_rgbaf32(h, mip, item, &p, &w, &hh);
        if (st) *st = s;
        std::vector<float> out;
        if (s == LM_OK) out.assign(p, p + static_cast<size_t>(w) * hh * 4);
        lm_free(p);
        return out;
    }
};

Bytes Px(const Bytes& b, size_t i) {
    return Bytes(b.begin() + i * 4, b.begin() + i * 4 + 4);
}

std::string TempPath(const char* name) {
    return std::string(::testing::TempDir()) + "/lm_tex_" + std::to_string(::getpid()) + "_" + name;
}

}  // namespace

// [SECTION] Opening: kind choice, arguments and limits

TEST(TexOpen, KindComesFromHintThenContent) {
    const Bytes dds = Dds({}, Repeat({1, 2, 3, 4}, 16));
    for (const char* hint : {".DDS", ".dds", ".png", "", static_cast<const char*>(nullptr)}) {
        Tex t(dds, hint);
        ASSERT_EQ(t.status, LM_OK) << (hint ? hint : "null");
        EXPECT_EQ(t.Info().kind, 1);
    }
    const std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n";
    Bytes h(hdr.begin(), hdr.end());
    Append(h, {128, 64, 32, 129});
    Tex t(h, nullptr);
    ASSERT_EQ(t.status, LM_OK);
    EXPECT_EQ(t.Info().kind, 3);
    // Anything else is read as TGA; a DDS hint on TGA bytes makes it a (bad) DDS.
    Bytes tga(18, 0);
    tga[2] = 3;
    tga[12] = 1;
    tga[14] = 1;
    tga[16] = 8;
    tga.push_back(77);
    EXPECT_EQ(Tex(tga, nullptr).Info().kind, 2);
    EXPECT_EQ(Tex(tga, ".dds").status, LM_ERR_CORRUPT);
}

TEST(TexOpen, ArgumentsAndClose) {
    lm_tex* h = reinterpret_cast<lm_tex*>(1);
    const uint8_t b[4] = {};
    EXPECT_EQ(lm_tex_open(nullptr, 4, nullptr, &h), LM_ERR_ARGUMENT);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(lm_tex_open(b, 0, nullptr, &h), LM_ERR_ARGUMENT);
    EXPECT_EQ(lm_tex_open(b, 4, nullptr, nullptr), LM_ERR_ARGUMENT);
    EXPECT_EQ(lm_tex_open_exr_file(nullptr, &h), LM_ERR_ARGUMENT);
    lm_tex_info_t info;
    EXPECT_EQ(lm_tex_info(nullptr, &info), LM_ERR_ARGUMENT);
    uint8_t* px = reinterpret_cast<uint8_t*>(1);
    int32_t w = 5, hh = 5;
    EXPECT_EQ(lm_tex_get_rgba8(nullptr, 0, 0, &px, &w, &hh), LM_ERR_ARGUMENT);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w, 0);
    lm_tex_close(nullptr);
}

TEST(TexOpen, HeadersBeyondTheLimitsAreRefusedBeforeDecoding) {
    struct Case {
        const char* what;
        DdsSpec spec;
        size_t payload;
        int32_t status;
    };
    DdsSpec huge;
    huge.width = huge.height = 65535;
    DdsSpec big;
    big.width = big.height = 16384;
    DdsSpec mips33;
    mips33.mips = 33;
    DdsSpec mips4;  // a 4x4 texture has 3 levels
    mips4.mips = 4;
    DdsSpec noItems;
    noItems.arraySize = 0;
    DdsSpec tooManyItems;
    tooManyItems.arraySize = 16385;
    DdsSpec gigabyte;  // 16384 x 16384 x 4 x 5 items passes 2^30
    gigabyte.width = gigabyte.height = 16384;
    gigabyte.arraySize = 5;
    DdsSpec palette;
    palette.format = 113;  // P8
    DdsSpec volumeArray;
    volumeArray.dimension = 4;
    volumeArray.depth = 2;
    volumeArray.arraySize = 2;
    DdsSpec badDimension;
    badDimension.dimension = 7;
    const Case cases[] = {
        {"65535 x 65535", huge, 0, LM_ERR_TOO_LARGE},
        {"16384^2 without pixels", big, 64, LM_ERR_CORRUPT},
        {"33 mips", mips33, 64, LM_ERR_TOO_LARGE},
        {"mips beyond the chain", mips4, 128, LM_ERR_CORRUPT},
        {"array size 0", noItems, 64, LM_ERR_CORRUPT},
        {"array size 16385", tooManyItems, 64, LM_ERR_TOO_LARGE},
        {"over 2^30 bytes", gigabyte, 64, LM_ERR_TOO_LARGE},
        {"palette format", palette, 64, LM_ERR_UNSUPPORTED},
        {"volume array", volumeArray, 128, LM_ERR_UNSUPPORTED},
        {"unknown dimension", badDimension, 64, LM_ERR_CORRUPT},
        {"one byte short", DdsSpec{}, 63, LM_ERR_CORRUPT},
    };
    for (const Case& c : cases) {
        const Bytes b = Dds(c.spec, Bytes(c.payload, 0));
        EXPECT_EQ(Tex(b, ".dds").status, c.status) << c.what;
    }
    // A run-length TGA claiming 16000 x 16000 in 82 bytes.
    Bytes tga(82, 0);
    tga[2] = 10;
    Put16(tga, 0);
    tga[12] = 16000 & 255;
    tga[13] = 16000 >> 8;
    tga[14] = 16000 & 255;
    tga[15] = 16000 >> 8;
    tga[16] = 32;
    tga.resize(82);
    EXPECT_EQ(Tex(tga, ".tga").status, LM_ERR_CORRUPT);
    // Truncated headers.
    const Bytes full = Dds({}, Bytes(64, 0));
    for (size_t n : {size_t{3}, size_t{4}, size_t{100}, size_t{128}, size_t{147}})
        EXPECT_EQ(Tex(Bytes(full.begin(), full.begin() + n), ".dds").status, LM_ERR_CORRUPT) << n;
}

// [SECTION] DDS layouts: cube, array, volume, mips

TEST(TexDds, LegacyCubeFacesAreItems) {
    DdsSpec s;
    s.dx10 = false;
    s.pfFlags = 0x41;
    s.bits = 32;
    s.r = 0xFF;
    s.g = 0xFF00;
    s.b = 0xFF0000;
    s.a = 0xFF000000;
    s.caps2 = 0xFE00;
    Bytes payload;
    for (int f = 0; f < 6; ++f)
        Append(payload, Repeat({static_cast<uint8_t>(f * 40), 7, 9, 255}, 16));
    Tex t(Dds(s, payload), ".dds");
    ASSERT_EQ(t.status, LM_OK);
    const auto info = t.Info();
    EXPECT_EQ(info.is_cubemap, 1);
    EXPECT_EQ(info.array_size, 6);
    for (int f = 0; f < 6; ++f)
        EXPECT_EQ(t.Rgba8(0, f)[0], f * 40);
    int32_t st;
    t.Rgba8(0, 6, &st);
    EXPECT_EQ(st, LM_ERR_RANGE);
    // Missing faces cannot form a cube.
    s.caps2 = 0x200 | 0x400;
    EXPECT_EQ(Tex(Dds(s, payload), ".dds").status, LM_ERR_UNSUPPORTED);
}

TEST(TexDds, ArraysVolumesAndMipsSelectTheirSubresource) {
    // DX10 cube array: 2 cubes = 12 items.
    DdsSpec cubes;
    cubes.width = cubes.height = 1;
    cubes.misc = 4;
    cubes.arraySize = 2;
    Bytes payload;
    for (int i = 0; i < 12; ++i)
        Append(payload, {static_cast<uint8_t>(i), 0, 0, 255});
    Tex c(Dds(cubes, payload), ".dds");
    ASSERT_EQ(c.status, LM_OK);
    EXPECT_EQ(c.Info().array_size, 12);
    EXPECT_EQ(c.Rgba8(0, 11)[0], 11);

    // Volume 4x4x3 with 2 mips: mip 0 has slices 0..2, mip 1 (2x2x1) only slice 0.
    DdsSpec vol;
    vol.dimension = 4;
    vol.depth = 3;
    vol.mips = 2;
    payload.clear();
    for (int z = 0; z < 3; ++z)
        Append(payload, Repeat({static_cast<uint8_t>(10 + z), 0, 0, 255}, 16));
    Append(payload, Repeat({99, 0, 0, 255}, 4));
    Tex v(Dds(vol, payload), ".dds");
    ASSERT_EQ(v.status, LM_OK);
    const auto info = v.Info();
    EXPECT_EQ(info.is_volume, 1);
    EXPECT_EQ(info.depth, 3);
    EXPECT_EQ(v.Rgba8(0, 2)[0], 12);
    EXPECT_EQ(v.Rgba8(1, 0)[0], 99);
    EXPECT_EQ(v.Rgba8(1, 0).size(), 16u);
    int32_t st;
    v.Rgba8(1, 1, &st);
    EXPECT_EQ(st, LM_ERR_RANGE);
    v.Rgba8(2, 0, &st);
    EXPECT_EQ(st, LM_ERR_RANGE);
    v.Rgba8(0, -1, &st);
    EXPECT_EQ(st, LM_ERR_RANGE);
    v.F32(-1, 0, &st);
    EXPECT_EQ(st, LM_ERR_RANGE);

    // 2-D array with mips: items outer, mips inner.
    DdsSpec arr;
    arr.width = arr.height = 2;
    arr.mips = 2;
    arr.arraySize = 2;
    payload.clear();
    for (int i = 0; i < 2; ++i) {
        Append(payload, Repeat({static_cast<uint8_t>(i * 100), 0, 0, 255}, 4));
        Append(payload, {static_cast<uint8_t>(i * 100 + 50), 0, 0, 255});
    }
    Tex a(Dds(arr, payload), ".dds");
    ASSERT_EQ(a.status, LM_OK);
    EXPECT_EQ(a.Rgba8(1, 1)[0], 150);
    EXPECT_EQ(a.Rgba8(0, 1)[0], 100);
}

// [SECTION] Conversion rules

TEST(TexConvert, RulesOfTheSpecialFormats) {
    struct Case {
        const char* what;
        uint32_t format, misc2;
        Bytes pixel;           // one stored pixel (the texture is 1 x 1)
        Bytes rgba8;           // expected RGBA8
        std::vector<float> f;  // expected RGBA32F (empty: not checked)
    };
    auto half = [](float v) {
        // Exact for the values used here.
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        const uint32_t sign = (bits >> 16) & 0x8000;
        const int exp = static_cast<int>((bits >> 23) & 255) - 127 + 15;
        const uint32_t h = v == 0 ? sign : sign | (exp << 10) | ((bits >> 13) & 0x3FF);
        return Bytes{static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8)};
    };
    auto floats = [](std::vector<float> v) {
        Bytes b(v.size() * 4);
        std::memcpy(b.data(), v.data(), b.size());
        return b;
    };
    Bytes h4;
    for (float v : {0.5f, 2.0f, -1.0f, 0.25f})
        Append(h4, half(v));
    const Case cases[] = {
        {"premultiplied is divided out",
         28,
         2,
         {64, 32, 0, 128},
         {128, 64, 0, 128},
         {0.5f, 0.25f, 0, 128 / 255.0f}},
        {"premultiplied zero alpha", 28, 2, {64, 32, 9, 0}, {0, 0, 0, 0}, {}},
        {"opaque mode forces alpha", 28, 3, {1, 2, 3, 4}, {1, 2, 3, 255}, {}},
        {"R8 reads grey and opaque",
         61,
         0,
         {77},
         {77, 77, 77, 255},
         {77 / 255.0f, 77 / 255.0f, 77 / 255.0f, 1}},
        {"snorm maps -1..1 onto 0..255",
         31,
         0,
         {0x81, 0, 0x7F, 0x80},
         {0, 128, 255, 0},
         {-1, 0, 1, -1}},
        {"float is sRGB encoded",
         2,
         0,
         floats({0.5f, 2.0f, 0.0f, 1.0f}),
         {188, 255, 0, 255},
         {0.5f, 2.0f, 0.0f, 1.0f}},
        {"half float", 10, 0, h4, {188, 255, 0, 64}, {0.5f, 2.0f, -1.0f, 0.25f}},
        {"BGRA swaps", 87, 0, {1, 2, 3, 4}, {3, 2, 1, 4}, {}},
        {"BGRX is opaque", 88, 0, {1, 2, 3, 4}, {3, 2, 1, 255}, {}},
        {"565", 85, 0, {0x1F, 0xF8}, {255, 0, 255, 255}, {}},
        {"5551", 86, 0, {0xE0, 0x03}, {0, 255, 0, 0}, {}},
        {"4444", 115, 0, {0x0F, 0xF0}, {0, 0, 255, 255}, {}},
        {"R10G10B10A2", 24, 0, {0xFF, 0x03, 0, 0xC0}, {255, 0, 0, 255}, {1, 0, 0, 1}},
        {"R16G16B16A16 unorm",
         11,
         0,
         {0xFF, 0xFF, 0, 0x80, 0, 0, 0xFF, 0xFF},
         {255, 128, 0, 255},
         {}},
        {"uint is scaled", 50, 0, {255, 51}, {255, 51, 0, 255}, {1.0f, 0.2f, 0, 1}},
        {"sint is scaled and signed", 64, 0, {0x81}, {0, 0, 0, 255}, {-1, -1, -1, 1}},
        {"R9G9B9E5", 67, 0, {0x00, 0x01, 0x00, 0x80}, {255, 0, 0, 255}, {1.0f, 0, 0, 1}},
        {"R11G11B10", 26, 0, {0xC0, 0x03, 0, 0}, {255, 0, 0, 255}, {1.0f, 0, 0, 1}},
        {"typeless becomes unorm", 27, 0, {9, 8, 7, 6}, {9, 8, 7, 6}, {}},
        {"typeless R32 becomes float",
         39,
         0,
         floats({0.5f}),
         {188, 188, 188, 255},
         {0.5f, 0.5f, 0.5f, 1}},
        {"sRGB bytes are shown as stored", 29, 0, {10, 20, 30, 40}, {10, 20, 30, 40}, {}},
        {"A8 is alpha only", 65, 0, {200}, {0, 0, 0, 200}, {}},
    };
    for (const Case& c : cases) {
        DdsSpec s;
        s.width = s.height = 1;
        s.format = c.format;
        s.misc2 = c.misc2;
        Tex t(Dds(s, c.pixel), ".dds");
        ASSERT_EQ(t.status, LM_OK) << c.what;
        EXPECT_EQ(t.Rgba8(), c.rgba8) << c.what;
        if (!c.f.empty()) {
            const auto f = t.F32();
            ASSERT_EQ(f.size(), 4u) << c.what;
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(f[k], c.f[k], 1e-5) << c.what << " channel " << k;
        }
    }
}

TEST(TexConvert, PackedLayoutsKeepTheirPixelGroups) {
    // R8G8_B8G8: two pixels share red and blue (R G0 B G1); 5 pixels need 3 groups.
    DdsSpec s;
    s.width = 5;
    s.height = 1;
    s.format = 68;
    Tex rg(Dds(s, {10, 1, 20, 2, 30, 3, 40, 4, 50, 5, 60, 6}), ".dds");
    ASSERT_EQ(rg.status, LM_OK);
    const Bytes expect = {10, 1,   20, 255, 10, 2,   20, 255, 30, 3,
                          40, 255, 30, 4,   40, 255, 50, 5,   60, 255};
    EXPECT_EQ(rg.Rgba8(), expect);
    const auto f = rg.F32();
    ASSERT_EQ(f.size(), 20u);
    EXPECT_FLOAT_EQ(f[13], 4 / 255.0f);
    // R1: eight pixels a byte, leftmost in the top bit; 10 pixels need 2 bytes.
    s.format = 66;
    s.width = 10;
    Tex bits(Dds(s, {0xA0, 0x40}), ".dds");
    ASSERT_EQ(bits.status, LM_OK);
    const Bytes b = bits.Rgba8();
    ASSERT_EQ(b.size(), 40u);
    const uint8_t on[10] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(b[x * 4], on[x] ? 255 : 0) << x;
    EXPECT_EQ(b[9 * 4 + 1], 255);  // grey
}

TEST(TexConvert, InfoRecordDescribesTheStoredFormat) {
    DdsSpec s;
    s.format = 99;  // BC7_UNORM_SRGB
    Bytes block(16, 0);
    block[0] = 0x40;  // mode 6
    Tex t(Dds(s, block), ".dds");
    ASSERT_EQ(t.status, LM_OK);
    const auto i = t.Info();
    EXPECT_EQ(i.dxgi_format, 99);
    EXPECT_EQ(i.is_srgb, 1);
    EXPECT_EQ(i.is_compressed, 1);
    EXPECT_EQ(i.bits_per_pixel, 8);
    EXPECT_EQ(i.bits_per_channel, 7);
    EXPECT_EQ(i.has_alpha, 1);
    EXPECT_EQ(i.is_float_hdr, 0);
    EXPECT_EQ(i.mip_levels, 1);
    uint8_t expect[64];
    lm::decode_bc7_block(block.data(), expect);
    EXPECT_EQ(t.Rgba8(), Bytes(expect, expect + 64));

    DdsSpec op;
    op.misc2 = 3;
    const auto o = Tex(Dds(op, Bytes(64, 1)), ".dds").Info();
    EXPECT_EQ(o.alpha_mode, 3);
    EXPECT_EQ(o.has_alpha, 0);
    DdsSpec yuv;
    yuv.format = 107;  // YUY2: opens, but is not converted
    Tex y(Dds(yuv, Bytes(32, 0)), ".dds");
    ASSERT_EQ(y.status, LM_OK);
    int32_t st;
    y.Rgba8(0, 0, &st);
    EXPECT_EQ(st, LM_ERR_UNSUPPORTED);
}

// Every BC format through the band converter, on a 6 x 9 picture (partial blocks at both
// edges), against the block decoders.
TEST(TexConvert, EveryBcFormatDecodesBlockByBlock) {
    const uint32_t formats[] = {71, 72, 74, 75, 77, 78, 80, 81, 83, 84, 95, 96, 98, 99};
    for (uint32_t f : formats) {
        const int bytes = (f == 71 || f == 72 || f == 80 || f == 81) ? 8 : 16;
        const int bw = 2, bh = 3, w = 6, h = 9;
        Bytes blocks(static_cast<size_t>(bw * bh * bytes));
        uint32_t seed = f * 2654435761u;
        for (auto& b : blocks) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            b = static_cast<uint8_t>(seed);
        }
        DdsSpec s;
        s.width = w;
        s.height = h;
        s.format = f;
        Tex t(Dds(s, blocks), ".dds");
        ASSERT_EQ(t.status, LM_OK) << f;
        const Bytes px = t.Rgba8();
        const auto fl = t.F32();
        ASSERT_EQ(px.size(), static_cast<size_t>(w * h * 4)) << f;
        ASSERT_EQ(fl.size(), static_cast<size_t>(w * h * 4)) << f;
        for (int by = 0; by < bh; ++by)
            for (int bx = 0; bx < bw; ++bx) {
                const uint8_t* blk = blocks.data() + (by * bw + bx) * bytes;
                float expect[64];
                switch (f) {
                    case 80:
                    case 81: {
                        uint8_t u[16];
                        int8_t sg[16];
                        lm::decode_bc4_unorm_block(blk, u);
                        lm::decode_bc4_snorm_block(blk, sg);
                        for (int i = 0; i < 16; ++i) {
                            const float r = f == 80 ? u[i] / 255.0f : sg[i] / 127.0f;
                            expect[i * 4] = expect[i * 4 + 1] = expect[i * 4 + 2] = r;  // grey
                            expect[i * 4 + 3] = 1;
                        }
                        break;
                    }
                    case 83:
                    case 84: {
                        uint8_t u[32];
                        int8_t sg[32];
                        lm::decode_bc5_unorm_block(blk, u);
                        lm::decode_bc5_snorm_block(blk, sg);
                        for (int i = 0; i < 16; ++i) {
                            expect[i * 4] = f == 83 ? u[i * 2] / 255.0f : sg[i * 2] / 127.0f;
                            expect[i * 4 + 1] =
                                f == 83 ? u[i * 2 + 1] / 255.0f : sg[i * 2 + 1] / 127.0f;
                            expect[i * 4 + 2] = 0;
                            expect[i * 4 + 3] = 1;
                        }
                        break;
                    }
                    case 95:
                    case 96: {
                        float rgb[48];
                        lm::decode_bc6h_block(blk, f == 96, rgb);
                        for (int i = 0; i < 16; ++i) {
                            for (int c = 0; c < 3; ++c)
                                expect[i * 4 + c] = rgb[i * 3 + c];
                            expect[i * 4 + 3] = 1;
                        }
                        break;
                    }
                    default: {
                        uint8_t u[64];
                        if (f <= 72)
                            lm::decode_bc1_block(blk, u);
                        else if (f <= 75)
                            lm::decode_bc2_block(blk, u);
                        else if (f <= 78)
                            lm::decode_bc3_block(blk, u);
                        else
                            lm::decode_bc7_block(blk, u);
                        for (int i = 0; i < 64; ++i)
                            expect[i] = u[i] / 255.0f;
                    }
                }
                for (int y = 0; y < 4 && by * 4 + y < h; ++y)
                    for (int x = 0; x < 4 && bx * 4 + x < w; ++x) {
                        const size_t o = (static_cast<size_t>(by * 4 + y) * w + bx * 4 + x) * 4;
                        for (int c = 0; c < 4; ++c) {
                            const float e = expect[(y * 4 + x) * 4 + c];
                            const float got = fl[o + c];
                            if (std::isnan(e)) {
                                EXPECT_TRUE(std::isnan(got));
                            } else {
                                ASSERT_EQ(got, e) << "format " << f << " texel " << x << "," << y;
                            }
                        }
                        if (f != 81 && f != 84 && f != 95 && f != 96) {
                            for (int c = 0; c < 4; ++c)
                                ASSERT_EQ(px[o + c],
                                          static_cast<uint8_t>(
                                              expect[(y * 4 + x) * 4 + c] * 255.0f + 0.5f))
                                    << "format " << f << " rgba8";
                        }
                    }
            }
    }
}

TEST(TexConvert, LegacyPixelFormats) {
    struct Case {
        const char* what;
        DdsSpec spec;
        Bytes pixel;  // 1 x 1, or one 4x4 block
        Bytes first;  // expected first RGBA8 pixel
        int32_t alphaMode;
    };
    auto legacy = [](uint32_t flags, uint32_t cc, uint32_t bits, uint32_t r, uint32_t g, uint32_t b,
                     uint32_t a) {
        DdsSpec s;
        s.dx10 = false;
        s.width = s.height = 1;
        s.pfFlags = flags;
        s.fourCC = cc;
        s.bits = bits;
        s.r = r;
        s.g = g;
        s.b = b;
        s.a = a;
        return s;
    };
    auto cc = [](const char* s) {
        return static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 |
               static_cast<uint32_t>(s[2]) << 16 | static_cast<uint32_t>(s[3]) << 24;
    };
    Bytes dxt(8, 0);
    dxt[1] = 0xF8;  // colour0 red, all indices 0
    Bytes dxt2(16, 0);
    dxt2[0] = 0x88;  // alpha 8 -> 136 on texel 0
    dxt2[9] = 0xF8;  // colour0 red (136 premultiplied would be 136; red 255 saturates)
    const Case cases[] = {
        {"DXT1", legacy(4, cc("DXT1"), 0, 0, 0, 0, 0), dxt, {255, 0, 0, 255}, 0},
        {"DXT2 is premultiplied", legacy(4, cc("DXT2"), 0, 0, 0, 0, 0), dxt2, {255, 0, 0, 136}, 2},
        {"BGR 24", legacy(0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0), {3, 2, 1}, {1, 2, 3, 255}, 0},
        {"X8R8G8B8 is opaque",
         legacy(0x40, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0),
         {1, 2, 3, 0},
         {1, 2, 3, 255},
         3},
        {"L8", legacy(0x20000, 0, 8, 0xFF, 0, 0, 0), {90}, {90, 90, 90, 255}, 0},
        {"A8L8", legacy(0x20001, 0, 16, 0xFF, 0, 0, 0xFF00), {90, 30}, {90, 90, 90, 30}, 0},
        {"A8", legacy(0x2, 0, 8, 0, 0, 0, 0xFF), {70}, {0, 0, 0, 70}, 0},
        {"V8U8", legacy(0x80000, 0, 16, 0xFF, 0xFF00, 0, 0), {0x7F, 0x81}, {255, 0, 128, 255}, 0},
        {"D3DFMT 113 half",
         legacy(4, 113, 0, 0, 0, 0, 0),
         {0, 0x3C, 0, 0x38, 0, 0, 0, 0x3C},
         {255, 188, 0, 255},
         0},
    };
    for (Case c : cases) {
        if (c.pixel.size() >= 8 && c.spec.fourCC >= 0x30000000) c.spec.width = c.spec.height = 4;
        Tex t(Dds(c.spec, c.pixel), nullptr);
        ASSERT_EQ(t.status, LM_OK) << c.what;
        EXPECT_EQ(Px(t.Rgba8(), 0), c.first) << c.what;
        EXPECT_EQ(t.Info().alpha_mode, c.alphaMode) << c.what;
    }
    EXPECT_EQ(Tex(Dds(legacy(0x40, 0, 32, 1, 2, 3, 4), Bytes(4)), nullptr).status,
              LM_ERR_UNSUPPORTED);
}

TEST(TexConvert, OneThreadAndManyGiveTheSameBytes) {
    DdsSpec s;
    s.width = 40;
    s.height = 300;  // several 64-row bands with a short last one
    s.format = 98;
    Bytes blocks(static_cast<size_t>(10 * 75 * 16));
    uint32_t seed = 99;
    for (auto& b : blocks) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    Tex t(Dds(s, blocks), ".dds");
    ASSERT_EQ(t.status, LM_OK);
    std::optional<lumora::test::ScopedEnv> threads;
    threads.emplace("LUMORA_THREADS", "1");
    const Bytes one = t.Rgba8();
    threads->Set("8");
    const Bytes many = t.Rgba8();
    threads.reset();
    ASSERT_EQ(one.size(), 40u * 300 * 4);
    EXPECT_EQ(one, many);
}

// Float pixels handed over by other readers (a float TIFF) are toned exactly as a float texture
// of the same values is: out-of-range, negative and NaN values included, alpha straight.
TEST(TexConvert, FloatPixelsAreTonedAsFloatTexturesAre) {
    const int32_t w = 7, h = 150;  // several 64-row bands with a short last one
    std::vector<float> px(static_cast<size_t>(w) * h * 4);
    const float values[] = {0.0f, 0.0031f, 0.18f, 0.5f, 1.0f, 7.5f, -0.25f, NAN, 0.999f};
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = values[(i * 7 + i / 13) % std::size(values)];
    DdsSpec s;
    s.width = w;
    s.height = h;
    s.format = 2;  // R32G32B32A32_FLOAT
    Bytes payload(px.size() * 4);
    std::memcpy(payload.data(), px.data(), payload.size());
    Tex t(Dds(s, payload), ".dds");
    ASSERT_EQ(t.status, LM_OK);
    const Bytes texture = t.Rgba8();

    auto tone = [&] {
        uint8_t* out = nullptr;
        EXPECT_EQ(lm_rgbaf32_to_rgba8(px.data(), w, h, &out), LM_OK);
        Bytes b;
        if (out) b.assign(out, out + static_cast<size_t>(w) * h * 4);
        lm_free(out);
        return b;
    };
    std::optional<lumora::test::ScopedEnv> threads;
    threads.emplace("LUMORA_THREADS", "1");
    const Bytes one = tone();
    threads->Set("8");
    const Bytes many = tone();
    threads.reset();
    EXPECT_EQ(texture, one);
    EXPECT_EQ(one, many);

    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(lm_rgbaf32_to_rgba8(nullptr, w, h, &out), LM_ERR_ARGUMENT);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(lm_rgbaf32_to_rgba8(px.data(), 0, h, &out), LM_ERR_ARGUMENT);
    EXPECT_EQ(lm_rgbaf32_to_rgba8(px.data(), w, -1, &out), LM_ERR_ARGUMENT);
    EXPECT_EQ(lm_rgbaf32_to_rgba8(px.data(), w, h, nullptr), LM_ERR_ARGUMENT);
    // Refused on its size before the input is read or anything is allocated.
    EXPECT_EQ(lm_rgbaf32_to_rgba8(px.data(), 1 << 20, 1 << 20, &out), LM_ERR_TOO_LARGE);
    EXPECT_EQ(out, nullptr);
}

TEST(TexFormatName, NamesAndUnknowns) {
    const struct {
        int32_t f;
        const char* name;
    } cases[] = {{0, "UNKNOWN"},          {1, "R32G32B32A32_TYPELESS"},
                 {28, "R8G8B8A8_UNORM"},  {29, "R8G8B8A8_UNORM_SRGB"},
                 {98, "BC7_UNORM"},       {106, "420_OPAQUE"},
                 {115, "B4G4R4A4_UNORM"}, {130, "P208"},
                 {131, "V208"},           {132, "V408"},
                 {191, "A4B4G4R4_UNORM"}, {-1, "UNKNOWN"},
                 {116, "UNKNOWN"},        {189, "UNKNOWN"},
                 {190, "UNKNOWN"},        {0x7FFFFFFF, "UNKNOWN"}};
    for (const auto& c : cases)
        EXPECT_STREQ(lm_dxgi_format_name(c.f), c.name) << c.f;
}

// [SECTION] TGA

namespace {

Bytes Tga(uint8_t type, uint16_t w, uint16_t h, uint8_t bits, uint8_t descriptor, const Bytes& body,
          const Bytes& map = {}, uint8_t mapBits = 0) {
    Bytes o(18, 0);
    o[1] = map.empty() ? 0 : 1;
    o[2] = type;
    if (!map.empty()) {
        const size_t entries = map.size() / ((mapBits + 7) / 8);
        o[5] = static_cast<uint8_t>(entries);
        o[6] = static_cast<uint8_t>(entries >> 8);
        o[7] = mapBits;
    }
    o[12] = static_cast<uint8_t>(w);
    o[13] = static_cast<uint8_t>(w >> 8);
    o[14] = static_cast<uint8_t>(h);
    o[15] = static_cast<uint8_t>(h >> 8);
    o[16] = bits;
    o[17] = descriptor;
    Append(o, map);
    Append(o, body);
    return o;
}

}  // namespace

TEST(TexTga, EveryImageTypeAndOrigin) {
    const Bytes map = {0, 0, 255, 0, 255, 0};  // BGR: red, green
    struct Case {
        const char* what;
        Bytes file;
        Bytes expect;  // RGBA8 of the whole picture
    };
    const Case cases[] = {
        {"type 2, 24 bits, bottom-left: the first stored row is the bottom one",
         Tga(2, 2, 2, 24, 0, {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 0, 0}),
         {0, 0, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255}},
        {"type 2, 32 bits, top-left",
         Tga(2, 2, 1, 32, 0x28, {1, 2, 3, 4, 5, 6, 7, 8}),
         {3, 2, 1, 4, 7, 6, 5, 8}},
        {"type 2, right-to-left",
         Tga(2, 2, 1, 24, 0x30, {1, 2, 3, 4, 5, 6}),
         {6, 5, 4, 255, 3, 2, 1, 255}},
        {"type 3 grey", Tga(3, 2, 1, 8, 0x20, {10, 240}), {10, 10, 10, 255, 240, 240, 240, 255}},
        {"type 1 colour-mapped",
         Tga(1, 2, 1, 8, 0x20, {1, 0}, map, 24),
         {0, 255, 0, 255, 255, 0, 0, 255}},
        {"type 9 run-length colour-mapped",
         Tga(9, 3, 1, 8, 0x20, {0x82, 1}, map, 24),
         {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255}},
        {"type 10 runs across rows, bottom-left",
         Tga(10, 2, 2, 24, 0, {0x82, 0, 0, 255, 0x00, 9, 9, 9}),
         {255, 0, 0, 255, 9, 9, 9, 255, 255, 0, 0, 255, 255, 0, 0, 255}},
        {"type 11 run-length grey",
         Tga(11, 3, 1, 8, 0x20, {0x01, 5, 6, 0x80, 7}),
         {5, 5, 5, 255, 6, 6, 6, 255, 7, 7, 7, 255}},
        {"16 bits with an alpha bit",
         Tga(2, 2, 1, 16, 0x21, {0x00, 0xFC, 0x1F, 0x00}),
         {255, 0, 0, 255, 0, 0, 255, 0}},
        {"16 bits without alpha bits", Tga(2, 1, 1, 16, 0x20, {0x1F, 0x00}), {0, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        Tex t(c.file, ".tga");
        ASSERT_EQ(t.status, LM_OK) << c.what;
        EXPECT_EQ(t.Rgba8(), c.expect) << c.what;
        EXPECT_EQ(t.Info().kind, 2) << c.what;
    }
}

TEST(TexTga, AlphaRules) {
    // All-zero alpha is an unused channel: opaque.
    Tex zero(Tga(2, 2, 1, 32, 0x28, {1, 2, 3, 0, 4, 5, 6, 0}), ".tga");
    ASSERT_EQ(zero.status, LM_OK);
    EXPECT_EQ(zero.Rgba8(), (Bytes{3, 2, 1, 255, 6, 5, 4, 255}));
    EXPECT_EQ(zero.Info().alpha_mode, 3);
    // Mixed alpha is kept, straight.
    Tex mixed(Tga(2, 2, 1, 32, 0x28, {1, 2, 3, 0, 4, 5, 6, 128}), ".tga");
    EXPECT_EQ(mixed.Rgba8(), (Bytes{3, 2, 1, 0, 6, 5, 4, 128}));
    EXPECT_EQ(mixed.Info().has_alpha, 1);
    // A TGA 2.0 extension area saying "premultiplied" makes the colours divided by alpha.
    Bytes pm = Tga(2, 1, 1, 32, 0x28, {0, 32, 64, 128});
    const uint32_t ext = static_cast<uint32_t>(pm.size());
    Bytes area(495, 0);
    area[0] = 0xEF;
    area[1] = 0x01;
    area[494] = 4;
    Append(pm, area);
    Put32(pm, ext);
    Put32(pm, 0);
    const char sig[] = "TRUEVISION-XFILE.";
    pm.insert(pm.end(), sig, sig + 18);
    Tex p(pm, ".tga");
    ASSERT_EQ(p.status, LM_OK);
    EXPECT_EQ(p.Info().alpha_mode, 2);
    EXPECT_EQ(p.Rgba8(), (Bytes{128, 64, 0, 128}));
}

TEST(TexTga, DamagedFiles) {
    const struct {
        const char* what;
        Bytes file;
        int32_t status;
    } cases[] = {
        {"short header", Bytes(17, 0), LM_ERR_CORRUPT},
        {"zero width", Tga(2, 0, 1, 24, 0, {1, 2, 3}), LM_ERR_CORRUPT},
        {"raw data cut", Tga(2, 2, 2, 24, 0, Bytes(11, 0)), LM_ERR_CORRUPT},
        {"run cut", Tga(10, 4, 1, 24, 0, {0x83, 1, 2}), LM_ERR_CORRUPT},
        {"literal past the end", Tga(10, 2, 1, 24, 0, {0x05, 1, 2, 3, 4, 5, 6}), LM_ERR_CORRUPT},
        {"index outside the map", Tga(1, 1, 1, 8, 0, {7}, {0, 0, 255}, 24), LM_ERR_CORRUPT},
        {"unknown type", Tga(5, 1, 1, 24, 0, {1, 2, 3}), LM_ERR_CORRUPT},
        {"12-bit pixels", Tga(2, 1, 1, 12, 0, {1, 2}), LM_ERR_UNSUPPORTED},
        {"interleaved", Tga(2, 1, 1, 24, 0x40, {1, 2, 3}), LM_ERR_UNSUPPORTED},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tex(c.file, ".tga").status, c.status) << c.what;
}

// [SECTION] Radiance HDR

namespace {

Bytes Hdr(const std::string& res, const Bytes& body, const char* format = "32-bit_rle_rgbe") {
    const std::string head =
        std::string("#?RADIANCE\nFORMAT=") + format + "\nEXPOSURE=1.0\n\n" + res + "\n";
    Bytes o(head.begin(), head.end());
    Append(o, body);
    return o;
}

}  // namespace

TEST(TexHdr, FlatOldAndNewRunLength) {
    // Old runs: a pixel, then (1,1,1,2) repeats it twice.
    Tex old(Hdr("-Y 1 +X 3", {128, 64, 0, 129, 1, 1, 1, 2}), nullptr);
    ASSERT_EQ(old.status, LM_OK);
    const auto f = old.F32();
    ASSERT_EQ(f.size(), 12u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f[i * 4], 1.0f);  // 128 * 2^(129 - 136)
        EXPECT_EQ(f[i * 4 + 1], 0.5f);
        EXPECT_EQ(f[i * 4 + 2], 0.0f);
        EXPECT_EQ(f[i * 4 + 3], 1.0f);
    }
    const auto info = old.Info();
    EXPECT_EQ(info.is_float_hdr, 1);
    EXPECT_EQ(info.dxgi_format, 2);
    EXPECT_EQ(info.has_alpha, 0);

    // New runs: width 8, per channel: R a run of 8 x 128, G literal 8 values, B run 8 x 0,
    // E run 8 x 128 (scale 2^-8).
    Bytes body = {2,  2,  0,  8,  128 + 8, 128,     8, 0,       16, 32,
                  48, 64, 80, 96, 112,     128 + 8, 0, 128 + 8, 128};
    Tex rle(Hdr("-Y 1 +X 8", body), ".hdr");
    ASSERT_EQ(rle.status, LM_OK);
    const auto g = rle.F32();
    ASSERT_EQ(g.size(), 32u);
    EXPECT_EQ(g[0], 0.5f);
    EXPECT_EQ(g[4 * 7 + 1], 112.0f / 256.0f);
    EXPECT_EQ(rle.Rgba8()[0], 188);

    // +Y stores the bottom row first.
    Tex flip(Hdr("+Y 2 +X 1", {128, 0, 0, 129, 0, 128, 0, 129}), ".hdr");
    ASSERT_EQ(flip.status, LM_OK);
    const auto h = flip.F32();
    EXPECT_EQ(h[1], 1.0f);  // top row is the second stored
    EXPECT_EQ(h[4], 1.0f);
}

TEST(TexHdr, RefusedFiles) {
    const struct {
        const char* what;
        Bytes file;
        int32_t status;
    } cases[] = {
        {"xyze", Hdr("-Y 1 +X 1", {1, 2, 3, 4}, "32-bit_rle_xyze"), LM_ERR_UNSUPPORTED},
        {"column major", Hdr("+X 1 -Y 1", {1, 2, 3, 4}), LM_ERR_UNSUPPORTED},
        {"pixels cut", Hdr("-Y 2 +X 2", {1, 2, 3, 4}), LM_ERR_CORRUPT},
        {"bad resolution", Hdr("-Y x +X 1", {1, 2, 3, 4}), LM_ERR_CORRUPT},
        {"too wide", Hdr("-Y 1 +X 20000", Bytes(200, 0)), LM_ERR_TOO_LARGE},
        {"claims far more than it holds", Hdr("-Y 8000 +X 8000", Bytes(200, 0)), LM_ERR_CORRUPT},
        {"run at the very start", Hdr("-Y 1 +X 2", {1, 1, 1, 2}), LM_ERR_CORRUPT},
        {"new run longer than the line", Hdr("-Y 1 +X 8", {2, 2, 0, 8, 128 + 9, 1}),
         LM_ERR_CORRUPT},
        {"no blank line", Bytes{'#', '?', 'R', '\n', 'X'}, LM_ERR_CORRUPT},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tex(c.file, ".hdr").status, c.status) << c.what;
}

// [SECTION] OpenEXR

namespace {

std::vector<Imf::Rgba> ExrPixels(int w, int h) {
    std::vector<Imf::Rgba> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<size_t>(y) * w + x] = Imf::Rgba(x * 0.25f, y * 0.5f, 2.0f, 0.5f);
    return px;
}

}  // namespace

TEST(TexExr, ScanLineTiledLuminanceAndCube) {
    const int w = 5, h = 3;
    const auto px = ExrPixels(w, h);
    const std::string scan = TempPath("scan.exr");
    {
        Imf::RgbaOutputFile f(scan.c_str(), w, h, Imf::WRITE_RGBA, 1, Imath::V2f(0, 0), 1,
                              Imf::INCREASING_Y, Imf::ZIP_COMPRESSION);
        f.setFrameBuffer(px.data(), 1, w);
        f.writePixels(h);
    }
    Tex s(scan);
    ASSERT_EQ(s.status, LM_OK);
    const auto info = s.Info();
    EXPECT_EQ(info.kind, 4);
    EXPECT_EQ(info.width, w);
    EXPECT_EQ(info.dxgi_format, 10);
    EXPECT_EQ(info.is_float_hdr, 1);
    const auto f = s.F32();
    ASSERT_EQ(f.size(), static_cast<size_t>(w * h * 4));
    // Stored (0.75, 1, 2) premultiplied by alpha 0.5.
    EXPECT_EQ(f[(2 * w + 3) * 4], 1.5f);
    EXPECT_EQ(f[(2 * w + 3) * 4 + 1], 2.0f);
    EXPECT_EQ(f[(2 * w + 3) * 4 + 2], 4.0f);
    EXPECT_EQ(f[(2 * w + 3) * 4 + 3], 0.5f);

    const std::string tiled = TempPath("tiled.exr");
    {
        Imf::TiledRgbaOutputFile t(tiled.c_str(), w, h, 2, 2, Imf::ONE_LEVEL, Imf::ROUND_DOWN,
                                   Imf::WRITE_RGB);
        t.setFrameBuffer(px.data(), 1, w);
        t.writeTiles(0, t.numXTiles() - 1, 0, t.numYTiles() - 1);
    }
    Tex t(tiled);
    ASSERT_EQ(t.status, LM_OK);
    EXPECT_EQ(t.Info().alpha_mode, 3);  // no alpha channel
    const auto tf = t.F32();
    EXPECT_EQ(tf[(1 * w + 4) * 4], 1.0f);
    EXPECT_EQ(tf[(1 * w + 4) * 4 + 3], 1.0f);

    const std::string lum = TempPath("lum.exr");
    {
        Imf::RgbaOutputFile l(lum.c_str(), 2, 1, Imf::WRITE_Y);
        std::vector<Imf::Rgba> grey = {Imf::Rgba(0.5f, 0.5f, 0.5f), Imf::Rgba(1, 1, 1)};
        l.setFrameBuffer(grey.data(), 1, 2);
        l.writePixels(1);
    }
    Tex y(lum);
    ASSERT_EQ(y.status, LM_OK);
    const auto yb = y.Rgba8();
    EXPECT_NEAR(yb[0], 188, 1);
    EXPECT_EQ(yb[0], yb[1]);
    EXPECT_EQ(yb[0], yb[2]);

    const std::string cube = TempPath("cube.exr");
    {
        Imf::Header hd(2, 12);
        Imf::addEnvmap(hd, Imf::ENVMAP_CUBE);
        Imf::RgbaOutputFile c(cube.c_str(), hd, Imf::WRITE_RGBA);
        std::vector<Imf::Rgba> faces(24);
        for (int i = 0; i < 24; ++i)
            faces[i] = Imf::Rgba(static_cast<float>(i / 4), 0, 0, 1);
        c.setFrameBuffer(faces.data(), 1, 2);
        c.writePixels(12);
    }
    Tex c(cube);
    ASSERT_EQ(c.status, LM_OK);
    EXPECT_EQ(c.Info().is_cubemap, 1);
    EXPECT_EQ(c.Info().array_size, 6);
    EXPECT_EQ(c.Info().height, 2);
    EXPECT_EQ(c.F32(0, 5)[0], 5.0f);

    for (const std::string& p : {scan, tiled, lum, cube})
        std::remove(p.c_str());
}

// OpenEXR stores colour premultiplied by alpha: the reader hands out straight colour, divided at
// float precision before any rounding, and a pixel of alpha 0 keeps colour 0.
TEST(TexExr, AlphaIsPremultipliedInTheFile) {
    struct Case {
        const char* what;
        Imf::Rgba stored;
        uint8_t rgba8[4];
        float straight[4];
    };
    const Case cases[] = {
        {"linear red 1.0 at alpha 0.2",
         Imf::Rgba(0.2f, 0, 0, 0.2f),
         {255, 0, 0, 51},
         {1, 0, 0, 0.2f}},
        {"mid grey at alpha 0.5",
         Imf::Rgba(0.107f, 0.107f, 0.107f, 0.5f),
         {128, 128, 128, 128},
         {0.214f, 0.214f, 0.214f, 0.5f}},
        {"bright above 1 at alpha 0.25",
         Imf::Rgba(0.5f, 0.05f, 0, 0.25f),
         {255, 124, 0, 64},
         {2, 0.2f, 0, 0.25f}},
        {"transparent", Imf::Rgba(0.3f, 0.6f, 0.9f, 0), {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"opaque", Imf::Rgba(0.214f, 1, 0, 1), {128, 255, 0, 255}, {0.214f, 1, 0, 1}},
    };
    const int n = static_cast<int>(std::size(cases));
    std::vector<Imf::Rgba> px;
    for (const Case& c : cases)
        px.push_back(c.stored);
    const std::string path = TempPath("premultiplied.exr");
    {
        Imf::RgbaOutputFile f(path.c_str(), n, 1, Imf::WRITE_RGBA);
        f.setFrameBuffer(px.data(), 1, n);
        f.writePixels(1);
    }
    Tex t(path);
    ASSERT_EQ(t.status, LM_OK);
    EXPECT_EQ(t.Info().alpha_mode, 2);
    EXPECT_EQ(t.Info().has_alpha, 1);
    const Bytes b = t.Rgba8();
    const auto f = t.F32();
    ASSERT_EQ(b.size(), static_cast<size_t>(n) * 4);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].what);
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(b[i * 4 + c], cases[i].rgba8[c], 1) << c;
            // Half precision: three significant digits.
            EXPECT_NEAR(f[i * 4 + c], cases[i].straight[c], 0.004f * (1 + cases[i].straight[c]))
                << c;
        }
    }
    std::remove(path.c_str());
}

TEST(TexExr, PartZeroOfMultiPartAndLuminanceChroma) {
    const std::string multi = TempPath("multi.exr");
    {
        std::vector<Imf::Header> headers;
        for (int part = 0; part < 2; ++part) {
            Imf::Header h(2, 2);
            h.setName(part == 0 ? "first" : "second");
            h.setType(Imf::SCANLINEIMAGE);
            for (const char* c : {"R", "G", "B"})
                h.channels().insert(c, Imf::Channel(Imf::FLOAT));
            headers.push_back(h);
        }
        Imf::MultiPartOutputFile file(multi.c_str(), headers.data(), 2);
        for (int part = 0; part < 2; ++part) {
            std::vector<float> v(4, part == 0 ? 0.25f : 8.0f);
            Imf::FrameBuffer fb;
            for (const char* c : {"R", "G", "B"})
                fb.insert(c, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(v.data()), 4, 8));
            Imf::OutputPart out(file, part);
            out.setFrameBuffer(fb);
            out.writePixels(2);
        }
    }
    Tex m(multi);
    ASSERT_EQ(m.status, LM_OK);
    EXPECT_EQ(m.F32()[0], 0.25f);

    const std::string yc = TempPath("yc.exr");
    {
        Imf::RgbaOutputFile f(yc.c_str(), 4, 4, Imf::WRITE_YC);
        std::vector<Imf::Rgba> grey(16, Imf::Rgba(0.5f, 0.5f, 0.5f, 1));
        f.setFrameBuffer(grey.data(), 1, 4);
        f.writePixels(4);
    }
    Tex c(yc);
    ASSERT_EQ(c.status, LM_OK);
    const auto f = c.F32();
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(f[k], 0.5f, 0.01f) << k;
    for (const std::string& p : {multi, yc})
        std::remove(p.c_str());
}

TEST(TexExr, LongAttributeDoesNotHideTheWindow) {
    // A 100 KB comment sorts before the data window and pushes it past the first 64 KiB of the
    // header; the early size check must still see a window of 2^30 columns and refuse it before
    // the library sizes its buffers from it.
    const int w = 8, h = 8;
    const auto px = ExrPixels(w, h);
    const std::string path = TempPath("long-attribute.exr");
    {
        Imf::Header header(w, h);
        header.insert("comments", Imf::StringAttribute(std::string(100000, 'c')));
        Imf::RgbaOutputFile f(path.c_str(), header, Imf::WRITE_RGBA);
        f.setFrameBuffer(px.data(), 1, w);
        f.writePixels(h);
    }
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const std::string window("dataWindow\0box2i\0", 17);
    const auto dw = std::search(bytes.begin(), bytes.end(), window.begin(), window.end());
    ASSERT_NE(dw, bytes.end());
    ASSERT_GT(dw - bytes.begin(), 65536);
    const int32_t wide = 1 << 30;
    std::memcpy(&*(dw + 17 + 4 + 8), &wide, 4);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(Tex(path).status, LM_ERR_TOO_LARGE);
    std::remove(path.c_str());
}

TEST(TexExr, RefusedFiles) {
    const int w = 64, h = 64;
    const auto px = ExrPixels(w, h);
    const std::string good = TempPath("good.exr");
    {
        Imf::RgbaOutputFile f(good.c_str(), w, h, Imf::WRITE_RGBA, 1, Imath::V2f(0, 0), 1,
                              Imf::INCREASING_Y, Imf::NO_COMPRESSION);
        f.setFrameBuffer(px.data(), 1, w);
        f.writePixels(h);
    }
    std::ifstream in(good, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto write = [](const std::string& p, const Bytes& b) {
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    };
    const std::string cut = TempPath("cut.exr");
    const std::string head = TempPath("head.exr");
    const std::string zstd = TempPath("zstd.exr");
    const std::string text = TempPath("text.exr");
    write(cut, Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2));
    write(head, Bytes(bytes.begin(), bytes.begin() + 40));
    write(text, Bytes(100, 'x'));
    // The compression attribute's value byte follows "compression\0compression\0" + size.
    Bytes z = bytes;
    const std::string key("compression\0compression\0", 24);
    const auto it = std::search(z.begin(), z.end(), key.begin(), key.end());
    ASSERT_NE(it, z.end());
    *(it + 24 + 4) = 10;
    write(zstd, z);
    // A header that claims 11000 x 11000 pixels over this file's few kilobytes.
    const std::string hollow = TempPath("hollow.exr");
    Bytes big = bytes;
    const std::string window("dataWindow\0box2i\0", 17);
    const auto dw = std::search(big.begin(), big.end(), window.begin(), window.end());
    ASSERT_NE(dw, big.end());
    const int32_t side = 10999;
    std::memcpy(&*(dw + 17 + 4 + 8), &side, 4);
    std::memcpy(&*(dw + 17 + 4 + 12), &side, 4);
    write(hollow, big);
    EXPECT_EQ(Tex(cut).status, LM_ERR_CORRUPT);
    EXPECT_EQ(Tex(head).status, LM_ERR_CORRUPT);
    EXPECT_EQ(Tex(text).status, LM_ERR_CORRUPT);
    EXPECT_EQ(Tex(TempPath("missing.exr")).status, LM_ERR_CORRUPT);
    EXPECT_EQ(Tex(std::string(::testing::TempDir())).status, LM_ERR_CORRUPT);
    EXPECT_EQ(Tex(zstd).status, LM_ERR_UNSUPPORTED);
    EXPECT_EQ(Tex(hollow).status, LM_ERR_CORRUPT);

    const std::string wide = TempPath("wide.exr");
    {
        std::vector<Imf::Rgba> row(20000);
        Imf::RgbaOutputFile f(wide.c_str(), 20000, 1, Imf::WRITE_RGBA);
        f.setFrameBuffer(row.data(), 1, 20000);
        f.writePixels(1);
    }
    EXPECT_EQ(Tex(wide).status, LM_ERR_TOO_LARGE);
    for (const std::string& p : {good, cut, head, zstd, text, wide, hollow})
        std::remove(p.c_str());
}

// Flat layers are what ZIP and PIZ pack best: an 18 % grey frame, an empty render pass (all
// zero) and a matte fit in a few kilobytes for two million pixels. They open, with every pixel
// as stored; and a header whose picture its file cannot even index (fewer bytes than one
// offset and one chunk header per chunk) is still refused before anything is allocated.
TEST(TexExr, FlatLayersOpenHollowHeadersDoNot) {
    const int w = 1920, h = 1080;
    struct Case {
        const char* what;
        Imf::Compression compression;
        Imf::RgbaChannels channels;
        Imf::Rgba pixel;
        bool tiled;
    };
    const Case cases[] = {
        {"18% grey, ZIP", Imf::ZIP_COMPRESSION, Imf::WRITE_RGB, Imf::Rgba(0.18f, 0.18f, 0.18f),
         false},
        {"18% grey, PIZ", Imf::PIZ_COMPRESSION, Imf::WRITE_RGB, Imf::Rgba(0.18f, 0.18f, 0.18f),
         false},
        {"18% grey, ZIP lines", Imf::ZIPS_COMPRESSION, Imf::WRITE_RGB,
         Imf::Rgba(0.18f, 0.18f, 0.18f), false},
        {"empty pass, ZIP", Imf::ZIP_COMPRESSION, Imf::WRITE_RGBA, Imf::Rgba(0, 0, 0, 0), false},
        {"matte, PIZ", Imf::PIZ_COMPRESSION, Imf::WRITE_Y, Imf::Rgba(1, 1, 1), false},
        {"18% grey, tiled PIZ", Imf::PIZ_COMPRESSION, Imf::WRITE_RGB,
         Imf::Rgba(0.18f, 0.18f, 0.18f), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = TempPath("flat.exr");
        const std::vector<Imf::Rgba> px(static_cast<size_t>(w) * h, c.pixel);
        if (c.tiled) {
            Imf::TiledRgbaOutputFile t(path.c_str(), w, h, 64, 64, Imf::ONE_LEVEL, Imf::ROUND_DOWN,
                                       c.channels, 1, Imath::V2f(0, 0), 1, Imf::INCREASING_Y,
                                       c.compression);
            t.setFrameBuffer(px.data(), 1, w);
            t.writeTiles(0, t.numXTiles() - 1, 0, t.numYTiles() - 1);
        } else {
            Imf::RgbaOutputFile f(path.c_str(), w, h, c.channels, 1, Imath::V2f(0, 0), 1,
                                  Imf::INCREASING_Y, c.compression);
            f.setFrameBuffer(px.data(), 1, w);
            f.writePixels(h);
        }
        Tex t(path);
        ASSERT_EQ(t.status, LM_OK);
        const auto f = t.F32();
        ASSERT_EQ(f.size(), static_cast<size_t>(w) * h * 4);
        const float want[4] = {c.pixel.r, c.channels == Imf::WRITE_Y ? c.pixel.r : c.pixel.g,
                               c.channels == Imf::WRITE_Y ? c.pixel.r : c.pixel.b,
                               (c.channels & Imf::WRITE_A) ? float(c.pixel.a) : 1.0f};
        size_t wrong = 0;
        for (size_t i = 0; i < f.size(); ++i)
            wrong += std::fabs(f[i] - want[i % 4]) > 1e-3f;
        EXPECT_EQ(wrong, 0u);
        std::remove(path.c_str());
    }

    // A small ZIP file whose header then claims 11000 x 11000 pixels: 688 chunks of 16 lines
    // need more bytes than the whole file has.
    const std::string small = TempPath("small-zip.exr");
    {
        const std::vector<Imf::Rgba> px(64 * 64, Imf::Rgba(0.18f, 0.18f, 0.18f));
        Imf::RgbaOutputFile f(small.c_str(), 64, 64, Imf::WRITE_RGB, 1, Imath::V2f(0, 0), 1,
                              Imf::INCREASING_Y, Imf::ZIP_COMPRESSION);
        f.setFrameBuffer(px.data(), 1, 64);
        f.writePixels(64);
    }
    std::ifstream in(small, std::ios::binary);
    Bytes big((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_LT(big.size(), 688u * 16);
    const std::string window("dataWindow\0box2i\0", 17);
    const auto dw = std::search(big.begin(), big.end(), window.begin(), window.end());
    ASSERT_NE(dw, big.end());
    const int32_t side = 10999;
    std::memcpy(&*(dw + 17 + 4 + 8), &side, 4);
    std::memcpy(&*(dw + 17 + 4 + 12), &side, 4);
    std::ofstream(small, std::ios::binary)
        .write(reinterpret_cast<const char*>(big.data()), static_cast<std::streamsize>(big.size()));
    EXPECT_EQ(Tex(small).status, LM_ERR_CORRUPT);
    std::remove(small.c_str());
}

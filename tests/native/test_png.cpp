// The PNG decoder: fixtures are built here sample by sample (every colour type and bit depth,
// palettes with tRNS, colour keys, Adam7, split IDAT, damaged CRCs, trailing bytes), and each is
// decoded by the fast path and by the libspng fallback; both must match the pixels the fixture
// was made from (the fallback within one level on 16-bit files, where it truncates).
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/common.h"
#include "common/resize.h"
#include "png/png_decode.h"
#include "support/ScopedEnv.h"

using namespace lm;

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Next(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

void Put32(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Chunk(Bytes& file, const char* type, const Bytes& body, bool badCrc = false) {
    Put32(file, static_cast<uint32_t>(body.size()));
    const size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), body.begin(), body.end());
    uint32_t crc =
        static_cast<uint32_t>(crc32(0, file.data() + start, static_cast<uInt>(body.size() + 4)));
    Put32(file, badCrc ? crc ^ 1u : crc);
}

Bytes Zlib(const Bytes& raw) {
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    Bytes z(n);
    EXPECT_EQ(compress2(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 6), Z_OK);
    z.resize(n);
    return z;
}

int Channels(int ct) {
    return ct == 2 ? 3 : ct == 4 ? 2 : ct == 6 ? 4 : 1;
}

// A picture described by its samples; Build() writes it as a PNG, Expected() gives the RGBA8
// the fast path must produce.
struct Spec {
    const char* name;
    int ct, depth, w, h;
    bool interlace = false;
    int paletteCount = 0;
    Bytes trns;         // raw tRNS body
    int idatParts = 1;  // split the zlib stream over this many IDAT chunks
    bool textBetweenIdat = false;
    bool badIhdrCrc = false, badPlteCrc = false, badTrnsCrc = false, badIdatCrc = false;
    size_t trailing = 0;  // garbage bytes after IEND
    uint32_t seed = 1;
    int forceIndex = -1;           // palette: this index at pixel 0
    bool unknownCritical = false;  // an unknown critical chunk after IHDR
};

struct Fixture {
    Bytes file;
    std::vector<uint16_t> samples;  // w*h*channels
    Bytes palette;                  // count*3
};

// Filters a row with the given type, as an encoder would.
Bytes FilterRow(int type, const Bytes& row, const Bytes& prior, int bpp) {
    Bytes out(row.size() + 1);
    out[0] = static_cast<uint8_t>(type);
    for (size_t i = 0; i < row.size(); ++i) {
        const int a = i >= static_cast<size_t>(bpp) ? row[i - bpp] : 0;
        const int b = prior[i];
        const int c = i >= static_cast<size_t>(bpp) ? prior[i - bpp] : 0;
        int pred = 0;
        switch (type) {
            case 1:
                pred = a;
                break;
            case 2:
                pred = b;
                break;
            case 3:
                pred = (a + b) / 2;
                break;
            case 4: {
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            } break;
            default:
                break;
        }
        out[i + 1] = static_cast<uint8_t>(row[i] - pred);
    }
    return out;
}

// Packs samples [x0, x0+dx*k) of row y into PNG row bytes.
Bytes PackRow(const Fixture& fx, const Spec& s, int y, int x0, int dx) {
    const int ch = Channels(s.ct);
    const int n = (s.w - x0 + dx - 1) / dx;
    Bytes row((static_cast<size_t>(n) * ch * s.depth + 7) / 8, 0);
    size_t bit = 0;
    for (int k = 0; k < n; ++k) {
        const int x = x0 + k * dx;
        for (int c = 0; c < ch; ++c) {
            const uint16_t v = fx.samples[(static_cast<size_t>(y) * s.w + x) * ch + c];
            if (s.depth == 16) {
                row[bit / 8] = static_cast<uint8_t>(v >> 8);
                row[bit / 8 + 1] = static_cast<uint8_t>(v);
            } else if (s.depth == 8) {
                row[bit / 8] = static_cast<uint8_t>(v);
            } else {
                row[bit / 8] |= static_cast<uint8_t>(v << (8 - s.depth - bit % 8));
            }
            bit += static_cast<size_t>(s.depth);
        }
    }
    return row;
}

Bytes RawImage(const Fixture& fx, const Spec& s) {
    const int bpp = std::max(1, Channels(s.ct) * s.depth / 8);
    Bytes raw;
    auto pass = [&](int x0, int y0, int dx, int dy) {
        if (x0 >= s.w || y0 >= s.h) return;
        Bytes prior;
        int type = 0;
        for (int y = y0; y < s.h; y += dy) {
            Bytes row = PackRow(fx, s, y, x0, dx);
            if (prior.empty()) prior.assign(row.size(), 0);
            Bytes f = FilterRow(type, row, prior, bpp);
            raw.insert(raw.end(), f.begin(), f.end());
            prior = row;
            type = (type + 1) % 5;  // every filter in turn
        }
    };
    if (!s.interlace) {
        pass(0, 0, 1, 1);
    } else {
        const int p[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (auto& q : p)
            pass(q[0], q[1], q[2], q[3]);
    }
    return raw;
}

Fixture Build(const Spec& s) {
    Fixture fx;
    uint32_t seed = s.seed * 2654435761u + 17;
    const int ch = Channels(s.ct);
    const uint32_t maxv = (1u << s.depth) - 1;
    fx.samples.resize(static_cast<size_t>(s.w) * s.h * ch);
    for (size_t i = 0; i < fx.samples.size(); ++i) {
        uint32_t v = Next(seed) & maxv;
        if (s.ct == 3) v %= static_cast<uint32_t>(std::max(s.paletteCount, 1));
        fx.samples[i] = static_cast<uint16_t>(v);
    }
    if (s.forceIndex >= 0) fx.samples[0] = static_cast<uint16_t>(s.forceIndex);
    // Put the colour key itself into the picture so that transparency really shows.
    if (s.ct == 0 && s.trns.size() >= 2)
        fx.samples[1] = static_cast<uint16_t>(((s.trns[0] << 8) | s.trns[1]) & maxv);
    if (s.ct == 2 && s.trns.size() >= 6)
        for (int c = 0; c < 3; ++c)
            fx.samples[3 + c] =
                static_cast<uint16_t>(((s.trns[2 * c] << 8) | s.trns[2 * c + 1]) & maxv);
    for (int i = 0; i < s.paletteCount * 3; ++i)
        fx.palette.push_back(static_cast<uint8_t>(Next(seed)));

    Bytes& f = fx.file;
    f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    Put32(ihdr, static_cast<uint32_t>(s.w));
    Put32(ihdr, static_cast<uint32_t>(s.h));
    ihdr.push_back(static_cast<uint8_t>(s.depth));
    ihdr.push_back(static_cast<uint8_t>(s.ct));
    ihdr.push_back(0);
    ihdr.push_back(0);
    ihdr.push_back(s.interlace ? 1 : 0);
    Chunk(f, "IHDR", ihdr, s.badIhdrCrc);
    if (s.unknownCritical) Chunk(f, "CrIT", Bytes{1, 2, 3});
    if (s.paletteCount) Chunk(f, "PLTE", fx.palette, s.badPlteCrc);
    if (!s.trns.empty()) Chunk(f, "tRNS", s.trns, s.badTrnsCrc);
    const Bytes z = Zlib(RawImage(fx, s));
    const size_t part = (z.size() + s.idatParts - 1) / s.idatParts;
    for (int i = 0; i < s.idatParts; ++i) {
        const size_t a = std::min(z.size(), part * i), b = std::min(z.size(), part * (i + 1));
        Chunk(f, "IDAT", Bytes(z.begin() + static_cast<long>(a), z.begin() + static_cast<long>(b)),
              s.badIdatCrc);
        if (s.textBetweenIdat && i == 0) Chunk(f, "tEXt", Bytes{'k', 0, 'v'});
    }
    Chunk(f, "IEND", {});
    for (size_t i = 0; i < s.trailing; ++i)
        f.push_back(static_cast<uint8_t>(Next(seed)));
    return fx;
}

uint8_t To8(uint32_t v, int depth) {
    if (depth == 16) return png_reduce16(v);
    if (depth == 8) return static_cast<uint8_t>(v);
    return static_cast<uint8_t>(v * 255 / ((1u << depth) - 1));
}

Bytes Expected(const Fixture& fx, const Spec& s) {
    const int ch = Channels(s.ct);
    Bytes out(static_cast<size_t>(s.w) * s.h * 4);
    const bool key = (s.ct == 0 && s.trns.size() >= 2) || (s.ct == 2 && s.trns.size() >= 6);
    for (size_t p = 0; p < static_cast<size_t>(s.w) * s.h; ++p) {
        const uint16_t* v = &fx.samples[p * ch];
        uint8_t* d = &out[p * 4];
        switch (s.ct) {
            case 0:
                d[0] = d[1] = d[2] = To8(v[0], s.depth);
                d[3] = (key && v[0] == ((s.trns[0] << 8) | s.trns[1])) ? 0 : 255;
                break;
            case 2: {
                bool k = key;
                for (int c = 0; c < 3; ++c) {
                    d[c] = To8(v[c], s.depth);
                    k = k && v[c] == ((s.trns[2 * c] << 8) | s.trns[2 * c + 1]);
                }
                d[3] = k ? 0 : 255;
            } break;
            case 3:
                if (v[0] < s.paletteCount) {
                    std::memcpy(d, &fx.palette[v[0] * 3u], 3);
                    d[3] = v[0] < s.trns.size() ? s.trns[v[0]] : 255;
                } else {
                    d[0] = d[1] = d[2] = 0;
                    d[3] = 255;
                }
                break;
            case 4:
                d[0] = d[1] = d[2] = To8(v[0], s.depth);
                d[3] = To8(v[1], s.depth);
                break;
            default:
                for (int c = 0; c < 4; ++c)
                    d[c] = To8(v[c], s.depth);
        }
    }
    return out;
}

struct Decoded {
    int32_t status = 0;
    Bytes px;
    int32_t w = 0, h = 0;
};

Decoded Decode(const Bytes& f, int32_t flags, int32_t maxW = 0, int32_t maxH = 0) {
    Decoded d;
    uint8_t* out = nullptr;
    d.status = lm_png_decode_ex(f.data(), f.size(), maxW, maxH, flags, &out, &d.w, &d.h);
    if (out) {
        d.px.assign(out, out + static_cast<size_t>(d.w) * d.h * 4);
        lm_free(out);
    }
    return d;
}

int MaxDiff(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return 999;
    int m = 0;
    for (size_t i = 0; i < a.size(); ++i)
        m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// Test names and failure messages show a case by its name.
void PrintTo(const Spec& s, std::ostream* os) {
    *os << s.name;
}

const Spec kCases[] = {
    {"grey1", 0, 1, 37, 11},
    {"grey2", 0, 2, 37, 11},
    {"grey4", 0, 4, 37, 11},
    {"grey8", 0, 8, 37, 11},
    {"grey16", 0, 16, 37, 11},
    {"rgb8", 2, 8, 41, 13},
    {"rgb16", 2, 16, 41, 13},
    {"pal1", 3, 1, 33, 9, false, 2},
    {"pal2", 3, 2, 33, 9, false, 4},
    {"pal4", 3, 4, 33, 9, false, 16},
    {"pal8", 3, 8, 33, 9, false, 256},
    {"greyalpha8", 4, 8, 29, 12},
    {"greyalpha16", 4, 16, 29, 12},
    {"rgba8", 6, 8, 45, 17},
    {"rgba16", 6, 16, 45, 17},
    {"pal8 trns", 3, 8, 33, 9, false, 40, {0, 128, 7}},
    {"grey16 key", 0, 16, 37, 11, false, 0, {0x12, 0x34}},
    {"grey8 key 300", 0, 8, 37, 11, false, 0, {0x01, 0x2C}},
    {"grey8 key", 0, 8, 37, 11, false, 0, {0x00, 0x2C}},
    {"rgb8 key", 2, 8, 41, 13, false, 0, {0, 10, 0, 20, 0, 30}},
    {"rgb16 key", 2, 16, 41, 13, false, 0, {1, 10, 2, 20, 3, 30}},
    {"interlaced rgb8", 2, 8, 23, 19, true},
    {"interlaced grey4", 0, 4, 23, 19, true},
    {"interlaced rgba16", 6, 16, 9, 9, true},
    {"split idat", 6, 8, 45, 17, false, 0, {}, 4},
    {"idat crc damaged", 2, 8, 41, 13, false, 0, {}, 2, false, false, false, false, true},
    {"trailing garbage", 6, 8, 45, 17, false, 0, {}, 1, false, false, false, false, false, 100},
    {"rgba8 one pixel", 6, 8, 1, 1},
    {"rgb16 one column", 2, 16, 1, 30},
};

class PngFixture : public ::testing::TestWithParam<Spec> {};

}  // namespace

TEST_P(PngFixture, FastPathAndFallbackGiveTheSamplesBack) {
    const Spec& s = GetParam();
    const Fixture fx = Build(s);
    const Bytes want = Expected(fx, s);
    const Decoded fast = Decode(fx.file, 0);
    const Decoded slow = Decode(fx.file, 1);
    ASSERT_EQ(fast.status, LM_OK);
    EXPECT_EQ(fast.w, s.w);
    EXPECT_EQ(fast.h, s.h);
    // Interlaced and 16-bit files go to libspng on both calls; it truncates 16-bit samples.
    const int tolerance = (s.interlace && s.depth == 16) ? 1 : 0;
    EXPECT_LE(MaxDiff(fast.px, want), tolerance) << "default path";
    if (s.badIdatCrc) return;  // libspng refuses what the fast path accepts
    ASSERT_EQ(slow.status, LM_OK);
    EXPECT_LE(MaxDiff(slow.px, want), s.depth == 16 ? 1 : 0) << "libspng";
}

// libspng refuses an unknown critical chunk; the fast path steps over chunks it does not need.
// So such a file decodes only if the fast path really took it.
TEST(PngFixtureTable, FastPathTakesEveryNonInterlacedKindOfEightBitsOrMore) {
    for (Spec s : kCases) {
        if (s.interlace || s.depth < 8 || s.badIhdrCrc || s.badPlteCrc || s.badTrnsCrc) continue;
        SCOPED_TRACE(s.name);
        s.unknownCritical = true;
        const Fixture fx = Build(s);
        const Decoded fast = Decode(fx.file, 0);
        ASSERT_EQ(fast.status, LM_OK);
        EXPECT_EQ(MaxDiff(fast.px, Expected(fx, s)), 0);
        EXPECT_NE(Decode(fx.file, 1).status, LM_OK);
    }
}

TEST(PngFixtureTable, BoxedDecodeIsTheAreaReductionOfTheFullPicture) {
    for (const Spec& s : kCases) {
        if (s.w < 4 || s.h < 4) continue;
        SCOPED_TRACE(s.name);
        const Fixture fx = Build(s);
        const Decoded full = Decode(fx.file, 0);
        const Decoded boxed = Decode(fx.file, 0, s.w / 2, s.h / 2);
        ASSERT_EQ(boxed.status, LM_OK);
        const FitSize t = fit_into_box(s.w, s.h, s.w / 2, s.h / 2);
        ASSERT_EQ(boxed.w, t.width);
        ASSERT_EQ(boxed.h, t.height);
        Bytes ref(static_cast<size_t>(t.width) * t.height * 4);
        ASSERT_EQ(resample_rgba8_into(full.px.data(), s.w, s.h, ref.data(), t.width, t.height), 0);
        EXPECT_EQ(MaxDiff(boxed.px, ref), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PngFixture, ::testing::ValuesIn(kCases), [](const auto& i) {
    std::string n = i.param.name;
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

// Files the fast path must not take, or fails on: whatever happens, the answer is libspng's.
TEST(PngFallback, DamagedFilesGetTheGeneralDecodersAnswer) {
    Spec ihdr{"ihdr crc", 2, 8, 20, 10};
    ihdr.badIhdrCrc = true;
    Spec plte{"plte crc", 3, 8, 20, 10, false, 16};
    plte.badPlteCrc = true;
    Spec trns{"trns crc", 3, 8, 20, 10, false, 16, {0, 1, 2}};
    trns.badTrnsCrc = true;
    Spec text{"idat split by text", 6, 8, 40, 30, false, 0, {}, 3};
    text.textBetweenIdat = true;
    for (const Spec& s : {ihdr, plte, trns, text}) {
        const Fixture fx = Build(s);
        PngChunkFacts facts;
        if (std::string(s.name) != text.name)
            EXPECT_FALSE(png_walk_chunks(fx.file.data(), fx.file.size(), facts)) << s.name;
        const Decoded a = Decode(fx.file, 0);
        const Decoded b = Decode(fx.file, 1);
        EXPECT_EQ(a.status, b.status) << s.name;
        EXPECT_EQ(a.px, b.px) << s.name;
    }
}

TEST(PngFallback, FilterTypeFiveGoesToLibspng) {
    const Spec s{"rgba8", 6, 8, 8, 4};
    Fixture fx = Build(s);
    // Rebuild the IDAT with a bad filter byte on row 2.
    Bytes raw = RawImage(fx, s);
    raw[2 * (8 * 4 + 1)] = 5;
    Bytes f(fx.file.begin(), fx.file.begin() + 33);
    Chunk(f, "IDAT", Zlib(raw));
    Chunk(f, "IEND", {});
    const Decoded a = Decode(f, 0), b = Decode(f, 1);
    EXPECT_NE(a.status, LM_OK);
    EXPECT_EQ(a.status, b.status);
}

TEST(PngFastPath, PaletteIndexPastTheEntriesIsOpaqueBlack) {
    Spec s{"pal", 3, 8, 4, 2, false, 16, {10, 20, 30}};
    s.forceIndex = 200;
    const Fixture fx = Build(s);
    const Decoded d = Decode(fx.file, 0);
    ASSERT_EQ(d.status, LM_OK);
    EXPECT_EQ(Bytes(d.px.begin(), d.px.begin() + 4), (Bytes{0, 0, 0, 255}));
    EXPECT_EQ(MaxDiff(d.px, Expected(fx, s)), 0);
}

TEST(PngFastPath, SixteenBitReductionRounds) {
    EXPECT_EQ(png_reduce16(0xFFFF), 255);
    EXPECT_EQ(png_reduce16(0x8080), 128);
    EXPECT_EQ(png_reduce16(0x0080), 0);
    EXPECT_EQ(png_reduce16(0), 0);
}

// The vector filters must equal the plain ones for every pixel size they serve, including
// rows whose length is not a multiple of 16 and values that wrap.
TEST(PngUnfilter, VectorPathsEqualScalar) {
    for (int bpp : {1, 2, 3, 4, 6, 8}) {
        for (int w : {1, 5, 16, 33}) {
            const size_t rowBytes = static_cast<size_t>(w) * bpp;
            const uint32_t rows = 10;
            Bytes a((rowBytes + 1) * rows + 64, 0);
            uint32_t seed = 99u + static_cast<uint32_t>(bpp * 100 + w);
            for (uint32_t y = 0; y < rows; ++y) {
                a[y * (rowBytes + 1)] = static_cast<uint8_t>(y % 5);
                for (size_t i = 0; i < rowBytes; ++i)
                    a[y * (rowBytes + 1) + 1 + i] = static_cast<uint8_t>(Next(seed));
            }
            Bytes b = a, c = a;
            ASSERT_TRUE(png_unfilter(a.data(), rowBytes, rows, bpp, false, false));
            ASSERT_TRUE(png_unfilter(b.data(), rowBytes, rows, bpp, false, true));
            EXPECT_EQ(a, b) << "bpp " << bpp << " w " << w;
            ASSERT_TRUE(png_unfilter(c.data(), rowBytes, rows, bpp, true, false));
            for (uint32_t y = 0; y < rows; ++y)
                EXPECT_EQ(0, std::memcmp(&c[y * rowBytes], &a[y * (rowBytes + 1) + 1], rowBytes))
                    << "compacted row " << y;
        }
    }
}

TEST(PngFastPath, OneThreadAndManyGiveTheSameBytes) {
    const Spec s{"big grey16", 0, 16, 300, 700};
    const Fixture fx = Build(s);
    std::optional<lumora::test::ScopedEnv> threads;
    threads.emplace("LUMORA_THREADS", "1");
    const Decoded one = Decode(fx.file, 0, 0, 0);
    const Decoded oneBoxed = Decode(fx.file, 0, 100, 100);
    threads->Set("8");
    const Decoded many = Decode(fx.file, 0, 0, 0);
    const Decoded manyBoxed = Decode(fx.file, 0, 100, 100);
    threads.reset();
    ASSERT_EQ(one.status, LM_OK);
    EXPECT_EQ(one.px, many.px);
    EXPECT_EQ(oneBoxed.px, manyBoxed.px);
}

TEST(PngExports, ArgumentsAndOutPointers) {
    const Fixture fx = Build({"rgb8", 2, 8, 4, 4});
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    int32_t w = 7, h = 7;
    EXPECT_EQ(lm_png_decode(nullptr, 10, 0, 0, &out, &w, &h), LM_ERR_ARGUMENT);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(lm_png_decode(fx.file.data(), 0, 0, 0, &out, &w, &h), LM_ERR_ARGUMENT);
    EXPECT_EQ(lm_png_decode(fx.file.data(), fx.file.size(), 0, 0, nullptr, &w, &h),
              LM_ERR_ARGUMENT);
    lm_png_info_t info{};
    EXPECT_EQ(lm_png_info(fx.file.data(), fx.file.size(), nullptr), LM_ERR_ARGUMENT);
    EXPECT_EQ(lm_png_info(nullptr, 1, &info), LM_ERR_ARGUMENT);
    size_t n = 5;
    EXPECT_EQ(lm_png_extract_icc(fx.file.data(), fx.file.size(), &out, nullptr), LM_ERR_ARGUMENT);
    EXPECT_EQ(lm_png_extract_icc(fx.file.data(), 0, &out, &n), LM_ERR_ARGUMENT);
    EXPECT_EQ(n, 0u);
}

TEST(PngExports, InfoRecord) {
    const struct {
        Spec spec;
        lm_png_info_t want;
    } cases[] = {
        {{"rgba16", 6, 16, 5, 3}, {5, 3, 16, 6, 0, 1, 0}},
        {{"pal4", 3, 4, 7, 2, false, 4}, {7, 2, 4, 3, 0, 0, 0}},
        {{"pal8 trns", 3, 8, 7, 2, false, 4, {1}}, {7, 2, 8, 3, 0, 1, 0}},
        {{"grey key", 0, 8, 7, 2, false, 0, {0, 1}}, {7, 2, 8, 0, 0, 1, 0}},
        {{"interlaced", 2, 8, 9, 9, true}, {9, 9, 8, 2, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        const Fixture fx = Build(c.spec);
        lm_png_info_t got{};
        ASSERT_EQ(lm_png_info(fx.file.data(), fx.file.size(), &got), LM_OK) << c.spec.name;
        EXPECT_EQ(0, std::memcmp(&got, &c.want, sizeof got)) << c.spec.name;
    }
}

TEST(PngExports, IccProfileIsInflatedOrAbsent) {
    Fixture fx = Build({"rgb8", 2, 8, 4, 4});
    uint8_t* out = nullptr;
    size_t n = 1;
    ASSERT_EQ(lm_png_extract_icc(fx.file.data(), fx.file.size(), &out, &n), LM_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0u);

    Bytes profile(300);
    for (size_t i = 0; i < profile.size(); ++i)
        profile[i] = static_cast<uint8_t>(i * 7);
    Bytes body = {'t', 'e', 's', 't', 0, 0};
    const Bytes z = Zlib(profile);
    body.insert(body.end(), z.begin(), z.end());
    Bytes f(fx.file.begin(), fx.file.begin() + 33);  // signature + IHDR
    Chunk(f, "iCCP", body);
    f.insert(f.end(), fx.file.begin() + 33, fx.file.end());
    lm_png_info_t info{};
    ASSERT_EQ(lm_png_info(f.data(), f.size(), &info), LM_OK);
    EXPECT_EQ(info.has_icc, 1);
    ASSERT_EQ(lm_png_extract_icc(f.data(), f.size(), &out, &n), LM_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Bytes(out, out + n), profile);
    lm_free(out);
}

TEST(PngHostile, HugeSidesAreRefusedBeforeAllocating) {
    for (uint32_t side : {0x7FFFFFFFu, 70000u, 1048577u}) {
        Bytes f = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        Bytes ihdr;
        Put32(ihdr, side);
        Put32(ihdr, side);
        for (uint8_t b : {8, 6, 0, 0, 0})
            ihdr.push_back(b);
        Chunk(f, "IHDR", ihdr);
        Chunk(f, "IDAT", Zlib(Bytes(100, 0)));
        Chunk(f, "IEND", {});
        for (int flags : {0, 1})
            EXPECT_EQ(Decode(f, flags).status, LM_ERR_TOO_LARGE) << side;
        lm_png_info_t info{};
        EXPECT_EQ(lm_png_info(f.data(), f.size(), &info), LM_ERR_TOO_LARGE) << side;
    }
}

TEST(PngHostile, CutAndMutatedFilesFailCleanly) {
    const Fixture fx = Build({"rgba16", 6, 16, 24, 24});
    // Every cut that loses picture data fails; one inside the closing IEND may still give the
    // whole picture.
    for (size_t cut = 0; cut < fx.file.size() - 12; cut += 7) {
        Bytes f(fx.file.begin(), fx.file.begin() + static_cast<long>(cut));
        if (f.empty()) f.push_back(0);
        const Decoded d = Decode(f, 0);
        EXPECT_LT(d.status, 0) << cut;
        EXPECT_TRUE(d.px.empty());
    }
    uint32_t seed = 7;
    for (int round = 0; round < 300; ++round) {
        Bytes f = fx.file;
        for (int k = 0; k < 3; ++k)
            f[8 + Next(seed) % (f.size() - 8)] ^= static_cast<uint8_t>(1 + Next(seed) % 255);
        for (int flags : {0, 1}) {
            const Decoded d = Decode(f, flags);
            EXPECT_GE(d.status, LM_ERR_INTERNAL);
            EXPECT_LE(d.status, LM_OK);
            if (d.status == LM_OK) EXPECT_EQ(d.px.size(), static_cast<size_t>(d.w) * d.h * 4);
        }
        lm_png_info_t info;
        lm_png_info(f.data(), f.size(), &info);
    }
}

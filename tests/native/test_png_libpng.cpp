// The PNG decoder against libpng: files written by libpng's own encoder (its adaptive filter
// choice, so every filter type appears) over a table of colour types and bit depths, each
// plain and Adam7-interlaced, noisy and smooth, at odd sizes that leave vector loops with
// tails. libpng reads them back through its expand / scale-16 / grey-to-RGB / filler transforms
// into RGBA8, which is exactly what lm_png_decode must return; libspng, which truncates 16-bit
// samples instead of rounding them, may differ by one there.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lumora_core.h"
#include "png/png_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Kind {
    const char* name;
    int colorType;
    int depth;
    Bytes trns;  // raw tRNS body, empty for none
};

struct Picture {
    int w, h;
    bool interlace;
    bool smooth;
};

uint32_t Next(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

int Channels(int ct) {
    return ct == 2 ? 3 : ct == 4 ? 2 : ct == 6 ? 4 : 1;
}

// libpng writes no palette longer than the bit depth can index, nor an index past its end.
int PaletteSize(int depth) {
    return std::min(180, 1 << depth);
}

// One sample per byte below 8 bits (written with png_set_packing), big-endian pairs at 16.
Bytes Samples(const Kind& k, const Picture& p, uint32_t seed) {
    const int ch = Channels(k.colorType);
    const uint32_t maxv = (1u << k.depth) - 1;
    const int bytes = k.depth == 16 ? 2 : 1;
    Bytes px(static_cast<size_t>(p.w) * p.h * ch * bytes);
    size_t i = 0;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x)
            for (int c = 0; c < ch; ++c) {
                uint32_t v = Next(seed);
                if (p.smooth) {
                    // A gradient with a little noise: the kind of rows Paeth and Avg win on.
                    const uint32_t g = static_cast<uint32_t>((x * 7 + y * 5 + c * 40) % 256);
                    v = (g * (maxv + 1) / 256 + (v % 3)) & maxv;
                }
                v &= maxv;
                if (k.colorType == 3) v %= PaletteSize(k.depth);
                if (bytes == 2) {
                    px[i++] = static_cast<uint8_t>(v >> 8);
                    px[i++] = static_cast<uint8_t>(v);
                } else {
                    px[i++] = static_cast<uint8_t>(v);
                }
            }
    // The colour key itself at the second pixel so transparency really shows.
    if (!k.trns.empty() && k.colorType != 3) {
        const int keyBytes = k.depth == 16 ? 2 : 1;
        for (int c = 0; c < ch && p.w * p.h > 1; ++c) {
            const uint32_t key = static_cast<uint32_t>((k.trns[2 * c] << 8) | k.trns[2 * c + 1]);
            uint8_t* d = &px[(static_cast<size_t>(ch) + c) * keyBytes];
            if (keyBytes == 2) {
                d[0] = static_cast<uint8_t>(key >> 8);
                d[1] = static_cast<uint8_t>(key);
            } else {
                d[0] = static_cast<uint8_t>(key & ((1u << k.depth) - 1));
            }
        }
    }
    return px;
}

void Append(png_structp p, png_bytep data, png_size_t n) {
    auto* v = static_cast<Bytes*>(png_get_io_ptr(p));
    v->insert(v->end(), data, data + n);
}
void NoFlush(png_structp) {}

// libpng's encoder, C style: nothing with a destructor is created after setjmp.
bool Encode(const Kind& k, const Picture& pic, const uint8_t* px, png_bytepp rows, Bytes* out) {
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = p ? png_create_info_struct(p) : nullptr;
    if (!info) {
        png_destroy_write_struct(&p, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        return false;
    }
    png_set_write_fn(p, out, Append, NoFlush);
    png_set_IHDR(p, info, static_cast<png_uint_32>(pic.w), static_cast<png_uint_32>(pic.h), k.depth,
                 k.colorType, pic.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (k.depth >= 8) png_set_filter(p, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_color palette[180];
    if (k.colorType == 3) {
        for (int i = 0; i < PaletteSize(k.depth); ++i)
            palette[i] = {static_cast<png_byte>(i * 3), static_cast<png_byte>(255 - i),
                          static_cast<png_byte>(i * 7)};
        png_set_PLTE(p, info, palette, PaletteSize(k.depth));
        if (!k.trns.empty())
            png_set_tRNS(p, info, k.trns.data(), static_cast<int>(k.trns.size()), nullptr);
    } else if (!k.trns.empty()) {
        png_color_16 key{};
        auto at = [&](int i) { return static_cast<png_uint_16>((k.trns[i] << 8) | k.trns[i + 1]); };
        if (k.colorType == 0) {
            key.gray = at(0);
        } else {
            key.red = at(0);
            key.green = at(2);
            key.blue = at(4);
        }
        png_set_tRNS(p, info, nullptr, 0, &key);
    }
    png_write_info(p, info);
    if (k.depth < 8) png_set_packing(p);
    const size_t stride =
        static_cast<size_t>(pic.w) * Channels(k.colorType) * (k.depth == 16 ? 2 : 1);
    for (int y = 0; y < pic.h; ++y)
        rows[y] = const_cast<uint8_t*>(px) + stride * y;
    png_write_image(p, rows);
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return true;
}

struct Source {
    const uint8_t* data;
    size_t size, pos;
};

void ReadFrom(png_structp p, png_bytep out, png_size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(p));
    if (n > s->size - s->pos) png_error(p, "read past the end");
    std::memcpy(out, s->data + s->pos, n);
    s->pos += n;
}

// libpng's reader into RGBA8: palette and low bit depths expanded, tRNS to alpha, 16 bits
// scaled with rounding, grey spread to RGB, opaque alpha added. C style as above.
bool DecodeWithLibpng(const Bytes& file, png_bytepp rows, int h, uint8_t* rgba, int w) {
    Source src{file.data(), file.size(), 0};
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = p ? png_create_info_struct(p) : nullptr;
    if (!info) {
        png_destroy_read_struct(&p, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        return false;
    }
    png_set_read_fn(p, &src, ReadFrom);
    png_read_info(p, info);
    png_set_expand(p);
    png_set_scale_16(p);
    png_set_gray_to_rgb(p);
    png_set_filler(p, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(p);
    png_read_update_info(p, info);
    if (png_get_rowbytes(p, info) != static_cast<size_t>(w) * 4) png_error(p, "not RGBA8");
    for (int y = 0; y < h; ++y)
        rows[y] = rgba + static_cast<size_t>(y) * w * 4;
    png_read_image(p, rows);
    png_read_end(p, nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
    return true;
}

int MaxDiff(const Bytes& a, const uint8_t* b, size_t n) {
    if (a.size() != n) return 999;
    int m = 0;
    for (size_t i = 0; i < n; ++i)
        m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

void PrintTo(const Kind& k, std::ostream* os) {
    *os << k.name;
}

const Kind kKinds[] = {
    {"grey1", 0, 1, {}},
    {"grey2", 0, 2, {}},
    {"grey4", 0, 4, {}},
    {"grey8", 0, 8, {}},
    {"grey16", 0, 16, {}},
    {"grey8_key", 0, 8, {0, 77}},
    {"grey16_key", 0, 16, {0x12, 0x34}},
    {"rgb8", 2, 8, {}},
    {"rgb16", 2, 16, {}},
    {"rgb8_key", 2, 8, {0, 10, 0, 20, 0, 30}},
    {"rgb16_key", 2, 16, {1, 10, 2, 20, 3, 30}},
    {"palette1", 3, 1, {}},
    {"palette2", 3, 2, {}},
    {"palette4", 3, 4, {}},
    {"palette8", 3, 8, {}},
    {"palette8_trns", 3, 8, {0, 64, 128, 200, 255, 7}},
    {"greyalpha8", 4, 8, {}},
    {"greyalpha16", 4, 16, {}},
    {"rgba8", 6, 8, {}},
    {"rgba16", 6, 16, {}},
};

class PngAgainstLibpng : public ::testing::TestWithParam<Kind> {};

}  // namespace

TEST_P(PngAgainstLibpng, DecodesToLibpngsRgba8) {
    const Kind& k = GetParam();
    const int sizes[][2] = {{1, 1}, {5, 3}, {33, 17}, {130, 9}};
    uint32_t seed = 12345;
    for (const auto& size : sizes)
        for (bool interlace : {false, true})
            for (bool smooth : {false, true}) {
                const Picture pic{size[0], size[1], interlace, smooth};
                SCOPED_TRACE(::testing::Message()
                             << pic.w << "x" << pic.h << (interlace ? " interlaced" : "")
                             << (smooth ? " smooth" : " noisy"));
                const Bytes px = Samples(k, pic, Next(seed));
                std::vector<png_bytep> rows(static_cast<size_t>(pic.h));
                Bytes file;
                ASSERT_TRUE(Encode(k, pic, px.data(), rows.data(), &file));
                Bytes want(static_cast<size_t>(pic.w) * pic.h * 4);
                ASSERT_TRUE(DecodeWithLibpng(file, rows.data(), pic.h, want.data(), pic.w));
                for (int32_t flags : {0, 1}) {
                    uint8_t* out = nullptr;
                    int32_t w = 0, h = 0;
                    ASSERT_EQ(lm_png_decode_ex(file.data(), file.size(), 0, 0, flags, &out, &w, &h),
                              LM_OK)
                        << "flags " << flags;
                    ASSERT_EQ(w, pic.w);
                    ASSERT_EQ(h, pic.h);
                    // Interlaced files and flag 1 go to libspng, which truncates 16-bit samples.
                    const bool spng = flags == 1 || interlace;
                    const int tolerance = (spng && k.depth == 16) ? 1 : 0;
                    EXPECT_LE(MaxDiff(want, out, want.size()), tolerance) << "flags " << flags;
                    lm_free(out);
                }
            }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PngAgainstLibpng, ::testing::ValuesIn(kKinds),
                         [](const auto& i) { return std::string(i.param.name); });

// The vector row routines against their plain forms over every 16-bit value and over row
// lengths around the vector widths.
TEST(PngRowConversion, VectorRoutinesEqualThePlainOnes) {
    Bytes all(65536 * 2);
    for (uint32_t v = 0; v < 65536; ++v) {
        all[2 * v] = static_cast<uint8_t>(v >> 8);
        all[2 * v + 1] = static_cast<uint8_t>(v);
    }
    Bytes a(65536), b(65536);
    lm::png_reduce16_row(all.data(), a.data(), 65536, false);
    lm::png_reduce16_row(all.data(), b.data(), 65536, true);
    EXPECT_EQ(a, b);
    for (uint32_t v = 0; v < 65536; v += 257)
        EXPECT_EQ(a[v], v / 257);

    uint32_t seed = 5;
    for (size_t n = 0; n < 40; ++n) {
        Bytes src(n * 3), x(n * 4 + 1, 0xAB), y(n * 4 + 1, 0xAB);
        for (auto& c : src)
            c = static_cast<uint8_t>(Next(seed));
        lm::png_expand_rgb8_row(src.data(), x.data(), n, false);
        lm::png_expand_rgb8_row(src.data(), y.data(), n, true);
        EXPECT_EQ(x, y) << n << " pixels";  // the byte behind the row is untouched too
    }
}

// The JPEG layer: header facts, full and scaled decodes (against a plain TurboJPEG decode),
// the encoder's marker writer, the EXIF and ICC scanners, CMYK, lossless transforms and
// damaged or hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <turbojpeg.h>
#include <cstdio>

#include "common/common.h"
#include "common/resize.h"
#include "icc/icc.h"
#include "jpeg/jpeg_markers.h"
#include "support/ScopedEnv.h"
#include "test_icc_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(int32_t w, int32_t h) {
    Bytes px(static_cast<size_t>(w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(x * 255 / std::max(w - 1, 1));
            p[1] = static_cast<uint8_t>(y * 255 / std::max(h - 1, 1));
            p[2] = static_cast<uint8_t>((x + y) * 255 / std::max(w + h - 2, 1));
            p[3] = 255;
        }
    return px;
}

Bytes Take(uint8_t* p, size_t n) {
    Bytes v(p, p + n);
    lm_free(p);
    return v;
}

Bytes Encode(const Bytes& rgba, int32_t w, int32_t h, int32_t quality = 90, int32_t sub = 2,
             const Bytes& icc = {}, const Bytes& exif = {}) {
    uint8_t* out = nullptr;
    size_t n = 0;
    const int32_t st =
        lm_jpeg_encode(rgba.data(), w, h, quality, sub, icc.empty() ? nullptr : icc.data(),
                       icc.size(), exif.empty() ? nullptr : exif.data(), exif.size(), &out, &n);
    EXPECT_EQ(st, LM_OK);
    return st == LM_OK ? Take(out, n) : Bytes{};
}

struct Decoded {
    int32_t status = 0;
    int32_t w = 0, h = 0;
    Bytes px;
};

Decoded Decode(const Bytes& jpg, int32_t maxW = 0, int32_t maxH = 0) {
    Decoded d;
    uint8_t* out = nullptr;
    d.status = lm_jpeg_decode(jpg.data(), jpg.size(), maxW, maxH, &out, &d.w, &d.h);
    if (d.status == LM_OK)
        d.px = Take(out, static_cast<size_t>(d.w) * d.h * 4);
    else
        EXPECT_EQ(out, nullptr);
    return d;
}

lm_jpeg_info_t Info(const Bytes& jpg, int32_t* status = nullptr) {
    lm_jpeg_info_t i{};
    const int32_t st = lm_jpeg_info(jpg.data(), jpg.size(), &i);
    if (status)
        *status = st;
    else
        EXPECT_EQ(st, LM_OK);
    return i;
}

// A plain TurboJPEG decode to RGBA at a scaling factor: the reference our path must match.
Bytes PlainDecode(const Bytes& jpg, int32_t denom, int32_t* w, int32_t* h) {
    tjhandle t = tjInitDecompress();
    int W, H, sub, cs;
    tjDecompressHeader3(t, jpg.data(), jpg.size(), &W, &H, &sub, &cs);
    *w = (W + denom - 1) / denom;
    *h = (H + denom - 1) / denom;
    Bytes px(static_cast<size_t>(*w) * *h * 4);
    tjDecompress2(t, jpg.data(), jpg.size(), px.data(), *w, 0, *h, TJPF_RGBA, 0);
    tjDestroy(t);
    return px;
}

double MeanDiff(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return 999;
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i)
        s += std::abs(int{a[i]} - int{b[i]});
    return s / static_cast<double>(a.size());
}

// A TIFF block with one IFD0 entry; byte order, type and value can be varied.
Bytes Exif(uint16_t orientation, bool little = true, uint16_t type = 3, uint32_t ifd = 8) {
    Bytes b(26, 0);
    auto put16 = [&](size_t o, uint16_t v) {
        b[o] = static_cast<uint8_t>(little ? v : v >> 8);
        b[o + 1] = static_cast<uint8_t>(little ? v >> 8 : v);
    };
    auto put32 = [&](size_t o, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[o + (little ? i : 3 - i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    b[0] = b[1] = little ? 'I' : 'M';
    put16(2, 42);
    put32(4, ifd);
    put16(8, 1);
    put16(10, 274);
    put16(12, type);
    put32(14, 1);
    put16(18, orientation);
    return b;
}

// Inserts a segment right after SOI.
Bytes WithSegment(const Bytes& jpg, uint8_t marker, const Bytes& payload) {
    Bytes out(jpg.begin(), jpg.begin() + 2);
    out.push_back(0xFF);
    out.push_back(marker);
    const size_t len = payload.size() + 2;
    out.push_back(static_cast<uint8_t>(len >> 8));
    out.push_back(static_cast<uint8_t>(len));
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpg.begin() + 2, jpg.end());
    return out;
}

Bytes IccChunk(uint8_t seq, uint8_t count, const Bytes& data) {
    Bytes p = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, seq, count};
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

// Offset of the first SOFn marker in an encoded file.
size_t SofOffset(const Bytes& jpg) {
    for (size_t i = 2; i + 1 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && (jpg[i + 1] == 0xC0 || jpg[i + 1] == 0xC2)) return i;
    return 0;
}

Bytes WithFrameSize(Bytes jpg, uint16_t w, uint16_t h) {
    const size_t s = SofOffset(jpg);
    jpg[s + 5] = static_cast<uint8_t>(h >> 8);
    jpg[s + 6] = static_cast<uint8_t>(h);
    jpg[s + 7] = static_cast<uint8_t>(w >> 8);
    jpg[s + 8] = static_cast<uint8_t>(w);
    return jpg;
}

}  // namespace

// [SECTION] Encode and decode

TEST(JpegCodec, EverySubsamplingRoundTripsAndMatchesAPlainDecode) {
    const Bytes p = Pattern(640, 480);
    for (int32_t sub = 0; sub <= 5; ++sub) {
        SCOPED_TRACE("subsampling " + std::to_string(sub));
        const Bytes jpg = Encode(p, 640, 480, 90, sub);
        const lm_jpeg_info_t i = Info(jpg);
        EXPECT_EQ(i.width, 640);
        EXPECT_EQ(i.height, 480);
        EXPECT_EQ(i.subsampling, sub);
        EXPECT_EQ(i.colorspace, sub == 3 ? 2 : 1);
        EXPECT_EQ(i.precision, 8);
        EXPECT_EQ(i.orientation, 1);
        EXPECT_EQ(i.has_icc + i.has_exif + i.lossless + i.progressive, 0);
        const Decoded d = Decode(jpg);
        ASSERT_EQ(d.status, LM_OK);
        int32_t w, h;
        EXPECT_EQ(d.px, PlainDecode(jpg, 1, &w, &h));
        if (sub != 3)
            EXPECT_LT(MeanDiff(d.px, p), 4.0);
        else
            for (size_t k = 0; k < d.px.size(); k += 4) {
                ASSERT_EQ(d.px[k], d.px[k + 1]);
                ASSERT_EQ(d.px[k], d.px[k + 2]);
            }
    }
}

TEST(JpegCodec, ScaledDecodeFollowsTheScaleTable) {
    const Bytes jpg = Encode(Pattern(4000, 3000), 4000, 3000, 85, 2);
    const struct {
        int32_t maxW, maxH, w, h, denom;  // denom 0: resampled from the chosen DCT scale
    } cases[] = {
        {0, 0, 4000, 3000, 1},   {-5, -5, 4000, 3000, 1},     {500, 500, 500, 375, 8},
        {600, 450, 600, 450, 0}, {2000, 1500, 2000, 1500, 2}, {3000, 3000, 3000, 2250, 0},
        {1000, 0, 1000, 750, 4}, {8000, 8000, 4000, 3000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxW) + "x" + std::to_string(c.maxH));
        const Decoded d = Decode(jpg, c.maxW, c.maxH);
        ASSERT_EQ(d.status, LM_OK);
        EXPECT_EQ(d.w, c.w);
        EXPECT_EQ(d.h, c.h);
        if (c.denom) {
            // A box the DCT scale meets exactly needs no resample: the library's own output.
            int32_t w, h;
            EXPECT_EQ(d.px, PlainDecode(jpg, c.denom, &w, &h));
        } else {
            // Otherwise the result looks like an area reduction of the full decode.
            int32_t w, h;
            const Bytes full = PlainDecode(jpg, 1, &w, &h);
            Bytes ref(static_cast<size_t>(c.w) * c.h * 4);
            ASSERT_EQ(lm::resample_rgba8_into(full.data(), w, h, ref.data(), c.w, c.h), LM_OK);
            EXPECT_LT(MeanDiff(ref, d.px), 2.0);
        }
    }
}

TEST(JpegCodec, OutputIsTheSameForOneThreadAndMany) {
    const Bytes jpg = Encode(Pattern(1000, 700), 1000, 700, 90, 2);
    std::optional<lumora::test::ScopedEnv> threads;
    threads.emplace("LUMORA_THREADS", "1");
    const Decoded one = Decode(jpg, 333, 333);
    threads->Set("16");
    const Decoded many = Decode(jpg, 333, 333);
    threads.reset();
    ASSERT_EQ(one.status, LM_OK);
    EXPECT_EQ(one.px, many.px);
}

TEST(JpegCodec, OutputBufferGrowsForPicturesThatBarelyCompress) {
    // Noise at quality 100 without subsampling takes several bytes a pixel, far beyond the
    // encoder's first guess, and many APP2 segments come on top.
    Bytes noise(512 * 512 * 4);
    uint32_t s = 1;
    for (auto& b : noise) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        b = static_cast<uint8_t>(s);
    }
    const Bytes profile(20 * 65519 + 5, 0xA5);
    const Bytes jpg = Encode(noise, 512, 512, 100, 0, profile);
    EXPECT_GT(jpg.size(), 512u * 512u * 2u);
    uint8_t* out = nullptr;
    size_t n = 0;
    ASSERT_EQ(lm_jpeg_extract_icc(jpg.data(), jpg.size(), &out, &n), LM_OK);
    EXPECT_EQ(Take(out, n), profile);
    int32_t w, h;
    const Decoded d = Decode(jpg);
    ASSERT_EQ(d.status, LM_OK);
    EXPECT_EQ(d.px, PlainDecode(jpg, 1, &w, &h));
}

TEST(JpegCodec, EncoderRefusesBadArguments) {
    const Bytes p = Pattern(8, 8);
    uint8_t* out = nullptr;
    size_t n = 0;
    const uint8_t one = 1;
    const struct {
        const uint8_t* rgba;
        int32_t w, h, q, sub;
        const uint8_t* icc;
        size_t iccLen;
        int32_t expect;
    } cases[] = {
        {nullptr, 8, 8, 90, 2, nullptr, 0, LM_ERR_ARGUMENT},
        {p.data(), 0, 8, 90, 2, nullptr, 0, LM_ERR_ARGUMENT},
        {p.data(), 70000, 8, 90, 2, nullptr, 0, LM_ERR_TOO_LARGE},
        {p.data(), 8, 8, 0, 2, nullptr, 0, LM_ERR_ARGUMENT},
        {p.data(), 8, 8, 101, 2, nullptr, 0, LM_ERR_ARGUMENT},
        {p.data(), 8, 8, 90, 6, nullptr, 0, LM_ERR_ARGUMENT},
        {p.data(), 8, 8, 90, -1, nullptr, 0, LM_ERR_ARGUMENT},
        {p.data(), 8, 8, 90, 2, nullptr, 5, LM_ERR_ARGUMENT},
        {p.data(), 8, 8, 90, 2, &one, size_t{255} * 65519 + 1, LM_ERR_ARGUMENT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            lm_jpeg_encode(c.rgba, c.w, c.h, c.q, c.sub, c.icc, c.iccLen, nullptr, 0, &out, &n),
            c.expect);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(n, 0u);
    }
    EXPECT_EQ(lm_jpeg_encode(p.data(), 8, 8, 90, 2, nullptr, 0, nullptr, 0, nullptr, &n),
              LM_ERR_ARGUMENT);
}

// [SECTION] EXIF

TEST(JpegExif, OrientationIsReadOnlyFromAWellFormedEntry) {
    const Bytes p = Pattern(32, 32);
    Bytes shortBlock = {'I', 'I', 42, 0, 8, 0};
    Bytes badMark = Exif(6);
    badMark[0] = 'X';
    const struct {
        const char* name;
        Bytes exif;
        int32_t expect;
    } cases[] = {
        {"little-endian 6", Exif(6), 6},
        {"big-endian 8", Exif(8, false), 8},
        {"value 9", Exif(9), 1},
        {"value 0", Exif(0), 1},
        // BYTE and LONG entries count as well as SHORT: the program's reader takes all three,
        // and a picture must turn the same in a box as at full size.
        {"stored as LONG", Exif(6, true, 4), 6},
        {"stored as BYTE", Exif(6, true, 1), 6},
        {"stored as ASCII", Exif(6, true, 2), 1},
        {"bad byte order", badMark, 1},
        {"block under 8 bytes", shortBlock, 1},
        {"IFD offset near 2^32", Exif(6, true, 3, 0xFFFFFFF8u), 1},
        {"IFD offset past the end", Exif(6, true, 3, 30), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes jpg = Encode(p, 32, 32, 80, 0, {}, c.exif);
        const lm_jpeg_info_t i = Info(jpg);
        EXPECT_EQ(i.orientation, c.expect);
        // The finder needs a block of at least 8 bytes before it counts as EXIF at all.
        EXPECT_EQ(i.has_exif, c.exif.size() >= 8 ? 1 : 0);
        EXPECT_EQ(lm::exif_orientation(c.exif.data(), c.exif.size()), c.expect);
    }
    EXPECT_EQ(Info(Encode(p, 32, 32)).orientation, 1);
    EXPECT_EQ(Info(Encode(p, 32, 32)).has_exif, 0);
}

TEST(JpegExif, HeaderIsOptionalAndTheBlockSurvivesExtraction) {
    const Bytes p = Pattern(40, 30);
    const Bytes bare = Exif(6);
    Bytes withHeader = {'E', 'x', 'i', 'f', 0, 0};
    withHeader.insert(withHeader.end(), bare.begin(), bare.end());
    const Bytes a = Encode(p, 40, 30, 85, 0, {}, bare);
    EXPECT_EQ(a, Encode(p, 40, 30, 85, 0, {}, withHeader));
    uint8_t* out = nullptr;
    size_t n = 0;
    ASSERT_EQ(lm_jpeg_extract_exif(a.data(), a.size(), &out, &n), LM_OK);
    EXPECT_EQ(Take(out, n), bare);

    Bytes big(65528, 0);
    EXPECT_EQ(lm_jpeg_encode(p.data(), 40, 30, 85, 0, nullptr, 0, big.data(), big.size(), &out, &n),
              LM_ERR_ARGUMENT);
    big.resize(65527);
    ASSERT_EQ(lm_jpeg_encode(p.data(), 40, 30, 85, 0, nullptr, 0, big.data(), big.size(), &out, &n),
              LM_OK);
    lm_free(out);
}

// [SECTION] ICC

TEST(JpegIcc, LargeProfileIsSplitIntoNumberedSegmentsAfterTheOtherHeaders) {
    Bytes profile(150000);
    uint32_t s = 5;
    for (auto& b : profile) {
        s = s * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(s >> 24);
    }
    const Bytes jpg = Encode(Pattern(32, 32), 32, 32, 80, 2, profile, Exif(3));
    // Walk the segments: APP0, APP1, then APP2 1/3, 2/3, 3/3.
    std::vector<std::pair<uint8_t, size_t>> seen;
    size_t pos = 2;
    while (pos + 4 <= jpg.size() && jpg[pos] == 0xFF && jpg[pos + 1] != 0xDA) {
        const size_t len = (size_t{jpg[pos + 2]} << 8) | jpg[pos + 3];
        seen.push_back({jpg[pos + 1], len});
        if (jpg[pos + 1] == 0xE2) {
            EXPECT_EQ(jpg[pos + 4 + 12], seen.size() - 2);
            EXPECT_EQ(jpg[pos + 4 + 13], 3);
        }
        pos += 2 + len;
    }
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen[0].first, 0xE0);
    EXPECT_EQ(seen[1].first, 0xE1);
    EXPECT_EQ(seen[2], std::make_pair(uint8_t{0xE2}, size_t{65519 + 16}));
    EXPECT_EQ(seen[3], std::make_pair(uint8_t{0xE2}, size_t{65519 + 16}));
    EXPECT_EQ(seen[4], std::make_pair(uint8_t{0xE2}, size_t{18962 + 16}));
    uint8_t* out = nullptr;
    size_t n = 0;
    ASSERT_EQ(lm_jpeg_extract_icc(jpg.data(), jpg.size(), &out, &n), LM_OK);
    EXPECT_EQ(Take(out, n), profile);
    EXPECT_EQ(Info(jpg).has_icc, 1);
    EXPECT_EQ(Info(jpg).orientation, 3);
}

TEST(JpegIcc, ChunksJoinInNumberOrderOnlyWhenTheNumberingHolds) {
    const Bytes base = Encode(Pattern(16, 16), 16, 16);
    const Bytes a = {1, 1, 1}, b = {2, 2}, c = {3};
    const struct {
        const char* name;
        std::vector<Bytes> segments;  // in file order
        Bytes expect;
    } cases[] = {
        {"out of order", {IccChunk(2, 2, b), IccChunk(1, 2, a)}, {1, 1, 1, 2, 2}},
        {"count says 3, two present", {IccChunk(2, 3, b), IccChunk(1, 3, a)}, {2, 2, 1, 1, 1}},
        {"counts disagree", {IccChunk(2, 2, b), IccChunk(1, 3, a)}, {2, 2, 1, 1, 1}},
        {"number twice", {IccChunk(1, 2, a), IccChunk(1, 2, c)}, {1, 1, 1, 3}},
        {"number 0", {IccChunk(0, 1, c)}, {3}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes jpg = base;
        for (auto it = k.segments.rbegin(); it != k.segments.rend(); ++it)
            jpg = WithSegment(jpg, 0xE2, *it);
        uint8_t* out = nullptr;
        size_t n = 0;
        ASSERT_EQ(lm_jpeg_extract_icc(jpg.data(), jpg.size(), &out, &n), LM_OK);
        EXPECT_EQ(Take(out, n), k.expect);
    }
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    size_t n = 7;
    EXPECT_EQ(lm_jpeg_extract_icc(base.data(), base.size(), &out, &n), LM_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0u);
    const Bytes notJpeg = {0x89, 'P', 'N', 'G'};
    EXPECT_EQ(lm_jpeg_extract_icc(notJpeg.data(), notJpeg.size(), &out, &n), LM_ERR_CORRUPT);
    EXPECT_EQ(lm_jpeg_extract_exif(notJpeg.data(), 3, &out, &n), LM_ERR_CORRUPT);
    EXPECT_EQ(lm_jpeg_extract_exif(notJpeg.data(), 0, &out, &n), LM_ERR_ARGUMENT);
}

// [SECTION] CMYK

namespace {

// A CMYK JPEG written by libjpeg itself, with or without the Adobe marker (libjpeg stores
// CMYK inverted when it writes the marker, as Adobe software does).
Bytes CmykJpeg(const Bytes& cmyk, int32_t w, int32_t h, bool adobe) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long n = 0;
    jpeg_mem_dest(&c, &out, &n);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    c.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(cmyk.data() + c.next_scanline * w * 4);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes jpg(out, out + n);
    free(out);
    return jpg;
}

}  // namespace

TEST(JpegCmyk, InkFormulasFollowTheAdobeMarker) {
    // Flat patches so that the DCT at quality 100 returns the stored values almost exactly.
    const int32_t w = 16, h = 16;
    Bytes cmyk(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < cmyk.size(); i += 4) {
        cmyk[i] = 200;
        cmyk[i + 1] = 100;
        cmyk[i + 2] = 40;
        cmyk[i + 3] = 180;
    }
    for (bool adobe : {true, false}) {
        SCOPED_TRACE(adobe ? "adobe" : "plain");
        const Bytes jpg = CmykJpeg(cmyk, w, h, adobe);
        EXPECT_EQ(Info(jpg).colorspace, 3);
        const Decoded d = Decode(jpg);
        ASSERT_EQ(d.status, LM_OK);
        const int expect[3] = {adobe ? (200 * 180 + 127) / 255 : (55 * 75 + 127) / 255,
                               adobe ? (100 * 180 + 127) / 255 : (155 * 75 + 127) / 255,
                               adobe ? (40 * 180 + 127) / 255 : (215 * 75 + 127) / 255};
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(d.px[c], expect[c], 2) << "channel " << c;
        EXPECT_EQ(d.px[3], 255);
    }
}

TEST(JpegCmyk, AProfileThatCannotBeUsedFallsBackToTheFormulas) {
    Bytes cmyk(8 * 8 * 4, 0);
    for (size_t i = 0; i < cmyk.size(); i += 4)
        cmyk[i + 3] = 255;  // no ink, inverted: black
    const Bytes plain = Decode(CmykJpeg(cmyk, 8, 8, true)).px;
    const Bytes jpg = WithSegment(CmykJpeg(cmyk, 8, 8, true), 0xE2, IccChunk(1, 1, Bytes(300, 7)));
    const Decoded d = Decode(jpg);
    ASSERT_EQ(d.status, LM_OK);
    EXPECT_EQ(d.px, plain);
}

TEST(JpegCmyk, AnEmbeddedProfileConvertsTheStoredInk) {
    Bytes cmyk(32 * 16 * 4);
    for (size_t i = 0; i < cmyk.size(); ++i)
        cmyk[i] = static_cast<uint8_t>(i * 37 % 251);
    const Bytes profile = icc_fixtures::CmykProfile();
    for (bool adobe : {true, false}) {
        SCOPED_TRACE(adobe ? "adobe" : "plain");
        Bytes jpg = CmykJpeg(cmyk, 32, 16, adobe);
        // What the file stores, as a plain CMYK decode gives it.
        tjhandle t = tjInitDecompress();
        Bytes stored(cmyk.size());
        tjDecompress2(t, jpg.data(), jpg.size(), stored.data(), 32, 0, 16, TJPF_CMYK, 0);
        tjDestroy(t);
        Bytes expect(cmyk.size());
        ASSERT_EQ(lm::icc_convert_to_srgb(profile.data(), profile.size(),
                                          adobe ? lm::kIccCmykInverted : lm::kIccCmyk,
                                          stored.data(), expect.data(), 32, 16),
                  LM_OK);
        jpg = WithSegment(jpg, 0xE2, IccChunk(1, 1, profile));
        const Decoded d = Decode(jpg);
        ASSERT_EQ(d.status, LM_OK);
        EXPECT_EQ(d.px, expect);
    }
}

// [SECTION] Transforms

namespace {

struct Transformed {
    int32_t status;
    Bytes jpg;
};

Transformed Transform(const Bytes& jpg, int32_t op, int32_t flags, int32_t cx = 0, int32_t cy = 0,
                      int32_t cw = 0, int32_t ch = 0) {
    uint8_t* out = nullptr;
    size_t n = 0;
    Transformed t;
    t.status = lm_jpeg_transform(jpg.data(), jpg.size(), op, cx, cy, cw, ch, flags, &out, &n);
    if (t.status == LM_OK)
        t.jpg = Take(out, n);
    else
        EXPECT_EQ(out, nullptr);
    return t;
}

}  // namespace

TEST(JpegTransform, FourQuarterTurnsGiveBackTheOriginal) {
    const Bytes jpg = Encode(Pattern(64, 48), 64, 48, 90, 2);
    const Bytes ref = Decode(jpg).px;
    for (int32_t op : {1, 3}) {
        Bytes cur = jpg;
        for (int n = 1; n <= 4; ++n) {
            const Transformed t = Transform(cur, op, 1);
            ASSERT_EQ(t.status, LM_OK);
            cur = t.jpg;
            const lm_jpeg_info_t i = Info(cur);
            EXPECT_EQ(i.width, n % 2 ? 48 : 64);
            EXPECT_EQ(i.height, n % 2 ? 64 : 48);
        }
        EXPECT_EQ(Decode(cur).px, ref);
    }
    // Mirrors and the half turn undo themselves.
    for (int32_t op : {2, 4, 5, 6, 7}) {
        SCOPED_TRACE("op " + std::to_string(op));
        const Bytes twice = Transform(Transform(jpg, op, 0).jpg, op, 0).jpg;
        EXPECT_EQ(Decode(twice).px, ref);
    }
}

TEST(JpegTransform, PerfectAndTrimFollowTheMcuGrid) {
    const Bytes odd = Encode(Pattern(1001, 800), 1001, 800, 80, 2);  // 4:2:0, MCU 16x16
    const struct {
        int32_t op, flags, status, w, h;
    } cases[] = {
        {1, 1, LM_OK, 800, 1001},  // height on the grid
        {5, 1, LM_OK, 1001, 800},
        {3, 1, LM_ERR_NOT_BLOCK_ALIGNED, 0, 0},  // width off the grid
        {4, 1, LM_ERR_NOT_BLOCK_ALIGNED, 0, 0},
        {2, 1, LM_ERR_NOT_BLOCK_ALIGNED, 0, 0},
        {7, 1, LM_ERR_NOT_BLOCK_ALIGNED, 0, 0},
        {6, 1, LM_OK, 800, 1001},  // transpose is always perfect
        {3, 2, LM_OK, 800, 992},   // trim drops the partial column
        {3, 0, LM_OK, 800, 1001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("op " + std::to_string(c.op) + " flags " + std::to_string(c.flags));
        const Transformed t = Transform(odd, c.op, c.flags);
        ASSERT_EQ(t.status, c.status);
        if (c.status != LM_OK) continue;
        const lm_jpeg_info_t i = Info(t.jpg);
        EXPECT_EQ(i.width, c.w);
        EXPECT_EQ(i.height, c.h);
    }
}

TEST(JpegTransform, CropMustStartOnTheGridAndStayInside) {
    const Bytes jpg = Encode(Pattern(64, 48), 64, 48, 90, 2);
    const struct {
        int32_t op, x, y, w, h, status, outW, outH;
    } cases[] = {
        {0, 16, 16, 32, 16, LM_OK, 32, 16},
        {0, 16, 16, 0, 0, LM_OK, 48, 32},  // zero sides reach the far edges
        {0, 8, 8, 0, 0, LM_ERR_ARGUMENT, 0, 0},
        {0, 3, 0, 16, 16, LM_ERR_ARGUMENT, 0, 0},
        {0, 64, 0, 0, 0, LM_ERR_ARGUMENT, 0, 0},
        {0, 48, 0, 32, 16, LM_ERR_ARGUMENT, 0, 0},
        {0, -16, 0, 16, 16, LM_ERR_ARGUMENT, 0, 0},
        {1, 16, 32, 16, 16, LM_OK, 16, 16},  // turned picture is 48 x 64
        {1, 0, 48, 16, 32, LM_ERR_ARGUMENT, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("crop " + std::to_string(c.x) + "," + std::to_string(c.y));
        const Transformed t = Transform(jpg, c.op, 0, c.x, c.y, c.w, c.h);
        ASSERT_EQ(t.status, c.status);
        if (c.status != LM_OK) continue;
        EXPECT_EQ(Info(t.jpg).width, c.outW);
        EXPECT_EQ(Info(t.jpg).height, c.outH);
    }
    // The crop's content is the same region of the decoded original.
    const Bytes ref = Decode(jpg).px;
    const Bytes crop = Decode(Transform(jpg, 0, 0, 16, 16, 32, 16).jpg).px;
    Bytes expect;
    for (int y = 16; y < 32; ++y)
        expect.insert(expect.end(), ref.begin() + (y * 64 + 16) * 4,
                      ref.begin() + (y * 64 + 48) * 4);
    EXPECT_LT(MeanDiff(expect, crop), 2.0);
}

TEST(JpegTransform, MarkersAreCopiedAndOrientationResetOnRequest) {
    const Bytes exif = Exif(6, false);
    const Bytes icc(3000, 9);
    const Bytes jpg = Encode(Pattern(64, 48), 64, 48, 90, 2, icc, exif);
    const Transformed kept = Transform(jpg, 1, 0);
    ASSERT_EQ(kept.status, LM_OK);
    EXPECT_EQ(Info(kept.jpg).orientation, 6);
    const Transformed reset = Transform(jpg, 1, 4);
    ASSERT_EQ(reset.status, LM_OK);
    const lm_jpeg_info_t i = Info(reset.jpg);
    EXPECT_EQ(i.orientation, 1);
    EXPECT_EQ(i.has_icc, 1);
    EXPECT_EQ(i.width, 48);
    uint8_t* out = nullptr;
    size_t n = 0;
    ASSERT_EQ(lm_jpeg_extract_exif(reset.jpg.data(), reset.jpg.size(), &out, &n), LM_OK);
    Bytes expect = exif;
    expect[18] = 0;
    expect[19] = 1;  // big-endian 1; every other byte unchanged
    EXPECT_EQ(Take(out, n), expect);
    ASSERT_EQ(lm_jpeg_extract_icc(reset.jpg.data(), reset.jpg.size(), &out, &n), LM_OK);
    EXPECT_EQ(Take(out, n), icc);
    // Without an EXIF block the flag changes nothing and still succeeds.
    EXPECT_EQ(Transform(Encode(Pattern(16, 16), 16, 16), 0, 4).status, LM_OK);
}

TEST(JpegTransform, RefusesBadArguments) {
    const Bytes jpg = Encode(Pattern(16, 16), 16, 16);
    EXPECT_EQ(Transform(jpg, 8, 0).status, LM_ERR_ARGUMENT);
    EXPECT_EQ(Transform(jpg, -1, 0).status, LM_ERR_ARGUMENT);
    EXPECT_EQ(Transform(jpg, 0, 8).status, LM_ERR_ARGUMENT);
    EXPECT_EQ(Transform(jpg, 0, 0, 0, 0, -1, 0).status, LM_ERR_ARGUMENT);
    uint8_t* out = nullptr;
    EXPECT_EQ(lm_jpeg_transform(jpg.data(), jpg.size(), 0, 0, 0, 0, 0, 0, &out, nullptr),
              LM_ERR_ARGUMENT);
}

// [SECTION] Damaged and hostile input

TEST(JpegHostile, FramesTheLibraryCannotDecodeAreReportedButRefused) {
    const Bytes jpg = Encode(Pattern(64, 48), 64, 48, 90, 2);
    const size_t sof = SofOffset(jpg);
    Bytes deep = jpg;
    deep[sof + 4] = 12;  // precision
    Bytes lossless = jpg;
    lossless[sof + 1] = 0xC3;
    const struct {
        const char* name;
        Bytes bytes;
        int32_t precision, lossless;
    } cases[] = {{"12-bit", deep, 12, 0}, {"lossless", lossless, 8, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const lm_jpeg_info_t i = Info(c.bytes);
        EXPECT_EQ(i.width, 64);
        EXPECT_EQ(i.height, 48);
        EXPECT_EQ(i.precision, c.precision);
        EXPECT_EQ(i.lossless, c.lossless);
        EXPECT_EQ(i.subsampling, 2);
        EXPECT_EQ(Decode(c.bytes).status, LM_ERR_UNSUPPORTED);
        EXPECT_EQ(Transform(c.bytes, 1, 0).status, LM_ERR_UNSUPPORTED);
    }
}

TEST(JpegHostile, DeclaredSizesAreCheckedBeforeAnythingIsAllocated) {
    const Bytes jpg = Encode(Pattern(64, 48), 64, 48, 90, 2);
    int32_t st = 0;
    const Bytes huge = WithFrameSize(jpg, 40000, 30000);  // over 2^30 pixels
    Info(huge, &st);
    EXPECT_EQ(st, LM_ERR_TOO_LARGE);
    EXPECT_EQ(Decode(huge, 100, 100).status, LM_ERR_TOO_LARGE);
    EXPECT_EQ(Transform(huge, 1, 0).status, LM_ERR_TOO_LARGE);
    // Full RGBA would pass 2^30 bytes. The file is padded past the end of its picture to the
    // least that so many blocks need (one bit per MCU), so that the box decode below runs.
    Bytes big = WithFrameSize(jpg, 20000, 20000);
    big.resize(big.size() + 1250 * 1250 / 8, 0);
    EXPECT_EQ(Decode(big).status, LM_ERR_TOO_LARGE);
    const Decoded boxed = Decode(big, 2000, 2000);
    EXPECT_EQ(boxed.status, LM_OK);
    EXPECT_EQ(boxed.w, 2000);
    EXPECT_EQ(boxed.h, 2000);
    const Bytes zero = WithFrameSize(jpg, 0, 48);
    Info(zero, &st);
    EXPECT_EQ(st, LM_ERR_CORRUPT);
}

TEST(JpegHostile, CutDataEndsTheDecodeAndTinyClaimsAreCorrupt) {
    // A photo cut in half: its top is decoded as it is, the rest is opaque mid grey rather than
    // a decode of inserted zeros.
    const Bytes jpg = Encode(Pattern(320, 480), 320, 480, 90, 2);
    const Decoded whole = Decode(jpg);
    const Decoded half = Decode(Bytes(jpg.begin(), jpg.begin() + jpg.size() / 2));
    ASSERT_EQ(half.status, LM_OK);
    ASSERT_EQ(whole.status, LM_OK);
    const size_t third = size_t(320) * 4 * 160;
    EXPECT_TRUE(std::equal(whole.px.begin(), whole.px.begin() + third, half.px.begin()));
    for (size_t i = half.px.size() - 320 * 4; i < half.px.size(); i += 4)
        ASSERT_EQ(0, std::memcmp(&half.px[i], "\x80\x80\x80\xff", 4)) << i;
    // A header claiming 6184 x 27392 on a few hundred bytes: fewer than one bit per MCU.
    const Bytes tiny = WithFrameSize(Encode(Pattern(16, 16), 16, 16, 90, 2), 6184, 27392);
    EXPECT_EQ(Decode(tiny, 256, 256).status, LM_ERR_CORRUPT);
}

TEST(JpegHostile, DamagedBytesGiveAStatusNeverACrash) {
    const Bytes jpg = Encode(Pattern(96, 64), 96, 64, 90, 2);
    // A truncated file still decodes: the library fills in what is missing with a warning.
    Bytes cut(jpg.begin(), jpg.begin() + static_cast<std::ptrdiff_t>(jpg.size() * 2 / 3));
    EXPECT_EQ(Decode(cut).status, LM_OK);
    const Bytes garbage(500, 0x5A);
    EXPECT_EQ(Decode(garbage).status, LM_ERR_CORRUPT);
    int32_t st = 0;
    Info(garbage, &st);
    EXPECT_EQ(st, LM_ERR_CORRUPT);
    const Bytes soiOnly = {0xFF, 0xD8, 0xFF, 0xD9};
    EXPECT_EQ(Decode(soiOnly).status, LM_ERR_CORRUPT);
    EXPECT_EQ(lm_jpeg_decode(jpg.data(), 0, 0, 0, nullptr, nullptr, nullptr), LM_ERR_ARGUMENT);
    // Random damage anywhere: every call ends with a status from the documented set.
    uint32_t s = 77;
    for (int round = 0; round < 300; ++round) {
        Bytes bad = jpg;
        for (int k = 0; k < 1 + round % 8; ++k) {
            s = s * 1664525u + 1013904223u;
            bad[2 + (s >> 8) % (bad.size() - 2)] = static_cast<uint8_t>(s >> 3);
        }
        if (round % 5 == 0) bad.resize(bad.size() * (round % 7 + 1) / 8);
        const Decoded d = Decode(bad, round % 3 ? 40 : 0, 0);
        EXPECT_TRUE(d.status == LM_OK || d.status == LM_ERR_CORRUPT ||
                    d.status == LM_ERR_TOO_LARGE || d.status == LM_ERR_UNSUPPORTED)
            << d.status;
        const int32_t t = Transform(bad, 1, round % 4).status;
        EXPECT_TRUE(t == LM_OK || t == LM_ERR_CORRUPT || t == LM_ERR_TOO_LARGE ||
                    t == LM_ERR_UNSUPPORTED || t == LM_ERR_NOT_BLOCK_ALIGNED)
            << t;
    }
}

TEST(JpegHostile, AbsurdScanCountsAreRefused) {
    // A progressive file whose last scan is repeated hundreds of times: each repetition makes
    // the decoder go over the whole picture again.
    tjhandle t = tjInitCompress();
    const Bytes p = Pattern(64, 64);
    unsigned char* out = nullptr;
    unsigned long n = 0;
    tjCompress2(t, p.data(), 64, 0, 64, TJPF_RGBA, &out, &n, TJSAMP_420, 90, TJFLAG_PROGRESSIVE);
    Bytes jpg(out, out + n);
    tjFree(out);
    tjDestroy(t);
    size_t last = 0;
    for (size_t i = 2; i + 1 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA) last = i;
    ASSERT_GT(last, 0u);
    const Bytes scan(jpg.begin() + static_cast<std::ptrdiff_t>(last), jpg.end() - 2);
    Bytes hostile(jpg.begin(), jpg.end() - 2);
    for (int i = 0; i < 600; ++i)
        hostile.insert(hostile.end(), scan.begin(), scan.end());
    hostile.push_back(0xFF);
    hostile.push_back(0xD9);
    EXPECT_EQ(Info(jpg).progressive, 1);
    EXPECT_EQ(Decode(jpg).status, LM_OK);
    EXPECT_EQ(Decode(hostile).status, LM_ERR_CORRUPT);
    EXPECT_EQ(Transform(hostile, 1, 0).status, LM_ERR_CORRUPT);
    EXPECT_GT(lm::jpeg_count_scans(hostile.data(), hostile.size(), 500), 500);
}

// The WebP layer: still round trips (lossless exact, transparent colours included; lossy within
// a tolerance), decoding into a box, animations written and read back frame by frame in any
// order with their durations, and the argument, range and damaged-input statuses.
#include <gtest/gtest.h>

#include <webp/decode.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/common.h"
#include "common/resize.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Gradient(int w, int h, bool alpha) {
    Bytes px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(x * 255 / std::max(w - 1, 1));
            p[1] = static_cast<uint8_t>(y * 255 / std::max(h - 1, 1));
            p[2] = static_cast<uint8_t>((x + y) * 255 / std::max(w + h - 2, 1));
            p[3] = alpha ? static_cast<uint8_t>(255 - x * 127 / std::max(w - 1, 1)) : 255;
        }
    return px;
}

Bytes Encode(const Bytes& px, int w, int h, int quality, bool lossless) {
    uint8_t* out = nullptr;
    size_t n = 0;
    EXPECT_EQ(lm_webp_encode(px.data(), w, h, quality, lossless ? 1 : 0, &out, &n), LM_OK);
    Bytes f(out, out + n);
    lm_free(out);
    return f;
}

struct Decoded {
    int32_t status;
    Bytes px;
    int32_t w = 0, h = 0, sw = 0, sh = 0;
};

Decoded Decode(const Bytes& f, int32_t maxW, int32_t maxH) {
    Decoded d{};
    uint8_t* out = nullptr;
    d.status = lm_webp_decode(f.data(), f.size(), maxW, maxH, &out, &d.w, &d.h, &d.sw, &d.sh);
    if (out) d.px.assign(out, out + static_cast<size_t>(d.w) * d.h * 4);
    lm_free(out);
    return d;
}

double MeanDiff(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return 999;
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i)
        s += std::abs(a[i] - b[i]);
    return s / static_cast<double>(a.size());
}

// Three distinct 32 x 32 frames: frame f has red f*100.
Bytes Frames(int count) {
    Bytes px(static_cast<size_t>(count) * 32 * 32 * 4);
    for (int f = 0; f < count; ++f)
        for (int i = 0; i < 1024; ++i) {
            uint8_t* p = &px[(static_cast<size_t>(f) * 1024 + i) * 4];
            p[0] = static_cast<uint8_t>(f * 100);
            p[1] = static_cast<uint8_t>((i * 8) % 256);
            p[2] = 50;
            p[3] = 255;
        }
    return px;
}

Bytes EncodeAnim(const Bytes& frames, int count, const std::vector<int32_t>& durations, int loop,
                 bool lossless = true) {
    uint8_t* out = nullptr;
    size_t n = 0;
    EXPECT_EQ(lm_webp_anim_encode(frames.data(), count, 32, 32, durations.data(), 80,
                                  lossless ? 1 : 0, loop, &out, &n),
              LM_OK);
    Bytes f(out, out + n);
    lm_free(out);
    return f;
}

struct Anim {
    lm_webp_anim* h = nullptr;
    explicit Anim(const Bytes& f) { EXPECT_EQ(lm_webp_anim_open(f.data(), f.size(), &h), LM_OK); }
    ~Anim() { lm_webp_anim_close(h); }
    // Frame pixels and duration, or the status when it fails.
    std::pair<Bytes, int32_t> Frame(int32_t i, int32_t* status = nullptr) {
        uint8_t* out = nullptr;
        int32_t d = -1;
        const int32_t st = lm_webp_anim_frame(h, i, &out, &d);
        if (status) *status = st;
        Bytes px;
        if (out) px.assign(out, out + 32 * 32 * 4);
        lm_free(out);
        return {px, d};
    }
};

}  // namespace

TEST(WebPStill, LosslessRoundTripIsExactUnderTransparentPixels) {
    Bytes a = Gradient(64, 48, true);
    for (int x = 0; x < 64; ++x) {
        a[static_cast<size_t>(x) * 4] = 77;
        a[static_cast<size_t>(x) * 4 + 3] = 0;
    }
    const Bytes f = Encode(a, 64, 48, 75, true);
    lm_webp_info_t info{};
    ASSERT_EQ(lm_webp_info(f.data(), f.size(), &info), LM_OK);
    const lm_webp_info_t want{64, 48, 1, 0, 1, 0, 2};
    EXPECT_EQ(0, std::memcmp(&info, &want, sizeof info));
    const Decoded d = Decode(f, 0, 0);
    ASSERT_EQ(d.status, LM_OK);
    EXPECT_EQ(d.px, a);
}

TEST(WebPStill, LossyDecodesNearTheSourceAndIntoTheBox) {
    const Bytes b = Gradient(400, 300, false);
    const Bytes f = Encode(b, 400, 300, 90, false);
    lm_webp_info_t info{};
    ASSERT_EQ(lm_webp_info(f.data(), f.size(), &info), LM_OK);
    EXPECT_EQ(info.format, 1);
    const Decoded full = Decode(f, 0, 0);
    ASSERT_EQ(full.status, LM_OK);
    EXPECT_LT(MeanDiff(full.px, b), 4.0);

    const struct {
        int32_t maxW, maxH, w, h;
    } boxes[] = {{100, 100, 100, 75},
                 {0, 0, 400, 300},
                 {2000, 2000, 400, 300},
                 {200, 0, 200, 150},
                 {0, 30, 40, 30}};
    for (const auto& c : boxes) {
        const Decoded d = Decode(f, c.maxW, c.maxH);
        ASSERT_EQ(d.status, LM_OK);
        EXPECT_EQ(d.w, c.w) << c.maxW << "x" << c.maxH;
        EXPECT_EQ(d.h, c.h);
        EXPECT_EQ(d.sw, 400);
        EXPECT_EQ(d.sh, 300);
        Bytes ref(static_cast<size_t>(c.w) * c.h * 4);
        ASSERT_EQ(lm::resample_rgba8_into(b.data(), 400, 300, ref.data(), c.w, c.h), 0);
        EXPECT_LT(MeanDiff(d.px, ref), 6.0) << c.maxW << "x" << c.maxH;
    }
}

TEST(WebPStill, SameBytesAsADirectLibwebpDecode) {
    const Bytes b = Gradient(123, 77, true);
    const Bytes f = Encode(b, 123, 77, 80, false);
    int w = 0, h = 0;
    uint8_t* ref = WebPDecodeRGBA(f.data(), f.size(), &w, &h);
    ASSERT_NE(ref, nullptr);
    const Decoded d = Decode(f, 0, 0);
    EXPECT_EQ(d.px, Bytes(ref, ref + static_cast<size_t>(w) * h * 4));
    WebPFree(ref);
}

TEST(WebPAnimation, InfoFramesInAnyOrderAndDurations) {
    const Bytes frames = Frames(3);
    const Bytes f = EncodeAnim(frames, 3, {100, 200, 300}, 0);
    lm_webp_info_t info{};
    ASSERT_EQ(lm_webp_info(f.data(), f.size(), &info), LM_OK);
    EXPECT_EQ(info.has_animation, 1);
    EXPECT_EQ(info.frame_count, 3);
    EXPECT_EQ(info.loop_count, 0);

    Anim a(f);
    ASSERT_NE(a.h, nullptr);
    EXPECT_EQ(lm_webp_anim_frame_count(a.h), 3);
    int32_t cw = 0, ch = 0, loop = -1;
    EXPECT_EQ(lm_webp_anim_size(a.h, &cw, &ch, &loop), LM_OK);
    EXPECT_EQ(cw, 32);
    EXPECT_EQ(ch, 32);
    EXPECT_EQ(loop, 0);
    EXPECT_EQ(lm_webp_anim_size(a.h, nullptr, nullptr, nullptr), LM_OK);

    // Forward, held, backward (replay), forward again.
    const int order[] = {1, 1, 2, 0, 2, 1};
    const int32_t durations[] = {100, 200, 300};
    for (int i : order) {
        auto [px, d] = a.Frame(i);
        ASSERT_EQ(px.size(), 4096u) << i;
        EXPECT_EQ(px, Bytes(frames.begin() + i * 4096, frames.begin() + (i + 1) * 4096)) << i;
        EXPECT_EQ(d, durations[i]) << i;
    }
    for (int bad : {3, -1, 1000}) {
        int32_t st = 0;
        auto [px, d] = a.Frame(bad, &st);
        EXPECT_EQ(st, LM_ERR_RANGE) << bad;
        EXPECT_TRUE(px.empty());
        EXPECT_EQ(d, 0);
    }
}

TEST(WebPAnimation, DurationsAreClampedAndLoopCountKept) {
    const Bytes frames = Frames(3);
    const Bytes f = EncodeAnim(frames, 3, {0, -7, 5000000}, 4);
    Anim a(f);
    int32_t loop = -1;
    lm_webp_anim_size(a.h, nullptr, nullptr, &loop);
    EXPECT_EQ(loop, 4);
    EXPECT_EQ(a.Frame(0).second, 1);
    EXPECT_EQ(a.Frame(1).second, 1);
    EXPECT_EQ(a.Frame(2).second, 1048576);
}

TEST(WebPAnimation, DecodeGivesTheFirstFrameFitted) {
    const Bytes f = EncodeAnim(Frames(3), 3, {100, 200, 300}, 0);
    const Decoded d = Decode(f, 16, 16);
    ASSERT_EQ(d.status, LM_OK);
    EXPECT_EQ(d.w, 16);
    EXPECT_EQ(d.h, 16);
    EXPECT_EQ(d.sw, 32);
    EXPECT_EQ(d.px[0], 0);
}

TEST(WebPAnimation, StillFileOpensAsOneFrame) {
    const Bytes f = Encode(Gradient(32, 32, false), 32, 32, 75, true);
    Anim a(f);
    ASSERT_NE(a.h, nullptr);
    EXPECT_EQ(lm_webp_anim_frame_count(a.h), 1);
    auto [px, d] = a.Frame(0);
    EXPECT_EQ(px, Gradient(32, 32, false));
}

TEST(WebPExports, ArgumentLimitsAndNullHandles) {
    const Bytes frames = Frames(3);
    const int32_t dur[3] = {1, 1, 1};
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    size_t n = 9;
    const struct {
        int32_t count, w, h, loop, want;
    } cases[] = {
        {0, 32, 32, 0, LM_ERR_ARGUMENT},    {100001, 32, 32, 0, LM_ERR_ARGUMENT},
        {1, 0, 32, 0, LM_ERR_ARGUMENT},     {1, 32, 32, -1, LM_ERR_ARGUMENT},
        {1, 16384, 1, 0, LM_ERR_TOO_LARGE}, {1, 16383, 16383, 0, LM_ERR_TOO_LARGE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            lm_webp_anim_encode(frames.data(), c.count, c.w, c.h, dur, 80, 1, c.loop, &out, &n),
            c.want)
            << c.count << " " << c.w << "x" << c.h;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(n, 0u);
    }
    EXPECT_EQ(lm_webp_encode(frames.data(), 16384, 1, 80, 1, &out, &n), LM_ERR_TOO_LARGE);
    EXPECT_EQ(lm_webp_encode(nullptr, 1, 1, 80, 1, &out, &n), LM_ERR_ARGUMENT);
    EXPECT_EQ(lm_webp_anim_frame_count(nullptr), -1);
    EXPECT_EQ(lm_webp_anim_size(nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(lm_webp_anim_frame(nullptr, 0, &out, nullptr), LM_ERR_ARGUMENT);
    lm_webp_anim_close(nullptr);
    lm_webp_anim* h = reinterpret_cast<lm_webp_anim*>(1);
    EXPECT_EQ(lm_webp_anim_open(frames.data(), 0, &h), LM_ERR_ARGUMENT);
    EXPECT_EQ(h, nullptr);
    lm_webp_info_t info;
    EXPECT_EQ(lm_webp_info(frames.data(), frames.size(), &info), LM_ERR_CORRUPT);
    int32_t w = 3;
    EXPECT_EQ(lm_webp_decode(frames.data(), frames.size(), 0, 0, &out, &w, &w, nullptr, nullptr),
              LM_ERR_CORRUPT);
}

// An animation whose header claims a 16,000 x 16,000 canvas would need three such canvases in
// memory: refused before the decoder is created.
TEST(WebPHostile, HugeAnimationCanvasIsTooLarge) {
    Bytes f = EncodeAnim(Frames(2), 2, {10, 10}, 0);
    ASSERT_EQ(0, std::memcmp(&f[12], "VP8X", 4));
    for (int at : {24, 27}) {
        f[at] = 0x7F;  // 16,000 - 1 = 0x3E7F, little-endian 24-bit
        f[at + 1] = 0x3E;
        f[at + 2] = 0;
    }
    lm_webp_info_t info{};
    ASSERT_EQ(lm_webp_info(f.data(), f.size(), &info), LM_OK);
    EXPECT_EQ(info.width, 16000);
    EXPECT_EQ(Decode(f, 100, 100).status, LM_ERR_TOO_LARGE);
    lm_webp_anim* h = nullptr;
    EXPECT_EQ(lm_webp_anim_open(f.data(), f.size(), &h), LM_ERR_TOO_LARGE);
    EXPECT_EQ(h, nullptr);
}

TEST(WebPHostile, CutAndMutatedFilesFailCleanly) {
    const Bytes still = Encode(Gradient(40, 30, true), 40, 30, 70, false);
    const Bytes anim = EncodeAnim(Frames(3), 3, {10, 20, 30}, 0, false);
    uint32_t seed = 12345;
    for (const Bytes* src : {&still, &anim}) {
        for (size_t cut = 1; cut < src->size(); cut += 5) {
            Bytes f(src->begin(), src->begin() + static_cast<long>(cut));
            const Decoded d = Decode(f, 0, 0);
            EXPECT_LT(d.status, 0) << cut;
            lm_webp_anim* h = nullptr;
            if (lm_webp_anim_open(f.data(), f.size(), &h) == LM_OK) {
                for (int i = 0; i < lm_webp_anim_frame_count(h); ++i) {
                    uint8_t* out = nullptr;
                    lm_webp_anim_frame(h, i, &out, nullptr);
                    lm_free(out);
                }
            }
            lm_webp_anim_close(h);
        }
        for (int round = 0; round < 200; ++round) {
            Bytes f = *src;
            for (int k = 0; k < 3; ++k) {
                seed = seed * 1103515245u + 12345u;
                f[12 + (seed >> 8) % (f.size() - 12)] ^= static_cast<uint8_t>(1 + (seed & 0x7F));
            }
            const Decoded d = Decode(f, 20, 20);
            EXPECT_GE(d.status, LM_ERR_INTERNAL);
            EXPECT_LE(d.status, LM_OK);
            lm_webp_anim* h = nullptr;
            if (lm_webp_anim_open(f.data(), f.size(), &h) == LM_OK) {
                for (int i : {2, 0, 1}) {
                    uint8_t* out = nullptr;
                    const int32_t st = lm_webp_anim_frame(h, i, &out, nullptr);
                    EXPECT_TRUE(st == LM_OK || st == LM_ERR_CORRUPT || st == LM_ERR_RANGE) << st;
                    lm_free(out);
                }
            }
            lm_webp_anim_close(h);
        }
    }
}

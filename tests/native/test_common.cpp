// The common layer and the two picture operations: status texts, the sRGB table, orientation
// and the area-average reduction, with 1 thread and with many. The worker pool has its own file
// (test_common_pool.cpp), which also runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/common.h"
#include "common/resize.h"
#include "support/ScopedEnv.h"

using namespace lm;

namespace {

struct Pic {
    std::vector<uint8_t> px;
    int32_t w, h;
};

// Runs f with LUMORA_THREADS set to n, restoring the environment afterwards.
template <class F>
void WithThreads(int n, F f) {
    const lumora::test::ScopedEnv threads("LUMORA_THREADS", std::to_string(n));
    f();
}

std::vector<uint8_t> Noise(int32_t w, int32_t h, uint32_t seed) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 4);
    for (auto& b : v) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        b = static_cast<uint8_t>(seed);
    }
    return v;
}

}  // namespace

TEST(ErrorText, EveryCodeHasItsSentence) {
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {0, "OK"},
        {-1, "Invalid argument"},
        {-2, "Out of memory"},
        {-3, "The image is too large"},
        {-4, "The file is damaged or not in the expected format"},
        {-5, "This kind of image is not supported"},
        {-6, "Index out of range"},
        {-7, "The image edges are not on a JPEG block boundary"},
        {-8, "Encoding failed"},
        {-9, "Internal error"},
        {1, "Unknown error"},
        {-10, "Unknown error"},
        {INT32_MIN, "Unknown error"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.text, lm_error_text(c.code)) << c.code;
}

TEST(Version, BannerIsStableAndNamesLibraries) {
    const char* a = lm_version();
    EXPECT_EQ(a, lm_version());
    std::string s(a);
    EXPECT_EQ(0u, s.rfind("lumora_core 0.1.0 (", 0)) << s;
    EXPECT_NE(std::string::npos, s.find("libjpeg-turbo 2.")) << s;
    EXPECT_NE(std::string::npos, s.find("lcms2 2.")) << s;
    lm_free(nullptr);
}

TEST(Guard, ExceptionsBecomeStatuses) {
    EXPECT_EQ(LM_ERR_NO_MEMORY, call_guarded([]() -> int32_t { throw std::bad_alloc(); }));
    EXPECT_EQ(LM_ERR_INTERNAL, call_guarded([]() -> int32_t { throw std::runtime_error("x"); }));
    EXPECT_EQ(-4, call_guarded([] { return -4; }));
}

TEST(SizeCheck, Limits) {
    EXPECT_TRUE(image_size_ok(1, 1, 4));
    EXPECT_TRUE(image_size_ok(16384, 16384, 4));
    EXPECT_FALSE(image_size_ok(16384, 16385, 4));
    EXPECT_FALSE(image_size_ok(1 << 20 | 1, 1, 1));
    EXPECT_FALSE(image_size_ok(0, 1, 4));
    EXPECT_FALSE(image_size_ok(1, -1, 4));
    EXPECT_TRUE(image_size_ok(1 << 20, 256, 4));
}

TEST(Srgb, TableValues) {
    const struct {
        float x;
        int v;
    } cases[] = {{0.0f, 0},   {-1.0f, 0},       {NAN, 0},     {1.0f, 255},    {7.5f, 255},
                 {0.5f, 188}, {0.0031308f, 10}, {0.18f, 118}, {INFINITY, 255}};
    for (const auto& c : cases)
        EXPECT_EQ(c.v, linear_to_srgb8(c.x)) << c.x;
}

TEST(FitIntoBox, Rule) {
    const struct {
        int32_t sw, sh, mw, mh, w, h;
    } cases[] = {
        {4000, 3000, 0, 0, 4000, 3000},
        {4000, 3000, 1000, 0, 1000, 750},
        {100, 1, 10, 10, 10, 1},
        {300, 200, 600, 600, 300, 200},
        {4000, 3000, 1920, 1080, 1440, 1080},
        {4000, 3000, -5, 300, 400, 300},
    };
    for (const auto& c : cases) {
        FitSize f = fit_into_box(c.sw, c.sh, c.mw, c.mh);
        EXPECT_EQ(c.w, f.width) << c.sw << "x" << c.sh << " in " << c.mw << "x" << c.mh;
        EXPECT_EQ(c.h, f.height) << c.sw << "x" << c.sh << " in " << c.mw << "x" << c.mh;
    }
}

TEST(AreaWeights, SumToOne) {
    for (auto [n, m] : {std::pair{7, 3}, {1000, 999}, {3, 2}, {5, 5}, {1 << 20, 1}}) {
        AreaWeights w = area_weights(n, m);
        for (int32_t j = 0; j < m; ++j) {
            double sum = 0;
            for (int32_t t = 0; t < w.count[j]; ++t)
                sum += w.weights[j * w.taps + t];
            EXPECT_NEAR(1.0, sum, 1e-4) << n << "->" << m << " j=" << j;
            EXPECT_GE(w.first[j], 0);
            EXPECT_LE(w.first[j] + w.count[j], n);
        }
    }
}

TEST(Orient, AllEightAgainstTheTable) {
    // 3x2 picture; pixel value = index in the R byte.
    std::vector<uint8_t> src(24);
    for (int i = 0; i < 6; ++i)
        src[i * 4] = static_cast<uint8_t>(i);
    // Expected R bytes per orientation, row-major output.
    const struct {
        int o, w, h;
        std::vector<int> r;
    } cases[] = {
        {1, 3, 2, {0, 1, 2, 3, 4, 5}}, {2, 3, 2, {2, 1, 0, 5, 4, 3}}, {3, 3, 2, {5, 4, 3, 2, 1, 0}},
        {4, 3, 2, {3, 4, 5, 0, 1, 2}}, {5, 2, 3, {0, 3, 1, 4, 2, 5}}, {6, 2, 3, {3, 0, 4, 1, 5, 2}},
        {7, 2, 3, {5, 2, 4, 1, 3, 0}}, {8, 2, 3, {2, 5, 1, 4, 0, 3}}, {0, 3, 2, {0, 1, 2, 3, 4, 5}},
        {9, 3, 2, {0, 1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        uint8_t* out = nullptr;
        int32_t w = -1, h = -1;
        ASSERT_EQ(0, lm_rgba8_orient(src.data(), 3, 2, c.o, &out, &w, &h)) << c.o;
        EXPECT_EQ(c.w, w) << c.o;
        EXPECT_EQ(c.h, h) << c.o;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(c.r[i], out[i * 4]) << "o=" << c.o << " i=" << i;
        lm_free(out);
    }
}

TEST(Orient, BadArgumentsAreRefusedAndOutputsCleared) {
    uint8_t px[4] = {};
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    int32_t w = 7, h = 7;
    EXPECT_EQ(-1, lm_rgba8_orient(nullptr, 1, 1, 1, &out, &w, &h));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0, w);
    EXPECT_EQ(0, h);
    EXPECT_EQ(-1, lm_rgba8_orient(px, 1, 1, 1, &out, &w, nullptr));
    EXPECT_EQ(-1, lm_rgba8_orient(px, 0, 1, 1, &out, &w, &h));
    EXPECT_EQ(-1, lm_rgba8_orient(px, 1, -3, 1, &out, &w, &h));
    EXPECT_EQ(-1, lm_rgba8_orient(px, 1048577, 1, 1, &out, &w, &h));
    EXPECT_EQ(-1, lm_rgba8_orient(px, 32768, 32768, 1, &out, &w, &h));  // 4 GiB
    EXPECT_EQ(nullptr, out);
}

TEST(Resize, KnownValues) {
    auto run = [](const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh) {
        uint8_t* out = nullptr;
        EXPECT_EQ(0, lm_rgba8_resize(src.data(), sw, sh, dw, dh, &out));
        std::vector<uint8_t> v(out, out + dw * dh * 4);
        lm_free(out);
        return v;
    };
    // Opaque red + transparent green -> red with alpha 128.
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 128}),
              run({255, 0, 0, 255, 0, 255, 0, 0}, 2, 1, 1, 1));
    // Columns 0, 40, 80, 120 -> 20 and 100.
    std::vector<uint8_t> cols(64);
    for (int i = 0; i < 16; ++i) {
        cols[i * 4] = static_cast<uint8_t>((i % 4) * 40);
        cols[i * 4 + 3] = 255;
    }
    auto r = run(cols, 4, 4, 2, 2);
    EXPECT_EQ(20, r[0]);
    EXPECT_EQ(100, r[4]);
    EXPECT_EQ(20, r[8]);
    // 3x1 -> 2x1: two thirds of the outer pixel, one third of the middle.
    r = run({0, 0, 0, 255, 90, 0, 0, 255, 180, 0, 0, 255}, 3, 1, 2, 1);
    EXPECT_EQ(30, r[0]);
    EXPECT_EQ(150, r[4]);
    // Everything transparent gives 0,0,0,0.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}), run({9, 9, 9, 0, 7, 7, 7, 0}, 2, 1, 1, 1));
    // Same size is an exact copy.
    auto noise = Noise(13, 7, 1);
    EXPECT_EQ(noise, run(noise, 13, 7, 13, 7));
}

TEST(Resize, RefusesGrowthAndBadSizes) {
    std::vector<uint8_t> px(16 * 4);
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    const struct {
        int sw, sh, dw, dh;
    } bad[] = {{4, 4, 5, 2}, {4, 4, 2, 5},       {4, 4, 0, 2},        {4, 4, 2, -1},
               {0, 4, 1, 1}, {1048577, 1, 1, 1}, {65536, 65536, 1, 1}};
    for (const auto& b : bad) {
        EXPECT_EQ(-1, lm_rgba8_resize(px.data(), b.sw, b.sh, b.dw, b.dh, &out));
        EXPECT_EQ(nullptr, out);
    }
    EXPECT_EQ(-1, lm_rgba8_resize(nullptr, 4, 4, 2, 2, &out));
    EXPECT_EQ(-1, lm_rgba8_resize(px.data(), 4, 4, 2, 2, nullptr));
}

TEST(Resize, SameBytesForOneThreadAndMany) {
    auto src = Noise(997, 611, 42);
    std::vector<std::vector<uint8_t>> results;
    for (int threads : {1, 3, 8, 32}) {
        WithThreads(threads, [&] {
            uint8_t* out = nullptr;
            ASSERT_EQ(0, lm_rgba8_resize(src.data(), 997, 611, 301, 187, &out));
            results.emplace_back(out, out + 301 * 187 * 4);
            lm_free(out);
        });
    }
    for (size_t i = 1; i < results.size(); ++i)
        EXPECT_EQ(results[0], results[i]);
}

// Pictures larger than one 64 x 64 tile, with ragged edges, against the per-pixel definition.
TEST(Orient, TiledTurnMatchesThePixelRule) {
    const int W = 131, H = 70;
    auto src = Noise(W, H, 7);
    for (int o = 2; o <= 8; ++o) {
        uint8_t* out = nullptr;
        int32_t w = 0, h = 0;
        ASSERT_EQ(0, lm_rgba8_orient(src.data(), W, H, o, &out, &w, &h));
        ASSERT_EQ(o >= 5 ? H : W, w);
        int bad = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int sx = x, sy = y;
                switch (o) {
                    case 2:
                        sx = W - 1 - x;
                        break;
                    case 3:
                        sx = W - 1 - x;
                        sy = H - 1 - y;
                        break;
                    case 4:
                        sy = H - 1 - y;
                        break;
                    case 5:
                        sx = y;
                        sy = x;
                        break;
                    case 6:
                        sx = y;
                        sy = H - 1 - x;
                        break;
                    case 7:
                        sx = W - 1 - y;
                        sy = H - 1 - x;
                        break;
                    default:
                        sx = W - 1 - y;
                        sy = x;
                        break;
                }
                bad += std::memcmp(out + (static_cast<size_t>(y) * w + x) * 4,
                                   src.data() + (static_cast<size_t>(sy) * W + sx) * 4, 4) != 0;
            }
        EXPECT_EQ(0, bad) << "o=" << o;
        lm_free(out);
    }
}

// Large buffers given back through lm_free are parked and handed to the next picture of a
// similar size; small ones and very different sizes are not; the pool stays within its bounds.
TEST(PixelPool, ReusesLargeBuffersWithinBounds) {
    lm::trim_pixel_pool();
    const size_t big = size_t{24} << 20;
    void* a = lm::alloc_pixels(big);
    ASSERT_NE(nullptr, a);
    std::memset(a, 1, big);
    lm_free(a);
    EXPECT_GE(lm::parked_pixel_bytes(), big);
    void* b = lm::alloc_pixels(big - 4096);
    EXPECT_EQ(a, b);
    EXPECT_EQ(0u, lm::parked_pixel_bytes());
    lm_free(b);
    void* quarter = lm::alloc_pixels(big / 4);  // wastes too much of the parked one
    EXPECT_NE(a, quarter);
    lm_free(quarter);
    void* small = lm::alloc_pixels(1000);
    lm_free(small);
    EXPECT_LE(lm::parked_pixel_bytes(), big + big / 4 + (size_t{2} << 20));
    std::vector<void*> many;
    for (size_t i = 0; i < lm::kParkedBuffers + 3; ++i)
        many.push_back(lm::alloc_pixels(big));
    for (void* p : many)
        lm_free(p);
    EXPECT_LE(lm::parked_pixel_bytes(), lm::kParkedBytes);
    lm::trim_pixel_pool();
    EXPECT_EQ(0u, lm::parked_pixel_bytes());
}

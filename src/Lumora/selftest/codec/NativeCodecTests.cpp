// Frame of the "native" suite, its shared fixtures, and the pixel-operation group.
#include "NativeCodecTests.h"

#include <algorithm>
#include <cstdlib>

#include "codec/NativeCore.h"
#include "selftest/SelfTest.h"

namespace lumora {

void NativeCodecTests::Run() {
    if (!NativeCore::IsAvailable()) {
        SelfTest::Check(false, std::string("lumora_core.so is not available: ") +
                                   NativeCore::LoadError().value_or(""));
        return;
    }
    NativeCore::EnsureLoaded();
    SelfTest::Line("native: " + NativeCore::Utf8(NativeCore::lm_version()));
    Pixels();
    DdsRoundTrips();
    DdsMips();
    DdsHandBuilt();
    FloatTextures();
    Tga();
    Hdr();
    WebP();
    WebPAnimation();
    Jpeg();
    JpegTransforms();
    Icc();
    Hostile();
    Timings();
}

std::vector<uint8_t> NativeCodecTests::Pattern(int32_t width, int32_t height, bool alpha) {
    std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4);
    const int32_t dx = std::max(width - 1, 1), dy = std::max(height - 1, 1);
    const int32_t dd = std::max(width + height - 2, 1);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(x * 255 / dx);
            p[1] = static_cast<uint8_t>(y * 255 / dy);
            p[2] = static_cast<uint8_t>((x + y) * 255 / dd);
            p[3] = static_cast<uint8_t>(alpha ? 255 - x * 127 / dx : 255);
        }
    return px;
}

std::vector<float> NativeCodecTests::FloatPattern(int32_t width, int32_t height) {
    std::vector<float> px(static_cast<size_t>(width) * height * 4);
    const float dx = static_cast<float>(std::max(width - 1, 1));
    const float dy = static_cast<float>(std::max(height - 1, 1));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            float* p = &px[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<float>(x) * 4.0f / dx;
            p[1] = 0.5f;
            p[2] = static_cast<float>(y) / dy;
            p[3] = 1.0f;
        }
    return px;
}

std::vector<uint8_t>& NativeCodecTests::Noisy(std::vector<uint8_t>& buffer) {
    uint32_t state = 0x92D68CA2u;
    for (size_t i = 0; i < buffer.size(); ++i) {
        if ((i & 3) == 3) continue;
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        int v = buffer[i] + static_cast<int>(state % 25) - 12;
        buffer[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
    return buffer;
}

std::pair<double, int32_t> NativeCodecTests::Diff(std::span<const uint8_t> a,
                                                  std::span<const uint8_t> b, int32_t mask) {
    if (a.size() != b.size()) return {999.0, 999};
    double sum = 0;
    int64_t n = 0;
    int32_t max = 0;
    for (size_t j = 0; j < a.size(); ++j) {
        if (!(mask & (1 << (j % 4)))) continue;
        int32_t d = std::abs(int32_t{a[j]} - int32_t{b[j]});
        sum += d;
        ++n;
        max = std::max(max, d);
    }
    return {n ? sum / static_cast<double>(n) : 0.0, max};
}

bool NativeCodecTests::Throws(const std::function<void()>& action, int32_t code) {
    try {
        action();
        return false;
    } catch (const ImageDecodeException& e) {
        if (code == 0) return true;
        const NativeCodecException* inner = e.NativeInner();
        return inner && inner->Code() == code;
    }
}

std::vector<uint8_t> NativeCodecTests::BuildDds(
    int32_t width, int32_t height, int32_t depth, int32_t items, bool cube, bool dx10,
    int32_t alphaMode, const std::function<uint32_t(int32_t, int32_t)>& colour) {
    std::vector<uint8_t> out;
    auto word = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    word(0x20534444);  // "DDS "
    word(124);
    word(depth > 1 ? 0x80100Fu : 0x100Fu);
    word(static_cast<uint32_t>(height));
    word(static_cast<uint32_t>(width));
    word(static_cast<uint32_t>(width) * 4);
    word(static_cast<uint32_t>(depth));
    word(1);
    for (int i = 0; i < 11; ++i)
        word(0);
    word(32);
    if (dx10) {
        word(4);
        word(0x30315844);  // "DX10"
        for (int i = 0; i < 5; ++i)
            word(0);
    } else {
        word(0x41);
        word(0);
        word(32);
        word(0x000000FF);
        word(0x0000FF00);
        word(0x00FF0000);
        word(0xFF000000);
    }
    word(0x1000u | ((cube || depth > 1) ? 0x8u : 0u));
    word(cube ? 0xFE00u : (depth > 1 ? 0x200000u : 0u));
    word(0);
    word(0);
    word(0);
    if (dx10) {
        word(28);
        word(depth > 1 ? 4 : 3);
        word(cube ? 4 : 0);
        word(static_cast<uint32_t>(cube ? items / 6 : items));
        word(static_cast<uint32_t>(alphaMode));
    }
    for (int32_t i = 0; i < items; ++i)
        for (int32_t j = 0; j < depth; ++j) {
            const uint32_t c = colour(i, j);
            for (int64_t k = 0; k < static_cast<int64_t>(width) * height; ++k)
                word(c);
        }
    return out;
}

void NativeCodecTests::Pixels() {
    {
        std::vector<uint8_t> pic(24, 0);
        for (int i = 0; i < 6; ++i)
            pic[static_cast<size_t>(i) * 4] = static_cast<uint8_t>(i);
        uint8_t* out = nullptr;
        int32_t w = 0, h = 0;
        NativeCore::Check(NativeCore::lm_rgba8_orient(pic.data(), 2, 3, 6, &out, &w, &h),
                          "Cannot rotate the image");
        auto px = NativeCore::Take(out, static_cast<size_t>(w) * h * 4);
        SelfTest::Check(w == 3 && h == 2, "orient 6 swaps the size");
        SelfTest::Check(px.size() >= 16 && px[0] == 4 && px[4] == 2 && px[8] == 0 && px[12] == 5,
                        "orient 6 pixel order");
        NativeCore::Check(NativeCore::lm_rgba8_orient(pic.data(), 2, 3, 2, &out, &w, &h),
                          "Cannot rotate the image");
        px = NativeCore::Take(out, static_cast<size_t>(w) * h * 4);
        SelfTest::Check(px.size() >= 8 && px[0] == 1 && px[4] == 0, "orient 2 mirrors");
    }
    {
        std::vector<uint8_t> pic(64, 0);
        for (int i = 0; i < 16; ++i) {
            pic[static_cast<size_t>(i) * 4] = (i % 2) ? 200 : 0;
            pic[static_cast<size_t>(i) * 4 + 3] = 255;
        }
        uint8_t* out = nullptr;
        NativeCore::Check(NativeCore::lm_rgba8_resize(pic.data(), 4, 4, 2, 2, &out),
                          "Cannot resize the image");
        auto px = NativeCore::Take(out, 16);
        SelfTest::Check(px.size() == 16 && std::abs(px[0] - 100) < 2, "area resize averages");
    }
    {
        std::vector<uint8_t> pic = {0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00};
        uint8_t* out = nullptr;
        NativeCore::Check(NativeCore::lm_rgba8_resize(pic.data(), 2, 1, 1, 1, &out),
                          "Cannot resize the image");
        auto px = NativeCore::Take(out, 4);
        SelfTest::Check(px.size() == 4 && px[0] == 255 && px[1] == 0 && std::abs(px[3] - 128) < 2,
                        "area resize weights by alpha");
    }
}

}  // namespace lumora

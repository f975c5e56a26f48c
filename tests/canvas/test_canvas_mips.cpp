// The smaller levels of an uploaded picture: made on the CPU (MipChain) they match the
// device's own mip generation through the sRGB view, and odd sides average the exact area
// each texel covers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CanvasTestSupport.h"
#include "canvas/MipChain.h"
#include "common/Parallel.h"

namespace lumora::canvastest {
namespace {

// Every level of the picture's texture as stored (sRGB bytes), read back through staging.
std::vector<std::vector<uint8_t>> Levels(Target& t, const GpuImage& image) {
    gpu::Texture2DDesc d = image.Texture()->Desc();
    d.Usage = gpu::Usage::Staging;
    d.BindFlags = 0;
    d.MiscFlags = 0;
    d.CPUAccessFlags = gpu::CPU_ACCESS_READ;
    std::shared_ptr<gpu::Texture2D> staging;
    EXPECT_EQ(gpu::S_OK, t.device->CreateTexture2D(d, nullptr, &staging));
    EXPECT_EQ(gpu::S_OK, t.context->CopyResource(*staging, *image.Texture()));
    std::vector<std::vector<uint8_t>> levels;
    for (uint32_t l = 0; l < d.MipLevels; ++l) {
        const uint32_t w = std::max(1u, d.Width >> l), h = std::max(1u, d.Height >> l);
        gpu::MappedSubresource m;
        EXPECT_EQ(gpu::S_OK, t.context->Map(*staging, l, gpu::MapType::Read, 0, &m));
        std::vector<uint8_t> px(size_t{w} * h * 4);
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(&px[size_t{y} * w * 4], static_cast<uint8_t*>(m.pData) + y * m.RowPitch,
                        size_t{w} * 4);
        t.context->Unmap(*staging, l);
        levels.push_back(std::move(px));
    }
    return levels;
}

// Colour ramps with noise and a ramp of alpha: every channel takes many values.
Picture Ramps(int32_t w, int32_t h) {
    Picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    uint32_t s = 7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s = s * 1664525 + 1013904223;
            p.Set(x, y,
                  {uint8_t(x * 255 / (w - 1)), uint8_t(y * 255 / (h - 1)), uint8_t(s >> 24),
                   uint8_t((x + y) * 255 / (w + h - 2))});
        }
    return p;
}

uint8_t ToSrgb(double linear) {
    const double s =
        linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(s * 255));
}

TEST(CanvasMips, CpuLevelsMatchTheDevicesOwn) {
    Target t;
    const Picture picture = Ramps(64, 32);
    ASSERT_EQ(ImageCanvas::IsSoftwareRenderer(t.device->AdapterName()),
              t.canvas->Mips() == ImageCanvas::MipSource::Cpu)
        << t.device->AdapterName();
    t.canvas->SetMipSource(ImageCanvas::MipSource::Device);
    auto byDevice = t.Upload(picture);
    t.canvas->SetMipSource(ImageCanvas::MipSource::Cpu);
    auto byCpu = t.Upload(picture);
    const auto device = Levels(t, *byDevice), cpu = Levels(t, *byCpu);
    ASSERT_EQ(7u, cpu.size()) << "64 x 32 down to 1 x 1";
    ASSERT_EQ(device.size(), cpu.size());
    for (size_t l = 0; l < cpu.size(); ++l) {
        ASSERT_EQ(device[l].size(), cpu[l].size());
        int worst = 0;
        for (size_t i = 0; i < cpu[l].size(); ++i)
            worst = std::max(worst, std::abs(int(device[l][i]) - int(cpu[l][i])));
        EXPECT_LE(worst, 1) << "level " << l;
    }
}

TEST(CanvasMips, OddSidesAverageTheCoveredArea) {
    // Black, white, black: the one texel below holds a third of the light.
    const uint8_t row[] = {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0};
    uint8_t out[4];
    MipChain::Downsample(row, 3, 1, out, 1, 1);
    EXPECT_EQ(ToSrgb(1.0 / 3), out[0]);
    EXPECT_EQ(out[0], out[2]);
    EXPECT_EQ(85, out[3]) << "alpha averages as stored";

    // 5 x 1 into 2 x 1: each half covers two and a half texels.
    const uint8_t five[] = {255, 0,   0, 255, 255, 0,   0, 255, 0,   0,
                            0,   255, 0, 0,   255, 255, 0, 0,   255, 255};
    uint8_t two[8];
    MipChain::Downsample(five, 5, 1, two, 2, 1);
    EXPECT_EQ(ToSrgb(2 / 2.5), two[0]);
    EXPECT_EQ(0, two[2]);
    EXPECT_EQ(ToSrgb(2 / 2.5), two[6]);
    EXPECT_EQ(0, two[4]);

    // A flat colour stays that colour at every level of an odd-sided chain.
    const Picture flat = Solid(7, 5, {200, 100, 50, 128});
    MipChain chain;
    chain.Build(flat.rgba.data(), 7, 5);
    ASSERT_EQ(3u, chain.Levels()) << "7 x 5, 3 x 2, 1 x 1";
    EXPECT_EQ(1u, chain.Width(2));
    for (uint32_t l = 1; l < chain.Levels(); ++l)
        for (size_t i = 0; i < chain.Level(l).size(); i += 4)
            EXPECT_EQ(0, std::memcmp(&flat.rgba[0], &chain.Level(l)[i], 4)) << "level " << l;
}

TEST(CanvasMips, SameLevelsForAnyThreadCount) {
    const Picture picture = Ramps(301, 203);
    MipChain one, many;
    {
        ParallelThreadLimit limit(1);
        one.Build(picture.rgba.data(), 301, 203);
    }
    {
        ParallelThreadLimit limit(8);
        many.Build(picture.rgba.data(), 301, 203);
    }
    ASSERT_EQ(one.Levels(), many.Levels());
    for (uint32_t l = 1; l < one.Levels(); ++l)
        EXPECT_TRUE(std::equal(one.Level(l).begin(), one.Level(l).end(), many.Level(l).begin()))
            << "level " << l;
}

}  // namespace
}  // namespace lumora::canvastest

// Uploading a 6000 x 4000 picture to the canvas with its whole mip chain (texture, views, mips
// averaged in linear light), against libjpeg-turbo decoding a JPEG of the same picture into a
// reused RGBA buffer, in the same run. The upload should cost no more than the decode it
// follows. Each upload ends with a 1 x 1 draw read back, so the time includes the GPU's work.
// On a software device (llvmpipe here) the canvas makes the smaller levels on the CPU
// (MipChain); on a hardware one the device generates them.
//
// CanvasUpload is the viewer stepping through pictures of one size: as the reference decodes
// into a buffer it already has, the canvas writes into the texture the previous picture of
// that size left behind. CanvasUploadNewSize is the first picture of a size, which makes its
// texture (on a software device the driver's clearing of the fresh chain dominates); it has
// no goal and shows what the recycled texture saves.
//   DISPLAY= build/bin/bench_engine --benchmark_filter=Canvas
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "canvas/ImageCanvas.h"
#include "gpu/Gpu.h"

namespace {

namespace gpu = lumora::gpu;
constexpr int kW = 6000, kH = 4000;

// A photo-like picture: smooth colour waves with a little noise.
const std::vector<uint8_t>& Picture() {
    static const std::vector<uint8_t> rgba = [] {
        std::vector<uint8_t> p(size_t{kW} * kH * 4);
        uint32_t s = 12345;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                const int n = int(s & 31) - 16;
                const double u = double(x) / kW, v = double(y) / kH;
                uint8_t* o = &p[(size_t(y) * kW + x) * 4];
                o[0] = uint8_t(std::clamp(int(std::sin(9 * u + 3 * v) * 90 + 120) + n, 0, 255));
                o[1] = uint8_t(std::clamp(int(std::cos(7 * v - 2 * u) * 80 + 110) + n, 0, 255));
                o[2] = uint8_t(std::clamp(int(std::sin(13 * (u + v)) * 70 + 100) + n / 2, 0, 255));
                o[3] = 255;
            }
        return p;
    }();
    return rgba;
}

const std::vector<uint8_t>& Jpeg() {
    static const std::vector<uint8_t> file = [] {
        tjhandle h = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        tjCompress2(h, Picture().data(), kW, 0, kH, TJPF_RGBA, &out, &size, TJSAMP_420, 90, 0);
        std::vector<uint8_t> f(out, out + size);
        tjFree(out);
        tjDestroy(h);
        return f;
    }();
    return file;
}

void CanvasJpegDecodeReference(benchmark::State& state) {
    const std::vector<uint8_t>& file = Jpeg();
    std::vector<uint8_t> rgba(size_t{kW} * kH * 4);
    tjhandle h = tjInitDecompress();
    for (auto _ : state) {
        if (tjDecompress2(h, file.data(), static_cast<unsigned long>(file.size()), rgba.data(), kW,
                          0, kH, TJPF_RGBA, 0) != 0) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(rgba.data());
    }
    tjDestroy(h);
}
BENCHMARK(CanvasJpegDecodeReference)->Unit(benchmark::kMillisecond)->UseRealTime();

// A device, a canvas and a 1 x 1 target whose read-back waits for the GPU's work.
struct UploadRig {
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::Context> context;
    std::unique_ptr<lumora::ImageCanvas> canvas;
    std::shared_ptr<gpu::Texture2D> target, staging;
    std::shared_ptr<gpu::RenderTargetView> view;

    bool Open() {
        if (gpu::Failed(gpu::Device::Create(gpu::DriverType::Hardware, &device))) return false;
        context = device->ImmediateContext();
        canvas = std::make_unique<lumora::ImageCanvas>(device, context);
        gpu::Texture2DDesc d;
        d.Width = d.Height = 1;
        d.BindFlags = gpu::BIND_RENDER_TARGET;
        device->CreateTexture2D(d, nullptr, &target);
        device->CreateRenderTargetView(target, nullptr, &view);
        d.BindFlags = 0;
        d.Usage = gpu::Usage::Staging;
        d.CPUAccessFlags = gpu::CPU_ACCESS_READ;
        device->CreateTexture2D(d, nullptr, &staging);
        return true;
    }

    // Uploads, draws the picture into the target and reads the pixel back.
    void UploadAndDraw() {
        auto image = canvas->Upload(kW, kH, Picture());
        context->OMSetRenderTargets(1, &view);
        canvas->Draw(*image, lumora::RectF{0, 0, 1, 1}, 1, 1, lumora::CanvasOptions{});
        context->CopyResource(*staging, *target);
        gpu::MappedSubresource m;
        context->Map(*staging, 0, gpu::MapType::Read, 0, &m);
        benchmark::DoNotOptimize(*static_cast<uint8_t*>(m.pData));
        context->Unmap(*staging, 0);
    }
};

void CanvasUpload(benchmark::State& state) {
    UploadRig rig;
    if (!rig.Open()) {
        state.SkipWithError("no GPU device");
        return;
    }
    rig.UploadAndDraw();  // the previous picture of this size
    for (auto _ : state)
        rig.UploadAndDraw();
}
BENCHMARK(CanvasUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

void CanvasUploadNewSize(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        UploadRig rig;
        const bool opened = rig.Open();
        state.ResumeTiming();
        if (!opened) {
            state.SkipWithError("no GPU device");
            break;
        }
        rig.UploadAndDraw();
    }
}
BENCHMARK(CanvasUploadNewSize)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

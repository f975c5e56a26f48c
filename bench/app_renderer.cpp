// Building the first window's interface renderer (context, theme, fonts and atlas at scale 1) on
// a pool thread, as the start-up work does, against the start-up work's other task: decoding a
// 6000 x 4000 JPEG into the 1920 x 1080 screen box, in the same run. The renderer build should
// take at most half the decode, so it is never what the first frame waits for.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "common/ThreadPool.h"
#include "decode/ImageDecoder.h"
#include "export/ImageExporter.h"
#include "pixels/TestImage.h"
#include "ui/ImGuiRenderer.h"

namespace {

// The JPEG is written once per run and removed at exit.
const std::string& JpegPath() {
    static const std::string path = [] {
        std::string p = "/tmp/lumora-bench-renderer-" + std::to_string(::getpid()) + ".jpg";
        lumora::ExportOptions options;
        options.Format = lumora::ExportFormat::Jpeg;
        options.Quality = 85;
        const auto bytes =
            lumora::ImageExporter::Encode(lumora::TestImage::Generate(6000, 4000), options, {});
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        std::atexit([] { std::remove(JpegPath().c_str()); });
        return p;
    }();
    return path;
}

void DecodeJpegIntoScreenBox(benchmark::State& state) {
    const std::string& path = JpegPath();
    for (auto _ : state) {
        auto image = lumora::ImageDecoder::Decode(path, lumora::DecodeRequest{1920, 1080});
        benchmark::DoNotOptimize(image.Pixels().data());
    }
}
BENCHMARK(DecodeJpegIntoScreenBox)->Unit(benchmark::kMillisecond)->UseRealTime();

void BuildRendererOnPoolThread(benchmark::State& state) {
    for (auto _ : state) {
        auto renderer = lumora::ThreadPool::Shared()
                            .Run([] { return std::make_shared<lumora::ImGuiRenderer>(1.0f); })
                            .Get();
        benchmark::DoNotOptimize(renderer.get());
        state.PauseTiming();
        renderer->Release();
        state.ResumeTiming();
    }
}
BENCHMARK(BuildRendererOnPoolThread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// A viewer window's interface pass with its inspection tools against the plain bar: one
// DrawUi through ImGuiRenderer::Prepare (no GPU) in a 1920 x 1080 window showing a 2000 x 1500
// picture, with the probe bar, the histogram and the info panel (file facts, picture facts and
// text rows) shown, against the same pass with the bar only, in the same run. Goal: at most 1.5x
// the plain pass. The histogram and metadata are ready before timing starts: drawing must use
// the counts and rows it has, never recount or reread. The picture is noise, so its histogram
// is flat and its bars join into a few rectangles; a photo's keeps more (the JPEG benchmarks'
// photo: 929 bars drawn as 388 rectangles at scale 1), a few hundredths more in the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app/LumoraApp.h"
#include "base/SettingsStore.h"
#include "export/PngWriter.h"
#include "ui/ImGuiRenderer.h"
#include "viewer/ViewerInspection.h"
#include "viewer/ViewerLook.h"
#include "viewer/ViewerWindow.h"

namespace {

namespace fs = std::filesystem;
using lumora::ViewerWindow;

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

// A small PNG with a few text chunks: the info panel's "Text stored in the file" rows.
std::string TextPng() {
    const fs::path path = fs::temp_directory_path() / "lumora-bench-look.png";
    const std::vector<uint8_t> rgba(8 * 8 * 4, 90);
    std::vector<uint8_t> png = lumora::PngWriter::Encode(8, 8, rgba, 32);
    std::ostringstream chunks;
    for (int i = 0; i < 6; ++i) {
        const std::string data = "Key" + std::to_string(i) + '\0' +
                                 "A text stored in the file, long enough to wrap once or twice "
                                 "across the panel's width at 100 % scale.";
        lumora::PngWriter::Chunk(
            chunks, "tEXt",
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    }
    const std::string extra = chunks.str();
    png.insert(png.begin() + 33, extra.begin(), extra.end());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    return path.string();
}

lumora::DecodedImagePtr Picture() {
    std::vector<uint8_t> px(size_t(2000) * 1500 * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint8_t(i * 2654435761u >> 24);
    lumora::ImageInfo info;
    info.Format = "PNG";
    info.BitsPerChannel = 8;
    info.HasAlpha = true;
    return std::make_shared<const lumora::DecodedImage>(std::move(px), info, 2000, 1500, 8000,
                                                        6000);
}

template <class F>
bool Eventually(F ready) {
    for (int i = 0; i < 10000 && !ready(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ready();
}

void BM_WindowLookPass(benchmark::State& state) {
    const bool tools = state.range(0) != 0;
    lumora::LumoraApp app(lumora::Options{},
                          (fs::temp_directory_path() / "lumora-bench-look-data").string(), nullptr);
    auto window = std::make_shared<ViewerWindow>(app);
    window->ClientWidth = kWidth;
    window->ClientHeight = kHeight;
    window->Renderer = std::make_shared<lumora::ImGuiRenderer>(1.0f);
    window->CurrentPath = TextPng();
    window->SetImage(Picture());
    if (tools) {
        window->Look->ProbeShown = true;
        window->Inspect->ToggleHistogram();
        window->Inspect->ToggleInfo();
        if (!Eventually([&] {
                return window->Inspect->Inspection->HistogramResult.load() &&
                       window->Inspect->Inspection->Metadata.load();
            }))
            state.SkipWithError("the histogram or the metadata never arrived");
    }
    // A pointer over the picture: the probe reads a pixel every frame.
    window->MousePos = {kWidth / 2.0f + 13, kHeight / 2.0f + 7};
    lumora::ImGuiRenderer& renderer = *window->Renderer;
    for (auto _ : state)
        renderer.Prepare(kWidth, kHeight, 1.0f / 60, [&] { window->DrawUi(); });
    state.SetLabel(tools ? "probe, histogram and info" : "plain bar");
    window->Renderer.reset();
}
BENCHMARK(BM_WindowLookPass)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

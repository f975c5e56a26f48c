// The thumbnail grid's frame cost against the folder's size: one headless GridView::Draw of a
// 1920 x 1080 grid whose visible thumbnails are cached, for 20,000 and 100,000 pictures against
// 200 in the same run (goal: at most 1.3x the 200-picture frame). Grid/Band does the same while
// a Ctrl rubber band is dragged over a select-all, the case that copies the whole selection
// every frame. The frame is a Dear ImGui frame on a context with only its default font: no GPU,
// so what is measured is the grid's own work and the draw lists it fills.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "HeadlessImGui.h"
#include "browse/ThumbnailStore.h"
#include "panels/GridView.h"
#include "ui/UiKit.h"

namespace {

using lumora::DecodedImage;
using lumora::GridView;
using lumora::ThumbnailStore;

constexpr float kWidth = 1920;
constexpr float kHeight = 1080;

struct Scene {
    ImGuiContext* context = nullptr;
    std::vector<std::string> files;
    std::unique_ptr<ThumbnailStore> store;
    GridView grid;

    explicit Scene(int count) {
        context = lumora_bench::HeadlessImGui(kWidth, kHeight);
        for (int i = 0; i < count; ++i)
            files.push_back("/home/user/Pictures/holiday/picture-" + std::to_string(i) + ".jpg");
        // No workers: the thumbnails the grid shows are put into the cache by hand.
        store = std::make_unique<ThumbnailStore>(
            [](const std::string&) -> DecodedImage { throw std::runtime_error("unused"); }, nullptr,
            0, int64_t{512} << 20, 16);
        auto thumb = std::make_shared<const DecodedImage>(std::vector<uint8_t>(256 * 192 * 4, 90),
                                                          lumora::ImageInfo{}, 256, 192, 256, 192);
        Frame();  // lays the grid out
        for (const std::string& path : *grid.LastWish())
            store->Cache().Set(path, thumb);
    }
    ~Scene() {
        store.reset();
        lumora::UiKit::ForgetContext(context);
        ImGui::DestroyContext(context);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    void Frame() {
        ImGui::NewFrame();
        int32_t open = -1;
        grid.Draw(
            ImVec2(0, 0), ImVec2(kWidth, kHeight), files, *store, this,
            [](const std::string&, const lumora::DecodedImagePtr&) {
                return reinterpret_cast<ImTextureID>(uintptr_t{1});
            },
            files.front(), open);
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
};

void BM_GridDraw(benchmark::State& state) {
    Scene scene(static_cast<int>(state.range(0)));
    for (auto _ : state)
        scene.Frame();
    state.counters["drawnCells"] =
        static_cast<double>(scene.grid.LastWish() ? scene.grid.LastWish()->size() : 0);
}
BENCHMARK(BM_GridDraw)->Arg(200)->Arg(20000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_GridBand(benchmark::State& state) {
    Scene scene(static_cast<int>(state.range(0)));
    scene.grid.Selection().SelectAll();
    ImGuiIO& io = ImGui::GetIO();
    const lumora::GridLayout layout = scene.grid.LastLayout();
    // A Ctrl press in the gap below the first row starts an additive band over the selection.
    io.KeyCtrl = true;
    io.MousePos = ImVec2(layout.Origin.x + 10, layout.Origin.y + layout.Cell.y + 2);
    scene.Frame();
    io.MouseDown[0] = true;
    scene.Frame();
    bool flip = false;
    for (auto _ : state) {
        // The pointer moves every frame, as it does while dragging.
        io.MousePos = ImVec2(flip ? 900.0f : 1200.0f, flip ? 700.0f : 900.0f);
        flip = !flip;
        scene.Frame();
    }
    if (!scene.grid.Banding()) state.SkipWithError("the band did not start");
    io.MouseDown[0] = false;
    io.KeyCtrl = false;
}
BENCHMARK(BM_GridBand)->Arg(200)->Arg(20000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

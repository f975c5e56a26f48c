// A viewer window's grid and filmstrip passes against the folder's size: one headless frame of
// ViewerWindow::DrawGrid, and one of DrawFilmstrip, in a 1920 x 1080 window browsing a folder of
// 20,000 listed files against one of 100 in the same run (goal: at most 1.2x the 100-file frame),
// with no thumbnail ready, so what is measured is the window's own work per frame: it must follow
// the visible cells, not the listing. The frame is a Dear ImGui frame on a context with only its
// default font and no renderer: no GPU.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "HeadlessImGui.h"
#include "app/LumoraApp.h"
#include "base/SettingsStore.h"
#include "browse/ImageSession.h"
#include "ui/UiKit.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerWindow.h"

namespace {

namespace fs = std::filesystem;
using lumora::ViewerWindow;

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

// A folder of `count` empty files (only their names are listed), made once per size.
fs::path Folder(int count) {
    const fs::path folder =
        fs::temp_directory_path() / ("lumora-bench-window-" + std::to_string(count));
    if (!fs::exists(folder / ("p" + std::to_string(count - 1) + ".png"))) {
        fs::create_directories(folder);
        for (int i = 0; i < count; ++i)
            std::ofstream(folder / ("p" + std::to_string(i) + ".png"));
    }
    return folder;
}

struct Scene {
    ImGuiContext* context = nullptr;
    std::unique_ptr<lumora::LumoraApp> app;
    std::shared_ptr<ViewerWindow> window;

    explicit Scene(int count) {
        context = lumora_bench::HeadlessImGui(kWidth, kHeight);
        app = std::make_unique<lumora::LumoraApp>(
            lumora::Options{}, (fs::temp_directory_path() / "lumora-bench-window-data").string(),
            nullptr);
        window = std::make_shared<ViewerWindow>(*app);
        window->ClientWidth = kWidth;
        window->ClientHeight = kHeight;
        // Decodes fail at once: no picture and no thumbnail is ever ready.
        window->Session = std::make_unique<lumora::ImageSession>(
            [](const std::string&, const lumora::DecodeRequest&) -> lumora::DecodedImage {
                throw std::runtime_error("not decoded in the benchmark");
            },
            [](const std::string&) { return true; }, [] {});
        const fs::path folder = Folder(count);
        window->Session->Open((folder / ("p" + std::to_string(count / 2) + ".png")).string());
        window->CurrentPath = window->Session->CurrentPath();
    }
    ~Scene() {
        window.reset();
        app.reset();
        lumora::UiKit::ForgetContext(context);
        ImGui::DestroyContext(context);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    template <typename Pass>
    void Frame(Pass pass) {
        ImGui::NewFrame();
        pass();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
};

void BM_WindowGrid(benchmark::State& state) {
    Scene scene(static_cast<int>(state.range(0)));
    scene.window->Files->ToggleGrid();
    if (!scene.window->Files->GridShown) state.SkipWithError("the grid did not open");
    for (auto _ : state)
        scene.Frame([&] { scene.window->Files->DrawGrid(); });
}
BENCHMARK(BM_WindowGrid)->Arg(100)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_WindowFilmstrip(benchmark::State& state) {
    Scene scene(static_cast<int>(state.range(0)));
    scene.window->Files->FilmstripShown = true;
    for (auto _ : state)
        scene.Frame([&] { scene.window->Files->DrawFilmstrip(); });
    state.counters["cells"] = static_cast<double>(scene.window->Files->StripCells.size());
    if (scene.window->Files->StripCells.empty()) state.SkipWithError("the strip drew no cell");
}
BENCHMARK(BM_WindowFilmstrip)->Arg(100)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

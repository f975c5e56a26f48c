// The save-as size estimate: from an option change in the window to the posted estimate, less
// the 250 ms debounce, against ImageExporter::Encode of the same 6000 x 4000 picture as JPEG at
// quality 85 in the same run. Goal: at most 1.15x the reference (the estimate adds the EXIF read
// of the shown JPEG, the job hand-offs and the message pick-up, nothing that grows with the
// picture).
//   build/bin/bench_app --benchmark_filter=Estimate
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "BenchPhoto.h"
#include "app/LumoraApp.h"
#include "export/ImageExporter.h"
#include "panels/ExportPanel.h"
#include "viewer/ExportExchange.h"
#include "viewer/ViewerExport.h"
#include "viewer/ViewerWindow.h"

namespace {

namespace fs = std::filesystem;

lumora::ExportOptions JpegQ85() {
    lumora::ExportOptions o;
    o.Format = lumora::ExportFormat::Jpeg;
    o.Quality = 85;
    return o;
}

const lumora::DecodedImagePtr& PhotoPicture() {
    static const lumora::DecodedImagePtr picture = std::make_shared<const lumora::DecodedImage>(
        lumora_bench::Photo(), lumora::ImageInfo{"JPEG"}, lumora_bench::kPhotoWidth,
        lumora_bench::kPhotoHeight, lumora_bench::kPhotoWidth, lumora_bench::kPhotoHeight);
    return picture;
}

void EncodeReference(benchmark::State& state) {
    const lumora::DecodedImagePtr& picture = PhotoPicture();
    for (auto _ : state) {
        std::vector<uint8_t> bytes = lumora::ImageExporter::Encode(*picture, JpegQ85(), {});
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(EncodeReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void EstimateAfterChange(benchmark::State& state) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumora-bench-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern.data());
    const lumora::DecodedImagePtr& picture = PhotoPicture();
    // The shown file is the JPEG itself, so the estimate reads its EXIF and its size.
    const std::vector<uint8_t> jpeg = lumora::ImageExporter::Encode(*picture, JpegQ85(), {});
    std::ofstream(dir / "photo.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()),
               static_cast<std::streamsize>(jpeg.size()));

    lumora::LumoraApp app(lumora::Options{}, (dir / "data").string(), nullptr);
    auto window = std::make_shared<lumora::ViewerWindow>(app);
    std::mutex mutex;
    std::condition_variable cv;
    int told = 0;
    window->Export->Exchange->Notify = [&](bool) {
        std::lock_guard lock(mutex);
        ++told;
        cv.notify_all();
    };
    window->CurrentImage = picture;
    window->CurrentPath = (dir / "photo.jpg").string();
    window->Export->OpenSaveAs();
    window->Export->ExportPanel->Options = JpegQ85();
    int quality = 85;
    for (auto _ : state) {
        // Two qualities in turn: every change is a real change.
        quality = quality == 85 ? 84 : 85;
        window->Export->ExportPanel->Options.Quality = quality;
        std::unique_lock lock(mutex);
        const int before = told;
        lock.unlock();
        const auto start = std::chrono::steady_clock::now();
        window->Export->OnExportChanged();
        lock.lock();
        cv.wait(lock, [&] { return told > before; });
        lock.unlock();
        window->Export->OnExportMessage();
        const auto end = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(end - start).count() -
                               lumora::ViewerExport::kEstimateWaitMs / 1000.0;
        state.SetIterationTime(seconds);
        if (window->Export->ExportPanel->Estimate.find(", about ") == std::string::npos)
            state.SkipWithError(window->Export->ExportPanel->Estimate.c_str());
    }
    window->Export->CloseExport();
    window.reset();
    fs::remove_all(dir);
}
BENCHMARK(EstimateAfterChange)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

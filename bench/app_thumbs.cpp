// The thumbnail store filling a large folder: 300 JPEGs of 4000 x 3000 wanted at once, decoded
// into the 256 x 256 box by 3 workers, against one thread decoding the same files through
// ImageDecoder::Decode in the same run (goal: at least 2x faster on 4 or more cores).
//
// Thumbs/Reorder: with the whole folder queued and the workers busy, the window asks for the
// folder's last file first (the user scrolled to the end); the counter "firstMs" is the time
// until that thumbnail is in the cache, and "decodeMs" one decode of the reference, for
// comparison (goal: under one decode).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ThumbsBench.h"
#include "browse/ThumbnailStore.h"
#include "decode/ImageDecoder.h"
#include "export/ImageExporter.h"
#include "pixels/TestImage.h"

namespace {

using lumora::bench::Done;

using Clock = std::chrono::steady_clock;
constexpr int kFiles = 300;
const lumora::DecodeRequest kBox{lumora::ThumbnailStore::ThumbnailBox,
                                 lumora::ThumbnailStore::ThumbnailBox};

// One picture encoded once and written under 300 names; the folder is removed at exit.
const std::vector<std::string>& Files() {
    static const std::vector<std::string> files = [] {
        const std::string dir = "/tmp/lumora-bench-thumbs-" + std::to_string(::getpid());
        std::filesystem::create_directories(dir);
        lumora::ExportOptions options;
        options.Format = lumora::ExportFormat::Jpeg;
        options.Quality = 85;
        const auto bytes =
            lumora::ImageExporter::Encode(lumora::TestImage::Generate(4000, 3000), options, {});
        std::vector<std::string> paths;
        for (int i = 0; i < kFiles; ++i) {
            paths.push_back(dir + "/picture-" + std::to_string(i) + ".jpg");
            std::ofstream(paths.back(), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
        return paths;
    }();
    lumora::bench::RemoveFolderAtExit<Files>();
    return files;
}

lumora::DecodedImage DecodeThumbnail(const std::string& path) {
    return lumora::ImageDecoder::Decode(path, kBox);
}

void Thumbs_Reference_OneThread(benchmark::State& state) {
    const auto& files = Files();
    for (auto _ : state)
        for (const auto& f : files) {
            auto image = DecodeThumbnail(f);
            benchmark::DoNotOptimize(image.Pixels().data());
        }
}
BENCHMARK(Thumbs_Reference_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void Thumbs_Store_ThreeWorkers(benchmark::State& state) {
    const auto& files = Files();
    for (auto _ : state) {
        Done done;
        lumora::ThumbnailStore store(
            DecodeThumbnail, [&] { done.Hit(); }, 3, 96ll << 20, 4096);
        store.Want(&store, files);
        done.WaitFor(kFiles);
        if (store.Cache().Count() != kFiles) state.SkipWithError("not every thumbnail arrived");
    }
}
BENCHMARK(Thumbs_Store_ThreeWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();

void Thumbs_Reorder(benchmark::State& state) {
    const auto& files = Files();
    double firstMs = 0, decodeMs = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(DecodeThumbnail(files[0]).Pixels().data());
        decodeMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();

        Done done;
        lumora::ThumbnailStore store(
            DecodeThumbnail, [&] { done.Hit(); }, 3, 96ll << 20, 4096);
        store.Want(&store, files);
        done.WaitFor(6);
        std::vector<std::string> reordered(files.rbegin(), files.rend());
        const auto t1 = Clock::now();
        store.Want(&store, reordered);
        {
            // Every finished path wakes the waiter, which then looks for the one it wants.
            std::unique_lock lock(done.m);
            lumora::DecodedImagePtr image;
            done.cv.wait(lock, [&] { return store.Cache().TryGet(reordered.front(), image); });
        }
        firstMs += std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
        store.Dispose();
    }
    state.counters["firstMs"] = firstMs / static_cast<double>(state.iterations());
    state.counters["decodeMs"] = decodeMs / static_cast<double>(state.iterations());
}
BENCHMARK(Thumbs_Reorder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

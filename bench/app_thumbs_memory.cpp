// The thumbnail store's memory on a folder of the largest pictures: eight 16384 x 16384 PNGs
// wanted at once by the grid, through the store as the program makes it (LumoraApp's workers,
// working budget and box). The process's peak resident memory during the run (VmHWM, reset just
// before it) is set beside two references measured the same way in the same run: one boxed
// decode of one of the files alone, and the same store without a working budget (every worker
// decoding a whole picture at once).
//
// Counters: peakMB (the run's peak), refMB (the one-decode reference's) and ratio = peakMB /
// refMB (goal for the program's store: near one decode, about 1.0 to 1.2, and under about
// 1300 MB). The unbudgeted reference needs about 3.5 GB of free memory; the files take a few MB
// (a grey level per row compresses well).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ThumbsBench.h"
#include "app/LumoraApp.h"
#include "browse/ThumbnailStore.h"
#include "decode/ImageDecoder.h"
#include "export/PngWriter.h"

namespace {

using lumora::bench::Done;

constexpr int32_t kSide = 16384;
constexpr int kFiles = 8;

// One 16384 x 16384 PNG, written once (a grey level per row) and linked under eight names; the
// folder is removed at exit.
const std::vector<std::string>& Files() {
    static const std::vector<std::string> files = [] {
        const std::string dir = "/tmp/lumora-bench-huge-" + std::to_string(::getpid());
        std::filesystem::create_directories(dir);
        const std::string first = dir + "/huge-0.png";
        {
            std::vector<uint8_t> rgba(static_cast<size_t>(kSide) * kSide * 4);
            for (size_t y = 0; y < static_cast<size_t>(kSide); ++y)
                std::fill_n(rgba.begin() + static_cast<std::ptrdiff_t>(y * kSide * 4), kSide * 4,
                            static_cast<uint8_t>(y));
            std::ofstream out(first, std::ios::binary);
            lumora::PngWriter::Write(out, kSide, kSide, rgba, int64_t{kSide} * 4);
        }
        std::vector<std::string> paths{first};
        for (int i = 1; i < kFiles; ++i) {
            paths.push_back(dir + "/huge-" + std::to_string(i) + ".png");
            std::filesystem::create_hard_link(first, paths.back());
        }
        return paths;
    }();
    lumora::bench::RemoveFolderAtExit<Files>();
    return files;
}

// The peak resident memory since the last Reset, in MB.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
double PeakMB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

const lumora::DecodeRequest kBox{lumora::ThumbnailStore::ThumbnailBox,
                                 lumora::ThumbnailStore::ThumbnailBox};

// A run's peak and the reference's, as counters.
void Report(benchmark::State& state, double peak, double reference) {
    state.counters["peakMB"] = peak;
    state.counters["refMB"] = reference;
    state.counters["ratio"] = reference > 0 ? peak / reference : 0;
}

double ReferencePeak() {
    static const double peak = [] {
        const auto& files = Files();
        ResetPeak();
        benchmark::DoNotOptimize(lumora::ImageDecoder::Decode(files.front(), kBox).Width());
        return PeakMB();
    }();
    return peak;
}

void Fill(lumora::ThumbnailStore& store, Done& done) {
    store.Want(&store, Files());
    done.WaitFor(kFiles);
    if (store.Cache().Count() != kFiles || store.FailedCount() != 0)
        throw std::runtime_error("not every thumbnail arrived");
}

// The store as the program makes it.
void ThumbsMemory_Grid_EightHugePngs(benchmark::State& state) {
    const double reference = ReferencePeak();
    double peak = 0;
    for (auto _ : state) {
        Done done;
        const auto store = lumora::LumoraApp::MakeThumbnailStore([&done] { done.Hit(); });
        ResetPeak();
        try {
            Fill(*store, done);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
        peak = std::max(peak, PeakMB());
    }
    Report(state, peak, reference);
}
BENCHMARK(ThumbsMemory_Grid_EightHugePngs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The reference that shows what the budget saves: three workers, no working budget.
void ThumbsMemory_Unbudgeted_EightHugePngs(benchmark::State& state) {
    const double reference = ReferencePeak();
    double peak = 0;
    for (auto _ : state) {
        Done done;
        lumora::ThumbnailStore store(
            [](const std::string& p) { return lumora::ImageDecoder::Decode(p, kBox); },
            [&done] { done.Hit(); }, 3, 96ll << 20, 4096);
        ResetPeak();
        try {
            Fill(store, done);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
        peak = std::max(peak, PeakMB());
    }
    Report(state, peak, reference);
}
BENCHMARK(ThumbsMemory_Unbudgeted_EightHugePngs)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

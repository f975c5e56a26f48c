// The viewing session stepping through a folder: 20 generated 6000 x 4000 JPEGs, opened at the
// first and moved forward every 100 ms, against the same 20 decodes in a row in the same run.
// Counters: decodes (goal at most 23: every picture once, plus the preloads that run ahead
// past the last), the time from each Move to its Image event as a ratio of one reference
// decode, and cached_steps_under_1ms (goal: every step after the first whose preview the
// preload had ready).
// Decodes on pool threads pay for fresh memory in each thread's own malloc arena; with
// MALLOC_ARENA_MAX=1 the same run keeps pace (compare both when reading the numbers).
//   build/bin/bench_app --benchmark_filter=Session
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browse/Decoding.h"
#include "browse/ImageSession.h"
#include "export/ExportOptions.h"
#include "export/ImageExporter.h"
#include "pixels/TestImage.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPictures = 20;

// The 20 pictures, written once for the whole run.
class JpegFolder {
public:
    JpegFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumora-bench-XXXXXX";
        dir_ = ::mkdtemp(pattern.data());
        lumora::ExportOptions options;
        options.Format = lumora::ExportFormat::Jpeg;
        options.Quality = 90;
        const auto bytes =
            lumora::ImageExporter::Encode(lumora::TestImage::Generate(6000, 4000), options, {});
        for (int n = 0; n < kPictures; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "/step_%02d.jpg", n);
            paths_.push_back(dir_ + name);
            std::ofstream f(paths_.back(), std::ios::binary);
            f.write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size()));
        }
    }
    ~JpegFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::vector<std::string>& Paths() const { return paths_; }

private:
    std::string dir_;
    std::vector<std::string> paths_;
};

JpegFolder& Folder() {
    static JpegFolder f;
    return f;
}

constexpr lumora::DecodeRequest kBox{1920, 1080};

void BM_Session_Step_Reference(benchmark::State& state) {
    const auto& paths = Folder().Paths();
    for (auto _ : state) {
        for (const std::string& p : paths)
            benchmark::DoNotOptimize(lumora::Decoding::Decode(p, kBox));
    }
}
BENCHMARK(BM_Session_Step_Reference)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Session_Step(benchmark::State& state) {
    const auto& paths = Folder().Paths();
    // One reference decode in this run, for the ratios.
    const auto r0 = Clock::now();
    benchmark::DoNotOptimize(lumora::Decoding::Decode(paths[0], kBox));
    const double oneDecodeMs = std::chrono::duration<double, std::milli>(Clock::now() - r0).count();

    for (auto _ : state) {
        std::atomic<int> decodes{0};
        std::mutex m;
        std::condition_variable cv;
        int wakes = 0;
        auto decode = [&decodes](const std::string& p, const lumora::DecodeRequest& box) {
            decodes.fetch_add(1);
            return lumora::Decoding::Decode(p, box);
        };
        lumora::ImageSession session(decode, lumora::Decoding::IsImage, [&] {
            std::lock_guard lock(m);
            ++wakes;
            cv.notify_all();
        });
        session.PreviewBox().store(kBox);
        auto waitImage = [&]() -> bool {
            for (;;) {
                lumora::SessionEvent e;
                std::unique_lock lock(m);
                const int seen = wakes;
                lock.unlock();
                while (session.Events().TryDequeue(e))
                    if (e.Kind == lumora::SessionEventKind::Image) return true;
                lock.lock();
                if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return wakes != seen; }))
                    return false;
            }
        };
        std::vector<double> steps;
        auto tick = Clock::now();
        session.Open(paths[0]);
        if (!waitImage()) state.SkipWithError("no picture");
        steps.push_back(std::chrono::duration<double, std::milli>(Clock::now() - tick).count());
        // The pace starts once the first picture is on screen, as a user's would.
        tick = Clock::now();
        for (int n = 1; n < kPictures; ++n) {
            tick += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(tick);  // the user's pace, not a wait for a thread
            const auto t0 = Clock::now();
            session.Move(1, false);
            if (!waitImage()) state.SkipWithError("no picture");
            steps.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        session.Dispose();
        int cached = 0;
        double worst = 0, sum = 0;
        for (size_t i = 1; i < steps.size(); ++i) {
            cached += steps[i] < 1.0;
            worst = std::max(worst, steps[i]);
            sum += steps[i];
        }
        state.counters["decodes"] = decodes.load();
        state.counters["first_image_ms"] = steps[0];
        state.counters["step_mean_ms"] = sum / (kPictures - 1);
        state.counters["step_worst_ms"] = worst;
        state.counters["cached_steps_under_1ms"] = cached;
        state.counters["one_decode_ms"] = oneDecodeMs;
        state.counters["step_mean_ratio"] = sum / (kPictures - 1) / oneDecodeMs;
        state.counters["step_worst_ratio"] = worst / oneDecodeMs;
    }
}
BENCHMARK(BM_Session_Step)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

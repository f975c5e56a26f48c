// Batch conversion: 16 generated 4000 x 3000 JPEGs to WebP at 50 % through BatchConverter::Run
// with 1 and 4 workers, against the same decode and encode loop on one thread in the same run.
// Goals: 1 worker at most 1.05x the reference; 4 workers (on 8 or more cores) at least 2.5x
// faster than it.
//   build/bin/bench_app --benchmark_filter=Convert
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "decode/ImageDecoder.h"
#include "export/ImageExporter.h"
#include "files/BatchConverter.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 16;

lumora::ExportOptions WebpHalf() {
    lumora::ExportOptions o;
    o.Format = lumora::ExportFormat::Webp;
    o.Resize = lumora::ResizeMode::Percent;
    o.Percent = 50;
    return o;
}

// 16 photo-like JPEGs (smooth gradients with grain), made once for the whole run.
class JpegFolder {
public:
    JpegFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumora-bench-XXXXXX";
        dir_ = ::mkdtemp(pattern.data());
        constexpr int32_t w = 4000, h = 3000;
        std::vector<uint8_t> px(size_t{w} * h * 4);
        std::mt19937 grain(7);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint8_t* p = &px[(size_t{static_cast<uint32_t>(y)} * w + x) * 4];
                const int n = static_cast<int>(grain() % 17) - 8;
                p[0] = static_cast<uint8_t>(std::clamp(x * 255 / w + n, 0, 255));
                p[1] = static_cast<uint8_t>(std::clamp(y * 255 / h + n, 0, 255));
                p[2] = static_cast<uint8_t>(std::clamp(((x ^ y) >> 4) % 256 + n, 0, 255));
                p[3] = 255;
            }
        lumora::DecodedImage image(std::move(px), lumora::ImageInfo{}, w, h, w, h);
        lumora::ExportOptions jpeg;
        jpeg.Format = lumora::ExportFormat::Jpeg;
        jpeg.Quality = 90;
        const std::vector<uint8_t> bytes = lumora::ImageExporter::Encode(image, jpeg, {});
        for (int i = 0; i < kFiles; ++i) {
            files_.push_back(dir_ + "/photo" + std::to_string(i) + ".jpg");
            std::ofstream f(files_.back(), std::ios::binary);
            f.write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size()));
        }
    }
    ~JpegFolder() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const std::string& Dir() const { return dir_; }
    const std::vector<std::string>& Files() const { return files_; }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

JpegFolder& Folder() {
    static JpegFolder f;
    return f;
}

void BM_Convert_Reference(benchmark::State& state) {
    const lumora::ExportOptions options = WebpHalf();
    for (auto _ : state) {
        int64_t out = 0;
        for (const std::string& file : Folder().Files()) {
            const lumora::DecodedImage image =
                lumora::ImageDecoder::Decode(file, lumora::DecodeRequest{16384, 16384});
            out += static_cast<int64_t>(lumora::ImageExporter::Encode(image, options, {}).size());
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Convert_Reference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_Convert_Batch(benchmark::State& state) {
    lumora::BatchSettings settings;
    settings.Options = WebpHalf();
    settings.OutputFolder = Folder().Dir() + "/out";
    for (auto _ : state) {
        const lumora::BatchResult r = lumora::BatchConverter::Run(
            Folder().Files(), settings, nullptr, {}, static_cast<int32_t>(state.range(0)), nullptr);
        if (r.Converted != kFiles) state.SkipWithError("not every file was converted");
        state.PauseTiming();
        fs::remove_all(*settings.OutputFolder);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Convert_Batch)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

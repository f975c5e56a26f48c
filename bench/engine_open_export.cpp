// Opening and exporting a 24 MP photo through the engine, each beside its reference in the same
// run:
//  - the second and later full-size opens of a 6000 x 4000 orientation-6 JPEG through
//    ImageDecoder::Decode (file read, decode, turn upright) against TurboJPEG decoding the same
//    file into a buffer allocated once (goal: at most 1.3x);
//  - the export of an opaque 24 MP picture to JPEG through ImageExporter::Encode against
//    lm_jpeg_encode alone on the same pixels (goal: at most 1.1x).
// The open cases run in the default routing mode and with the codec library forced, so both
// roads are visible.
//   bench_engine --benchmark_filter='Open|Export'
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchPhoto.h"
#include "codec/NativeCore.h"
#include "codec/NativeJpeg.h"
#include "decode/FormatRouter.h"
#include "decode/ImageDecoder.h"
#include "export/ImageExporter.h"

using namespace lumora;

namespace {

constexpr int32_t kW = lumora_bench::kPhotoWidth, kH = lumora_bench::kPhotoHeight;

using lumora_bench::Photo;

// Little-endian EXIF block (with its "Exif\0\0") holding orientation 6 as a SHORT.
std::vector<uint8_t> Exif6() {
    return {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
            0x12, 0x01, 3,   0,   1, 0, 0,   0,   6,  0, 0, 0, 0, 0, 0, 0};
}

const std::string& JpegFile() {
    static const std::string path = [] {
        const std::vector<uint8_t> jpg =
            NativeJpeg::Encode(Photo(), kW, kH, 90, JpegSubsampling::S420, {}, Exif6());
        std::string p = "/tmp/lumora-bench-open-" + std::to_string(::getpid()) + ".jpg";
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(jpg.data(), 1, jpg.size(), f);
        std::fclose(f);
        return p;
    }();
    return path;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> b;
    FILE* f = std::fopen(path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    b.resize(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(b.data(), 1, b.size(), f) != b.size()) b.clear();
    std::fclose(f);
    return b;
}

long MinorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

void OpenWith(benchmark::State& state, RouteMode mode) {
    const std::string& path = JpegFile();
    const RouteMode old = FormatRouter::Mode();
    FormatRouter::SetMode(mode);
    {
        // The first open: pools and caches warm up outside the timing.
        DecodedImage first = ImageDecoder::Decode(path, {});
        if (first.Width() != kH || first.Height() != kW) state.SkipWithError("not turned");
    }
    // Fresh memory per open, from the minor page faults it takes (4 KiB each; a huge page
    // counts as one fault, so this is a lower bound when the kernel grants them).
    const long before = MinorFaults();
    for (auto _ : state) {
        DecodedImage d = ImageDecoder::Decode(path, {});
        benchmark::DoNotOptimize(d.Pixels().data());
    }
    state.counters["fresh_MB_per_open"] = static_cast<double>(MinorFaults() - before) * 4096 /
                                          1048576.0 / static_cast<double>(state.iterations());
    FormatRouter::SetMode(old);
}

void BM_OpenOriented24MP_Default(benchmark::State& state) {
    OpenWith(state, RouteMode::Auto);
}
void BM_OpenOriented24MP_CodecLibrary(benchmark::State& state) {
    OpenWith(state, RouteMode::Native);
}

// The reference: the file read as the open reads it, then TurboJPEG into one reused buffer.
void BM_OpenOriented24MP_TurboReusedBuffer(benchmark::State& state) {
    const std::string& path = JpegFile();
    std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 4);
    tjhandle tj = tjInitDecompress();
    for (auto _ : state) {
        const std::vector<uint8_t> file = ReadFile(path);
        tjDecompress2(tj, file.data(), static_cast<unsigned long>(file.size()), out.data(), kW, 0,
                      kH, TJPF_RGBA, 0);
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(tj);
}

DecodedImage OpaquePicture() {
    std::vector<uint8_t> px = Photo();
    return DecodedImage(std::move(px), ImageInfo{}, kW, kH, kW, kH);
}

void BM_ExportOpaque24MPJpeg_Exporter(benchmark::State& state) {
    const DecodedImage picture = OpaquePicture();
    ExportOptions o;
    o.Format = ExportFormat::Jpeg;
    o.Quality = 85;
    for (auto _ : state) {
        std::vector<uint8_t> bytes = ImageExporter::Encode(picture, o, {});
        benchmark::DoNotOptimize(bytes.data());
    }
}

void BM_ExportOpaque24MPJpeg_LibraryAlone(benchmark::State& state) {
    const DecodedImage picture = OpaquePicture();
    NativeCore::EnsureLoaded();
    for (auto _ : state) {
        uint8_t* out = nullptr;
        size_t size = 0;
        NativeCore::lm_jpeg_encode(picture.Pixels().data(), kW, kH, 85, 2, nullptr, 0, nullptr, 0,
                                   &out, &size);
        benchmark::DoNotOptimize(out);
        NativeCore::lm_free(out);
    }
}

}  // namespace

BENCHMARK(BM_OpenOriented24MP_TurboReusedBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenOriented24MP_Default)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenOriented24MP_CodecLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportOpaque24MPJpeg_LibraryAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportOpaque24MPJpeg_Exporter)->Unit(benchmark::kMillisecond)->UseRealTime();

// Copying a picture to the clipboard: the two payloads of SetPicture (the image/bmp bitmap and
// the PNG) for the 6000 x 4000 benchmark photo. Reference, in the same run: PngWriter::Encode
// alone, which the copy cannot avoid. Goal: at most 1.15 times the reference (the bitmap is
// built beside the PNG, not after it).
#include <benchmark/benchmark.h>

#include "BenchPhoto.h"
#include "export/PngWriter.h"
#include "files/ClipboardOps.h"

namespace {

const lumora::DecodedImage& PhotoImage() {
    static const lumora::DecodedImage image(lumora_bench::Photo(), lumora::ImageInfo{},
                                            lumora_bench::kPhotoWidth, lumora_bench::kPhotoHeight,
                                            lumora_bench::kPhotoWidth, lumora_bench::kPhotoHeight);
    return image;
}

void PngOnly(benchmark::State& state) {
    const lumora::DecodedImage& image = PhotoImage();
    for (auto _ : state)
        benchmark::DoNotOptimize(lumora::PngWriter::Encode(
            image.Width(), image.Height(), image.Pixels().Span(), int64_t{image.Width()} * 4));
}

void Payloads(benchmark::State& state) {
    const lumora::DecodedImage& image = PhotoImage();
    for (auto _ : state)
        benchmark::DoNotOptimize(lumora::ClipboardOps::BuildPicture(image));
}

}  // namespace

BENCHMARK(PngOnly)->Name("copy/Reference_PngEncode")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Payloads)->Name("copy/SetPicturePayloads")->Unit(benchmark::kMillisecond)->UseRealTime();

// The imaging layer's JPEG frame copied out in the decode pipeline's 512 KiB bands, against one
// plain libjpeg decode of the same file into the same (reused) buffer. The layer streams
// forward across bands, so the ratio should stay near 1.
//   bench_codec --benchmark_filter=WicJpeg
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging/Internal.h"
#include "imaging/WicInterfaces.h"

using namespace lumora::imaging;

namespace {

constexpr uint32_t kW = 6000, kH = 4000;
constexpr uint32_t kStride = (kW * 3 + 3) & ~3u;

// A photo-like 24 MP JPEG at quality 90, written once per run.
const std::string& JpegFile() {
    static const std::string path = [] {
        std::string p = "/tmp/lumora-bench-wic-" + std::to_string(::getpid()) + ".jpg";
        FILE* f = std::fopen(p.c_str(), "wb");
        jpeg_compress_struct c;
        jpeg_error_mgr err;
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        jpeg_stdio_dest(&c, f);
        c.image_width = kW;
        c.image_height = kH;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 90, TRUE);
        jpeg_start_compress(&c, TRUE);
        std::vector<uint8_t> row(kW * 3);
        uint32_t s = 12345;
        for (uint32_t y = 0; y < kH; ++y) {
            for (uint32_t x = 0; x < kW; ++x) {
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                int n = int(s & 31) - 16;
                double u = double(x) / kW, v = double(y) / kH;
                int r = int(std::sin(9 * u + 3 * v) * 90 + 120) + n;
                int g = int(std::cos(7 * v - 2 * u) * 80 + 110) + n;
                int b = int(std::sin(13 * (u + v)) * 70 + 100) + n / 2;
                row[3 * x] = uint8_t(std::clamp(r, 0, 255));
                row[3 * x + 1] = uint8_t(std::clamp(g, 0, 255));
                row[3 * x + 2] = uint8_t(std::clamp(b, 0, 255));
            }
            JSAMPROW rp = row.data();
            jpeg_write_scanlines(&c, &rp, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        std::fclose(f);
        return p;
    }();
    return path;
}

std::vector<uint8_t>& Output() {
    static std::vector<uint8_t> out(size_t(kStride) * kH);  // reused: first touch outside timing
    return out;
}

// One plain libjpeg decode to 24-bit BGR rows (padded to 4 bytes) at 1/denom size: the
// reference each imaging-layer case is measured against.
void PlainDecode(const std::string& path, unsigned denom, std::vector<uint8_t>& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_EXT_BGR;
    d.dct_method = JDCT_ISLOW;
    d.scale_num = 1;
    d.scale_denom = denom;
    jpeg_start_decompress(&d);
    const size_t stride = (size_t(d.output_width) * 3 + 3) & ~size_t(3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.data() + stride * d.output_scanline;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    benchmark::DoNotOptimize(out.data());
}

void BM_WicJpegPlainLibjpeg(benchmark::State& state) {
    const std::string& path = JpegFile();  // made before timing starts
    std::vector<uint8_t>& out = Output();
    for (auto _ : state)
        PlainDecode(path, 1, out);
}
BENCHMARK(BM_WicJpegPlainLibjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WicJpegLayerBands(benchmark::State& state) {
    const std::string& path = JpegFile();
    std::vector<uint8_t>& out = Output();
    void* fp = nullptr;
    CoCreateInstance(ids::CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
                     ids::IID_IWICImagingFactory, &fp);
    Ref<IWICImagingFactory> factory(static_cast<IWICImagingFactory*>(fp));
    const uint32_t rowsPerBand = std::max(1u, 524288u / kStride);
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY);
        Ref<IWICBitmapDecoder> dec;
        Ref<IWICBitmapFrameDecode> frame;
        if (Failed(factory->CreateDecoderFromFileHandle(fd, nullptr, WICDecodeMetadataCacheOnDemand,
                                                        dec.put())) ||
            Failed(dec->GetFrame(0, frame.put()))) {
            state.SkipWithError("no decoder");
            ::close(fd);
            break;
        }
        for (uint32_t y = 0; y < kH; y += rowsPerBand) {
            WICRect r{0, int32_t(y), int32_t(kW), int32_t(std::min(rowsPerBand, kH - y))};
            if (Failed(frame->CopyPixels(&r, kStride, kStride * r.Height,
                                         out.data() + size_t(kStride) * y))) {
                state.SkipWithError("CopyPixels failed");
                break;
            }
        }
        frame.Reset();
        dec.Reset();
        ::close(fd);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_WicJpegLayerBands)->Unit(benchmark::kMillisecond)->UseRealTime();

// Into a 1920 x 1080 box the way the decode pipeline does it: the codec's 1/2 size into a
// bitmap, the area-averaging scaler to 1620 x 1080, 24-bit rows copied out in bands. Its
// reference is a plain libjpeg decode at 1/2 size (the part of the work that libjpeg does).
void BM_WicJpegPlainLibjpegHalf(benchmark::State& state) {
    const std::string& path = JpegFile();  // made before timing starts
    std::vector<uint8_t>& out = Output();
    for (auto _ : state)
        PlainDecode(path, 2, out);
}
BENCHMARK(BM_WicJpegPlainLibjpegHalf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WicJpegLayerBox(benchmark::State& state) {
    const std::string& path = JpegFile();
    std::vector<uint8_t>& out = Output();
    void* fp = nullptr;
    CoCreateInstance(ids::CLSID_WICImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
                     ids::IID_IWICImagingFactory, &fp);
    Ref<IWICImagingFactory> factory(static_cast<IWICImagingFactory*>(fp));
    const uint32_t dw = 1620, dh = 1080, stride = (dw * 3 + 3) & ~3u;
    const uint32_t rowsPerBand = std::max(1u, 524288u / stride);
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY);
        Ref<IWICBitmapDecoder> dec;
        Ref<IWICBitmapFrameDecode> frame;
        Ref<IWICBitmapSourceTransform> t;
        Ref<IWICBitmap> half;
        Ref<IWICBitmapScaler> scaler;
        bool ok = Succeeded(factory->CreateDecoderFromFileHandle(
                      fd, nullptr, WICDecodeMetadataCacheOnDemand, dec.put())) &&
                  Succeeded(dec->GetFrame(0, frame.put())) &&
                  Succeeded(frame->QueryInterface(ids::IID_IWICBitmapSourceTransform,
                                                  reinterpret_cast<void**>(t.put())));
        uint32_t rw = (kW + 1) / 2, rh = (kH + 1) / 2;
        GUID fmt = ids::GUID_WICPixelFormat24bppBGR;
        ok = ok && Succeeded(factory->CreateBitmap(rw, rh, fmt, WICBitmapCacheOnLoad, half.put()));
        if (ok) {
            Ref<IWICBitmapLock> lock;
            uint32_t ls = 0, size = 0;
            uint8_t* data = nullptr;
            ok = Succeeded(half->Lock(nullptr, WICBitmapLockWrite, lock.put())) &&
                 Succeeded(lock->GetStride(&ls)) && Succeeded(lock->GetDataPointer(&size, &data)) &&
                 Succeeded(t->CopyPixels(nullptr, rw, rh, &fmt, WICBitmapTransformRotate0, ls, size,
                                         data));
        }
        ok = ok && Succeeded(factory->CreateBitmapScaler(scaler.put())) &&
             Succeeded(scaler->Initialize(half.get(), dw, dh, WICBitmapInterpolationModeFant));
        for (uint32_t y = 0; ok && y < dh; y += rowsPerBand) {
            WICRect r{0, int32_t(y), int32_t(dw), int32_t(std::min(rowsPerBand, dh - y))};
            ok = Succeeded(
                scaler->CopyPixels(&r, stride, stride * r.Height, out.data() + size_t(stride) * y));
        }
        ::close(fd);
        if (!ok) {
            state.SkipWithError("layer failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_WicJpegLayerBox)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Contents:
// [SECTION] Size planning
// [SECTION] Flattening
// [SECTION] Encoding
// [SECTION] EXIF of the source
#include "ImageExporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>

#include "codec/NativeCore.h"
#include "codec/NativeJpeg.h"
#include "codec/NativeWebP.h"
#include "codec/TextureEncoder.h"
#include "common/Parallel.h"
#include "export/ExportFormats.h"
#include "export/PngWriter.h"
#include "export/WicEncoder.h"
#include "formats/DecodeFormats.h"
#include "image/ImageDecodeException.h"
#include "imaging/WicTypes.h"
#include "metadata/MetadataReaders.h"
#include "pixels/PixelOps.h"

namespace lumora {

// [SECTION] Size planning

namespace {

// Nearest integer with halves to even; beyond int32 saturates, not-a-number gives 0.
int32_t RoundSide(double v) {
    if (std::isnan(v)) return 0;
    double r = std::nearbyint(v);  // the default rounding mode rounds halves to even
    if (r >= 2147483648.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

int32_t LimitSide(int32_t side) {
    return std::clamp(side, 1, ImageExporter::kMaxPlannedSide);
}

}  // namespace

int32_t ImageExporter::RoundPowerOfTwo(int32_t side, PowerOfTwoRounding rounding) {
    const int32_t n = std::max(side, 1);
    int32_t p = 1;
    while (p < (1 << 30) && p * 2 <= n)
        p *= 2;
    if (p == n) return n;
    // Above 2^30 the next power of two is not an int32; the largest one that is stands in
    // rather than wrapping to a negative side.
    const int32_t up = p < (1 << 30) ? p * 2 : p;
    switch (rounding) {
        case PowerOfTwoRounding::Down:
            return p;
        case PowerOfTwoRounding::Up:
            return up;
        default:
            return static_cast<int64_t>(n) - p >= static_cast<int64_t>(up) - n ? up : p;
    }
}

PlannedSize ImageExporter::PlanSize(int32_t width, int32_t height, const ExportOptions& o) {
    int32_t w = width, h = height;
    switch (o.Resize) {
        case ResizeMode::Percent: {
            const int64_t p = std::clamp(o.Percent, 1, 1000);
            w = RoundSide(static_cast<double>(static_cast<int64_t>(width) * p) / 100.0);
            h = RoundSide(static_cast<double>(static_cast<int64_t>(height) * p) / 100.0);
            break;
        }
        case ResizeMode::LongSide: {
            const int32_t target = std::max(o.LongSide, 1);
            const int32_t longer = std::max(width, height);
            if (target < longer || o.AllowEnlarge) {
                const double s = static_cast<double>(target) / longer;
                w = RoundSide(s * width);
                h = RoundSide(s * height);
            }
            break;
        }
        case ResizeMode::FitBox: {
            const double s = std::min(static_cast<double>(std::max(o.BoxWidth, 1)) / width,
                                      static_cast<double>(std::max(o.BoxHeight, 1)) / height);
            if (s < 1 || o.AllowEnlarge) {
                w = RoundSide(s * width);
                h = RoundSide(s * height);
            }
            break;
        }
        case ResizeMode::PowerOfTwo:
            w = RoundPowerOfTwo(width, o.PowerOfTwo);
            h = RoundPowerOfTwo(height, o.PowerOfTwo);
            break;
        default:
            break;
    }
    return {LimitSide(w), LimitSide(h)};
}

void ImageExporter::CheckExportSize(PlannedSize size) {
    if (size.Width <= kMaxExportSide && size.Height <= kMaxExportSide) return;
    throw ImageDecodeException("The picture would be " + std::to_string(size.Width) + " x " +
                               std::to_string(size.Height) +
                               " pixels, but an export can be at most " +
                               std::to_string(kMaxExportSide) + " pixels on each side.");
}

// [SECTION] Flattening

bool ImageExporter::IsOpaque(std::span<const uint8_t> rgba) {
    const int64_t pixels = static_cast<int64_t>(rgba.size() / 4);
    std::atomic<bool> seeThrough{false};
    ParallelFor(
        pixels,
        [&](int64_t begin, int64_t end) {
            const uint8_t* s = rgba.data() + begin * 4 + 3;
            // Whole blocks are and-ed together before one test, so the scan runs at memory speed.
            for (int64_t i = begin; i < end && !seeThrough.load(std::memory_order_relaxed);) {
                const int64_t stop = std::min(end, i + 4096);
                uint8_t all = 0xFF;
                for (; i < stop; ++i, s += 4)
                    all &= *s;
                if (all != 0xFF) seeThrough.store(true, std::memory_order_relaxed);
            }
        },
        1 << 16);
    return !seeThrough.load();
}

std::vector<uint8_t> ImageExporter::Flatten(std::span<const uint8_t> rgba, int32_t colour) {
    const uint32_t bg[3] = {(static_cast<uint32_t>(colour) >> 16) & 0xFF,
                            (static_cast<uint32_t>(colour) >> 8) & 0xFF,
                            static_cast<uint32_t>(colour) & 0xFF};
    std::vector<uint8_t> out(rgba.size());
    const int64_t pixels = static_cast<int64_t>(rgba.size() / 4);
    auto flatten = [&](int64_t begin, int64_t end) {
        const uint8_t* s = rgba.data() + begin * 4;
        uint8_t* d = out.data() + begin * 4;
        for (int64_t i = begin; i < end; ++i, s += 4, d += 4) {
            const uint32_t a = s[3];
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<uint8_t>((s[c] * a + (255 - a) * bg[c] + 127) / 255);
            d[3] = 255;
        }
    };
    ParallelFor(pixels, flatten, 1 << 16);
    // Trailing bytes that make no whole pixel are kept as they were.
    for (size_t i = static_cast<size_t>(pixels) * 4; i < rgba.size(); ++i)
        out[i] = rgba[i];
    return out;
}

// [SECTION] Encoding

namespace {

const uint8_t* DataOrNull(std::span<const uint8_t> pixels) {
    return pixels.empty() ? nullptr : pixels.data();
}

// Takes the library's buffer into program memory (it is freed on every path), then turns a
// failed status into the user's sentence.
std::vector<uint8_t> Finish(int32_t status, uint8_t* out, size_t size, const char* what) {
    std::vector<uint8_t> bytes = NativeCore::Take(out, size);
    NativeCore::Check(status, what);
    return bytes;
}

}  // namespace

std::vector<uint8_t> ImageExporter::Encode(const DecodedImage& image, const ExportOptions& options,
                                           std::span<const uint8_t> exif) {
    // An unknown format is refused before any pixel work.
    const auto format = static_cast<int32_t>(options.Format);
    if (format < 0 || format > static_cast<int32_t>(ExportFormat::Dds))
        throw std::out_of_range("options");
    const PlannedSize size = PlanSize(image.Width(), image.Height(), options);
    CheckExportSize(size);
    const int32_t w = size.Width, h = size.Height;

    // Resized and flattened pictures are new buffers; otherwise the decoded pixels are handed to
    // the encoder as they are.
    SharedPixels pixels = image.PixelsShared();
    if (w != image.Width() || h != image.Height())
        pixels = Resampler::Resize(pixels, image.Width(), image.Height(), w, h);
    // Flattening an opaque picture would change no pixel: most photos go to the encoder as
    // they are instead of through a 96 MB copy.
    if (!ExportFormats::HasAlpha(options.Format) && !IsOpaque(*pixels))
        pixels = std::make_shared<const PixelBytes>(Flatten(*pixels, options.FlattenColor));
    const std::span<const uint8_t> px(*pixels);
    const int32_t q = std::clamp(options.Quality, 1, 100);

    switch (options.Format) {
        case ExportFormat::Png:
            // The own writer: filtered and compressed on every core, with a file as small as
            // the imaging layer's single-threaded zlib level 6 makes of a photo.
            return PngWriter::EncodeCompact(w, h, px, int64_t{w} * 4);
        case ExportFormat::Tiff:
            return ViaWic(imaging::ids::GUID_ContainerFormatTiff, w, h, px);
        case ExportFormat::Bmp:
            return ViaWic(imaging::ids::GUID_ContainerFormatBmp, w, h, px);
        case ExportFormat::Jpeg: {
            // The pixels are upright already, so the copied EXIF block must say so too.
            std::vector<uint8_t> block;
            if (options.KeepMetadata && !exif.empty())
                block = ExifReader::WithOrientationReset(exif);
            return NativeJpeg::Encode(px, w, h, q, options.Subsampling, {}, block);
        }
        case ExportFormat::Webp: {
            NativeCore::EnsureLoaded();
            // The library is told only the sizes: it must never get a shorter buffer.
            TextureEncoder::CheckPixels(px.size(), w, h, 4);
            uint8_t* out = nullptr;
            size_t outSize = 0;
            int32_t st = NativeCore::lm_webp_encode(DataOrNull(px), w, h, q, 0, &out, &outSize);
            return Finish(st, out, outSize, "Cannot write the WebP");
        }
        case ExportFormat::WebpLossless:
            return NativeWebP::Encode(px, w, h, 100, true);
        case ExportFormat::Tga:
            return TextureEncoder::EncodeTga(px, w, h, true);
        case ExportFormat::Dds:
            return TextureEncoder::EncodeDds(px, w, h, options.Dds, options.DdsMips, q);
    }
    throw std::out_of_range("options");
}

std::vector<uint8_t> ImageExporter::ViaWic(const com::GUID& container, int32_t width,
                                           int32_t height, std::span<const uint8_t> rgba) {
    // Encoded in memory, straight from the RGBA rows: no temporary file to write and read back.
    return WicEncoder::Encode(container, width, height, rgba);
}

// [SECTION] EXIF of the source

std::optional<std::vector<uint8_t>> ImageExporter::ReadExif(const std::string& path) {
    const DecodeFormat* format = DecodeFormats::OfPath(path);
    if (!format || format->Id != FormatId::Jpeg) return std::nullopt;

    // Non-blocking open: a FIFO or device named like a JPEG must not hang the export; only a
    // regular file is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // The EXIF block sits in the first segments; 512 KiB covers it without reading a large
    // file whole.
    const size_t want = static_cast<size_t>(std::min<int64_t>(st.st_size, 524288));
    std::vector<uint8_t> head(want);
    size_t got = 0;
    while (got < want) {
        ssize_t n = ::read(fd, head.data() + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // an error or an early end: no block
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got < want) return std::nullopt;
    std::span<const uint8_t> block = ExifReader::FindInJpeg(head);
    if (block.empty()) return std::nullopt;
    return std::vector<uint8_t>(block.begin(), block.end());
}

}  // namespace lumora

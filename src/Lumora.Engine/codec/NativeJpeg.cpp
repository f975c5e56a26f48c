#include "codec/NativeJpeg.h"

#include <stdexcept>
#include <string>

#include "codec/EmbeddedProfile.h"
#include "codec/NativeCore.h"
#include "metadata/MetadataReaders.h"

namespace lumora {

namespace {

const uint8_t* DataOrNull(std::span<const uint8_t> s) {
    return s.empty() ? nullptr : s.data();
}

size_t PixelByteCount(int32_t w, int32_t h) {
    return static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
}

}  // namespace

JpegInfo NativeJpeg::Info(std::span<const uint8_t> bytes) {
    NativeCore::EnsureLoaded();
    lm_jpeg_info_t i{};
    NativeCore::Check(NativeCore::lm_jpeg_info(DataOrNull(bytes), bytes.size(), &i),
                      "Cannot read the JPEG");
    return JpegInfo{i.width,        i.height,           i.subsampling,   i.colorspace,
                    i.precision,    i.progressive != 0, i.lossless != 0, i.orientation,
                    i.has_icc != 0, i.has_exif != 0};
}

DecodedImage NativeJpeg::Decode(std::span<const uint8_t> bytes, const DecodeRequest& request,
                                bool applyOrientation, bool toSrgb) {
    const JpegInfo info = Info(bytes);
    const int32_t o = applyOrientation ? info.Orientation : 1;
    // Orientations 5 to 8 exchange the sides: fit the stored picture into the turned box.
    const bool turned = o >= 5;
    const int32_t boxW = turned ? request.MaxHeight : request.MaxWidth;
    const int32_t boxH = turned ? request.MaxWidth : request.MaxHeight;
    uint8_t* out = nullptr;
    int32_t w = 0, h = 0;
    const int32_t st =
        NativeCore::lm_jpeg_decode(DataOrNull(bytes), bytes.size(), boxW, boxH, &out, &w, &h);
    NativeBuffer<uint8_t> pixels(out);
    NativeCore::Check(st, "Cannot decode the JPEG");

    std::optional<std::string> description;
    if (info.HasIcc) {
        uint8_t* icc = nullptr;
        size_t iccSize = 0;
        const int32_t ist =
            NativeCore::lm_jpeg_extract_icc(DataOrNull(bytes), bytes.size(), &icc, &iccSize);
        NativeBuffer<uint8_t> profile(icc);
        if (ist >= 0 && icc) {
            const std::span<const uint8_t> p(icc, iccSize);
            description = EmbeddedProfile::Describe(p);
            // CMYK and YCCK pictures were converted by the library while decoding.
            const bool cmyk = info.Colorspace == 3 || info.Colorspace == 4;
            if (toSrgb && !cmyk && !IccProfile::NamesSrgb(description))
                (void)NativeCore::lm_icc_to_srgb(pixels.get(), w, h, icc, iccSize);
        }
    }

    NativeCore::Orient(pixels, w, h, o, "Cannot rotate the JPEG");

    // The library's buffer becomes the picture's: no copy of a picture that may be 96 MB.
    PixelBytes adopted = NativeCore::Adopt(pixels.release(), PixelByteCount(w, h));
    ImageInfo imageInfo;
    imageInfo.Format = "JPEG";
    imageInfo.BitsPerChannel = info.Precision < 16 ? info.Precision : 16;
    imageInfo.HasAlpha = false;
    imageInfo.Orientation = o;
    imageInfo.ColorProfile = description;
    imageInfo.FileBytes = static_cast<int64_t>(bytes.size());
    const int32_t sw = turned ? info.Height : info.Width;
    const int32_t sh = turned ? info.Width : info.Height;
    return DecodedImage(std::move(adopted), std::move(imageInfo), w, h, sw, sh);
}

std::vector<uint8_t> NativeJpeg::Encode(std::span<const uint8_t> rgba, int32_t width,
                                        int32_t height, int32_t quality,
                                        JpegSubsampling subsampling, std::span<const uint8_t> icc,
                                        std::span<const uint8_t> exif) {
    NativeCore::EnsureLoaded();
    if (width < 1 || height < 1 ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 > rgba.size())
        throw std::invalid_argument("pixel buffer does not match the size");
    uint8_t* out = nullptr;
    size_t size = 0;
    const int32_t st = NativeCore::lm_jpeg_encode(
        rgba.data(), width, height, quality, static_cast<int32_t>(subsampling), DataOrNull(icc),
        icc.size(), DataOrNull(exif), exif.size(), &out, &size);
    NativeBuffer<uint8_t> owned(out);
    NativeCore::Check(st, "Cannot write the JPEG");
    return NativeCore::Take(owned.release(), size);
}

std::optional<std::vector<uint8_t>> NativeJpeg::Extract(std::span<const uint8_t> bytes, bool icc) {
    NativeCore::EnsureLoaded();
    uint8_t* out = nullptr;
    size_t size = 0;
    const int32_t st =
        icc ? NativeCore::lm_jpeg_extract_icc(DataOrNull(bytes), bytes.size(), &out, &size)
            : NativeCore::lm_jpeg_extract_exif(DataOrNull(bytes), bytes.size(), &out, &size);
    NativeBuffer<uint8_t> owned(out);
    NativeCore::Check(st, "Cannot read the JPEG");
    std::vector<uint8_t> copy = NativeCore::Take(owned.release(), size);
    if (copy.empty()) return std::nullopt;
    return copy;
}

}  // namespace lumora

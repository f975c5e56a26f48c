#include "codec/NativePsd.h"

#include <cstring>
#include <memory>

#include "codec/NativeCore.h"

namespace lumora {

PsdInfo PsdInfo::FromNative(const lm_psd_info_t& i) {
    PsdInfo p;
    p.Width = i.width;
    p.Height = i.height;
    p.IsPsb = i.version == 2;
    p.Channels = i.channels;
    p.BitsPerChannel = i.depth;
    p.ColorMode = i.color_mode;
    p.Compression = i.compression;
    p.LayerCount = i.layer_count;
    p.MergedAlpha = i.merged_alpha != 0;
    p.HasRealMergedData = i.has_real_merged_data != 0;
    p.HasPreview = i.has_preview != 0;
    p.PreviewWidth = i.preview_width;
    p.PreviewHeight = i.preview_height;
    return p;
}

std::string PsdInfo::ModeName() const {
    switch (ColorMode) {
        case 0:
            return "Bitmap";
        case 1:
            return "Grayscale";
        case 2:
            return "Indexed";
        case 3:
            return "RGB";
        case 4:
            return "CMYK";
        case 7:
            return "Multichannel";
        case 8:
            return "Duotone";
        case 9:
            return "Lab";
        default:
            return "mode " + std::to_string(ColorMode);
    }
}

std::string ToString(PsdThumbnailReason reason) {
    switch (reason) {
        case PsdThumbnailReason::Composite:
            return "Composite";
        case PsdThumbnailReason::NoComposite:
            return "NoComposite";
        case PsdThumbnailReason::PartialRead:
            return "PartialRead";
        case PsdThumbnailReason::Zip:
            return "Zip";
        case PsdThumbnailReason::TooManyPixels:
            return "TooManyPixels";
        case PsdThumbnailReason::CompositeFailed:
            return "CompositeFailed";
    }
    return std::to_string(static_cast<int32_t>(reason));
}

namespace {

const uint8_t* DataOf(std::span<const uint8_t> bytes) {
    return bytes.empty() ? nullptr : bytes.data();
}

// Colour channels of the modes whose extra channel can be merged transparency.
int32_t AlphaModeColourChannels(int32_t mode) {
    switch (mode) {
        case 1:
        case 8:
            return 1;
        case 3:
        case 9:
            return 3;
        case 4:
            return 4;
        default:
            return 0;  // no other mode counts an extra channel as transparency
    }
}

}  // namespace

PsdInfo NativePsd::Info(std::span<const uint8_t> bytes) {
    NativeCore::EnsureLoaded();
    lm_psd_info_t info{};
    NativeCore::Check(NativeCore::lm_psd_info(DataOf(bytes), bytes.size(), &info),
                      "Cannot read the Photoshop file");
    return PsdInfo::FromNative(info);
}

DecodedImage NativePsd::Decode(std::span<const uint8_t> bytes, const DecodeRequest& request,
                               bool allowPreview) {
    NativeCore::EnsureLoaded();
    char message[512] = {};
    uint8_t* raw = nullptr;
    int32_t w = 0, h = 0, usedPreview = 0;
    int32_t st = NativeCore::lm_psd_decode(DataOf(bytes), bytes.size(), request.MaxWidth,
                                           request.MaxHeight, allowPreview ? 1 : 0, &raw, &w, &h,
                                           &usedPreview, message, sizeof message);
    NativeBuffer<uint8_t> px(raw);
    lm_psd_info_t native{};
    if (st >= 0) st = NativeCore::lm_psd_info(DataOf(bytes), bytes.size(), &native);
    if (st < 0) {
        px.reset();
        std::string text(message, strnlen(message, sizeof message));
        if (text.empty())
            text = "Cannot decode the Photoshop file: " + NativeCore::ErrorText(st) + ".";
        throw ImageDecodeException(text, std::make_shared<NativeCodecException>(st));
    }

    const PsdInfo info = PsdInfo::FromNative(native);
    const bool preview = usedPreview == 1;
    PixelBytes pixels =
        NativeCore::Adopt(px.release(), static_cast<size_t>(w) * static_cast<size_t>(h) * 4);

    bool alpha = false;
    if (!preview) {
        if (info.ColorMode == 2) {
            for (size_t i = 3; i < pixels.size(); i += 4)
                if (pixels[i] != 255) {
                    alpha = true;
                    break;
                }
        } else if (info.MergedAlpha) {
            const int32_t colour = AlphaModeColourChannels(info.ColorMode);
            alpha = colour > 0 && info.Channels > colour;
        }
    }

    ImageInfo ii;
    ii.Format = Describe(info, preview);
    ii.BitsPerChannel = preview ? 8 : info.BitsPerChannel;
    ii.HasAlpha = alpha;
    ii.Orientation = 1;
    ii.FileBytes = static_cast<int64_t>(bytes.size());
    if (preview)
        ii.Note =
            "Saved without Maximize compatibility: showing the small preview Photoshop "
            "stored.";
    return DecodedImage(std::move(pixels), std::move(ii), w, h, preview ? w : info.Width,
                        preview ? h : info.Height);
}

std::string NativePsd::Describe(const PsdInfo& info, bool usedPreview) {
    std::string layers;
    if (info.LayerCount == 0)
        layers = "no layers";
    else if (info.LayerCount == 1)
        layers = "1 layer";
    else
        layers = std::to_string(info.LayerCount) + " layers";
    return std::string(info.IsPsb ? "PSB" : "PSD") + ", " + info.ModeName() + ", " + layers + " (" +
           (usedPreview ? "small preview stored by Photoshop" : "composite shown") + ")";
}

DecodedImage NativePsd::Thumbnail(std::span<const uint8_t> bytes, int32_t maxSide,
                                  PsdThumbnailReason& reason, bool partial) {
    NativeCore::EnsureLoaded();
    uint8_t* raw = nullptr;
    int32_t w = 0, h = 0, code = 0;
    const int32_t st = NativeCore::lm_psd_thumbnail(DataOf(bytes), bytes.size(), maxSide,
                                                    partial ? 1 : 0, &raw, &w, &h, &code);
    NativeBuffer<uint8_t> px(raw);
    NativeCore::Check(st, "Cannot make the thumbnail");
    PixelBytes pixels =
        NativeCore::Adopt(px.release(), static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    ImageInfo ii;
    ii.Format = "PSD";
    ii.BitsPerChannel = 8;
    ii.HasAlpha = false;
    ii.Orientation = 1;
    ii.FileBytes = static_cast<int64_t>(bytes.size());
    reason = static_cast<PsdThumbnailReason>(code);
    return DecodedImage(std::move(pixels), std::move(ii), w, h, w, h);
}

}  // namespace lumora

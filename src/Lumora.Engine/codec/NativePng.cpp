#include "codec/NativePng.h"

#include "codec/ContainerMeta.h"
#include "codec/EmbeddedProfile.h"
#include "codec/NativeCore.h"

namespace lumora {

DecodedImage NativePng::Decode(std::span<const uint8_t> bytes, const DecodeRequest& request,
                               bool applyOrientation, bool toSrgb) {
    NativeCore::EnsureLoaded();
    const uint8_t* data = bytes.empty() ? nullptr : bytes.data();
    const int32_t o = applyOrientation ? ContainerMeta::PngOrientation(bytes) : 1;
    lm_png_info_t info{};
    NativeCore::Check(NativeCore::lm_png_info(data, bytes.size(), &info), "Cannot read the PNG");

    // The box applies to the picture as shown: a quarter turn exchanges its sides.
    const bool swap = o >= 5;
    const int32_t boxW = swap ? request.MaxHeight : request.MaxWidth;
    const int32_t boxH = swap ? request.MaxWidth : request.MaxHeight;
    uint8_t* raw = nullptr;
    int32_t w = 0, h = 0;
    const int32_t st = NativeCore::lm_png_decode(data, bytes.size(), boxW, boxH, &raw, &w, &h);
    NativeBuffer<uint8_t> px(raw);
    NativeCore::Check(st, "Cannot decode the PNG");

    std::optional<std::string> description;
    if (info.has_icc) {
        uint8_t* icc = nullptr;
        size_t iccSize = 0;
        const int32_t is = NativeCore::lm_png_extract_icc(data, bytes.size(), &icc, &iccSize);
        NativeBuffer<uint8_t> profile(icc);
        if (is == 0 && profile && iccSize > 0) {
            const std::span<const uint8_t> p(profile.get(), iccSize);
            description = EmbeddedProfile::Describe(p);
            EmbeddedProfile::ConvertIfNeeded(px.get(), w, h, p, description, toSrgb);
        }
    }

    NativeCore::Orient(px, w, h, o, "Cannot rotate the PNG");

    ImageInfo ii;
    ii.Format = "PNG";
    ii.BitsPerChannel = info.color_type == 3 ? 8 : info.bit_depth;
    ii.HasAlpha = info.has_alpha != 0;
    ii.Orientation = o;
    ii.ColorProfile = description;
    ii.FileBytes = static_cast<int64_t>(bytes.size());
    PixelBytes pixels =
        NativeCore::Adopt(px.release(), static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    return DecodedImage(std::move(pixels), std::move(ii), w, h, swap ? info.height : info.width,
                        swap ? info.width : info.height);
}

}  // namespace lumora

#include "codec/NativeTexture.h"

#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "codec/NativeCore.h"
#include "codec/NativeWebP.h"  // ObjectClosedException
#include "common/Utf8Text.h"

namespace lumora {

TextureInfo TextureInfo::FromNative(const lm_tex_info_t& i, std::string formatName) {
    TextureInfo t;
    t.Container = ContainerName(i.kind);
    t.Width = i.width;
    t.Height = i.height;
    t.Depth = i.depth;
    t.ArraySize = i.array_size;
    t.MipLevels = i.mip_levels;
    t.DxgiFormat = i.dxgi_format;
    t.FormatName = std::move(formatName);
    t.IsCubemap = i.is_cubemap != 0;
    t.IsVolume = i.is_volume != 0;
    t.AlphaMode = i.alpha_mode;
    t.IsFloatHdr = i.is_float_hdr != 0;
    t.BitsPerPixel = i.bits_per_pixel;
    t.BitsPerChannel = i.bits_per_channel;
    t.IsCompressed = i.is_compressed != 0;
    t.IsSrgb = i.is_srgb != 0;
    t.HasAlpha = i.has_alpha != 0;
    return t;
}

std::string TextureInfo::ContainerName(int32_t kind) {
    switch (kind) {
        case 1:
            return "DDS";
        case 2:
            return "TGA";
        case 3:
            return "HDR";
        case 4:
            return "EXR";
        default:
            return "Texture";
    }
}

std::string NativeTexture::ExtensionHint(std::string_view extension) {
    std::string hint;
    size_t characters = 0;
    for (size_t i = 0; i < extension.size();) {
        // One character (a broken sequence: one byte); anything past ASCII shows as "?".
        const unsigned char c = static_cast<unsigned char>(extension[i]);
        NextCodePoint(extension, i);
        hint.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        if (++characters > 7) return std::string();
    }
    if (!hint.empty() && hint[0] == '\0') return std::string();
    return hint;
}

std::unique_ptr<NativeTexture> NativeTexture::Adopt(lm_tex* handle, int64_t fileBytes) {
    // Owned from here on: a failure to describe it closes the handle once, in the destructor.
    std::unique_ptr<NativeTexture> t(new NativeTexture(handle, fileBytes));
    lm_tex_info_t info{};
    NativeCore::Check(NativeCore::lm_tex_info(handle, &info), "Cannot read the texture");
    t->info_ = TextureInfo::FromNative(info, NativeCore::FormatName(info.dxgi_format));
    return t;
}

std::unique_ptr<NativeTexture> NativeTexture::Open(std::span<const uint8_t> bytes,
                                                   std::string_view extension) {
    NativeCore::EnsureLoaded();
    const std::string hint = ExtensionHint(extension);
    lm_tex* handle = nullptr;
    NativeCore::Check(NativeCore::lm_tex_open(bytes.empty() ? nullptr : bytes.data(), bytes.size(),
                                              hint.empty() ? nullptr : hint.c_str(), &handle),
                      "Cannot open the texture");
    return Adopt(handle, static_cast<int64_t>(bytes.size()));
}

std::unique_ptr<NativeTexture> NativeTexture::OpenExrFile(const std::string& path) {
    NativeCore::EnsureLoaded();
    lm_tex* handle = nullptr;
    NativeCore::Check(NativeCore::lm_tex_open_exr_file(path.c_str(), &handle),
                      "Cannot open the EXR file");
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return Adopt(handle, ec ? 0 : static_cast<int64_t>(size));
}

NativeTexture::~NativeTexture() {
    Release();
}

void NativeTexture::Release() {
    std::unique_lock<std::shared_mutex> lock(use_);
    if (lm_tex* h = handle_.exchange(nullptr)) NativeCore::lm_tex_close(h);
}

lm_tex* NativeTexture::Handle() const {
    lm_tex* h = handle_.load();
    if (!h) throw ObjectClosedException("NativeTexture");
    return h;
}

DecodedImage NativeTexture::DecodeRgba8(int32_t mip, int32_t item) const {
    std::shared_lock<std::shared_mutex> lock(use_);
    lm_tex* h = Handle();
    uint8_t* out = nullptr;
    int32_t w = 0, hh = 0;
    const int32_t st = NativeCore::lm_tex_get_rgba8(h, mip, item, &out, &w, &hh);
    NativeBuffer<uint8_t> owned(out);
    NativeCore::Check(st, "Cannot decode the texture");
    PixelBytes px = NativeCore::Adopt(owned.release(), static_cast<size_t>(w) * hh * 4);
    ImageInfo info;
    info.Format = info_.Container;
    info.BitsPerChannel = info_.BitsPerChannel;
    info.HasAlpha = info_.HasAlpha;
    info.Orientation = 1;
    info.FileBytes = fileBytes_;
    return DecodedImage(std::move(px), std::move(info), w, hh, w, hh);
}

FloatImage NativeTexture::DecodeRgbaF32(int32_t mip, int32_t item) const {
    std::shared_lock<std::shared_mutex> lock(use_);
    lm_tex* h = Handle();
    float* out = nullptr;
    int32_t w = 0, hh = 0;
    const int32_t st = NativeCore::lm_tex_get_rgbaf32(h, mip, item, &out, &w, &hh);
    // Adopted as it is: the float picture can be large and the program only reads it.
    std::shared_ptr<const float> owned(out, NativeFree());
    NativeCore::Check(st, "Cannot decode the texture");
    return FloatImage(std::move(owned), w, hh);
}

}  // namespace lumora

// Textures through lumora_core: DDS, TGA and Radiance HDR files opened from memory, OpenEXR
// files by path. A NativeTexture owns the library's handle and its description (TextureInfo)
// and hands out any mip level of any array item (or volume slice) as RGBA8 for display or as
// float RGBA (FloatImage) for the float tools.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "image/DecodedImage.h"
#include "lumora_core.h"

namespace lumora {

// The sixteen values of lm_tex_info, as the program reads them.
struct TextureInfo {
    std::string Container;  // "DDS", "TGA", "HDR", "EXR", or "Texture" for an unknown kind
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Depth = 0;
    int32_t ArraySize = 0;  // a cube map counts its six faces
    int32_t MipLevels = 0;
    int32_t DxgiFormat = 0;  // as stored (typeless and sRGB formats as they are)
    std::string FormatName;  // the library's name of DxgiFormat
    bool IsCubemap = false;
    bool IsVolume = false;
    int32_t AlphaMode = 0;  // 0 unknown, 1 straight, 2 premultiplied, 3 opaque, 4 custom
    bool IsFloatHdr = false;
    int32_t BitsPerPixel = 0;
    int32_t BitsPerChannel = 0;
    bool IsCompressed = false;
    bool IsSrgb = false;
    bool HasAlpha = false;

    static TextureInfo FromNative(const lm_tex_info_t& info, std::string formatName);
    static std::string ContainerName(int32_t kind);
    bool operator==(const TextureInfo&) const = default;
};

// Float RGBA pixels (four floats a pixel, rows top first) exactly as the library delivers
// them. The buffer is the library's own, adopted rather than copied, and shared immutably;
// two images are equal when they share it.
class FloatImage {
public:
    FloatImage(std::shared_ptr<const float> pixels, int32_t width, int32_t height)
        : pixels_(std::move(pixels)), width_(width), height_(height) {}
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    std::span<const float> Pixels() const {
        return {pixels_.get(), pixels_ ? static_cast<size_t>(width_) * height_ * 4 : 0};
    }
    bool operator==(const FloatImage& o) const {
        return pixels_ == o.pixels_ && width_ == o.width_ && height_ == o.height_;
    }

private:
    std::shared_ptr<const float> pixels_;
    int32_t width_;
    int32_t height_;
};

// Owns one texture handle of the library, closed exactly once (Release or destruction).
// Info stays readable after Release; decoding then throws ObjectClosedException. Release waits
// for decodes running on other threads to finish with the handle.
class NativeTexture {
public:
    // `extension` is the file's extension with its dot (".dds", ".tga", ".hdr"); empty, or
    // longer than 7 characters, lets the library go by the content.
    // Throws ImageDecodeException "Cannot open the texture: ...".
    static std::unique_ptr<NativeTexture> Open(std::span<const uint8_t> bytes,
                                               std::string_view extension = {});
    // The same; a null extension is no hint.
    static std::unique_ptr<NativeTexture> Open(std::span<const uint8_t> bytes,
                                               const char* extension) {
        return Open(bytes, extension ? std::string_view(extension) : std::string_view());
    }
    // Throws ImageDecodeException "Cannot open the EXR file: ...".
    static std::unique_ptr<NativeTexture> OpenExrFile(const std::string& path);

    ~NativeTexture();
    NativeTexture(const NativeTexture&) = delete;
    NativeTexture& operator=(const NativeTexture&) = delete;

    const TextureInfo& Info() const { return info_; }
    int64_t FileBytes() const { return fileBytes_; }
    bool IsReleased() const { return handle_.load() == nullptr; }

    // One mip level of one item (array index, cube face, or the depth slice of a volume).
    // Throws ImageDecodeException "Cannot decode the texture: ..." (an index out of range is
    // the library's status -6).
    DecodedImage DecodeRgba8(int32_t mip, int32_t item) const;
    FloatImage DecodeRgbaF32(int32_t mip, int32_t item) const;

    void Release();
    void Dispose() { Release(); }

    // The hint lm_tex_open receives for an extension: 1 to 7 characters, each as one byte
    // (characters beyond ASCII as '?'); empty for no hint.
    static std::string ExtensionHint(std::string_view extension);

private:
    NativeTexture(lm_tex* handle, int64_t fileBytes) : handle_(handle), fileBytes_(fileBytes) {}
    static std::unique_ptr<NativeTexture> Adopt(lm_tex* handle, int64_t fileBytes);
    lm_tex* Handle() const;

    std::atomic<lm_tex*> handle_;
    // Decodes hold it shared for the length of their library call; Release holds it alone, so
    // a handle is never closed while another thread still decodes from it.
    mutable std::shared_mutex use_;
    int64_t fileBytes_;
    TextureInfo info_;
};

}  // namespace lumora

// The program's only door into lumora_core.so. The library is looked for next to the running
// executable, loaded once per process (never unloaded) with every export looked up at once; the
// program never links against the .so, so a missing or broken library leaves the program working
// with the formats it can decode elsewhere.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/ImageDecodeException.h"
#include "image/PixelBytes.h"
#include "lumora_core.h"

namespace lumora {

// A buffer that lumora_core allocated, adopted instead of copied: it is released with lm_free
// exactly once, when the last owner lets go.
struct NativeFree {
    void operator()(void* p) const noexcept;
};
template <class T>
using NativeBuffer = std::unique_ptr<T, NativeFree>;

class NativeCore {
public:
    static constexpr const char* kFileName = "lumora_core.so";

    // False while switched off, else whether the library loaded.
    static bool IsAvailable();
    // Why the library cannot be used, or nullopt when it can.
    static std::optional<std::string> LoadError();
    // Throws ImageDecodeException with the load error when the library cannot be used, and an
    // allocation failure (std::bad_alloc) when it could not be loaded for want of memory.
    static void EnsureLoaded();
    // Throws that allocation failure only: the library is there but did not fit in memory.
    static void ThrowIfShortOfMemory();
    // Loads the library and makes the calling thread's first JPEG decode on a tiny picture. A
    // thread's first call into a loaded library sets up that thread's share of the library's
    // thread-local state, which waits for the loader's lock; at the program's start another
    // thread holds that lock for about 100 ms while it loads the GPU driver. The first picture's
    // thread calls this before the driver's load starts. Never throws: a library that cannot be
    // used fails the decode itself.
    static void ReadyThisThread() noexcept;
    // Negative status: throws ImageDecodeException "<what>: <library text>." with an inner
    // NativeCodecException. Zero and positive values (counts) return.
    static void Check(int32_t status, const std::string& what);
    static std::string ErrorText(int32_t status);
    static std::string FormatName(int32_t dxgiFormat);
    static std::string Utf8(const char* p) { return p ? std::string(p) : std::string(); }

    // Adopts a library buffer of n bytes as picture bytes: no copy; lm_free runs once, when the
    // last holder lets go. A null pointer gives empty bytes.
    static PixelBytes Adopt(void* p, size_t n);

    // Turns a w x h RGBA8 library buffer upright for EXIF orientation o (1: unchanged),
    // replacing it and the sides; a failure throws with the sentence `what`.
    static void Orient(NativeBuffer<uint8_t>& pixels, int32_t& w, int32_t& h, int32_t o,
                       const std::string& what);

    // Copies a library buffer into program memory and frees it (also on error).
    static std::vector<uint8_t> Take(void* p, size_t size);
    static std::vector<float> TakeFloats(void* p, int32_t width, int32_t height);

    // Test switch: while set the library counts as unavailable. Only the self-test sets it.
    static std::atomic<bool> SwitchedOff;

    // The load decision for a given folder, as the process makes it once for its own folder.
    // Returns the error text, or nullopt and the handle.
    static std::optional<std::string> TryLoadFrom(const std::string& folder, void** handle);

    // Resolves an export by name; throws ImageDecodeException naming a missing export.
    static void* Resolve(const char* name);

    // Raw bindings, one per export, resolved on first use.
#define LUMORA_NATIVE_EXPORT(fn)                                               \
    template <class... A>                                                      \
    static auto fn(A&&... a) {                                                 \
        static const auto p = reinterpret_cast<decltype(&::fn)>(Resolve(#fn)); \
        return p(std::forward<A>(a)...);                                       \
    }
#include "NativeExports.inc"
#undef LUMORA_NATIVE_EXPORT
};

class NativePixels {
public:
    // Area-average downscale through lm_rgba8_resize.
    static std::vector<uint8_t> Resize(std::span<const uint8_t> rgba, int32_t srcWidth,
                                       int32_t srcHeight, int32_t dstWidth, int32_t dstHeight);
    // The same, with the library's buffer adopted as the result instead of copied: what the
    // decoders and the exporter use, since a boxed picture can still be tens of MB.
    static PixelBytes ResizeAdopted(std::span<const uint8_t> rgba, int32_t srcWidth,
                                    int32_t srcHeight, int32_t dstWidth, int32_t dstHeight);
    // Linear-light RGBA32F pixels (straight alpha) as RGBA8, toned as the library tones float
    // textures (lm_rgbaf32_to_rgba8), so every float picture looks the same whoever read it.
    static PixelBytes FloatToRgba8(std::span<const float> rgba, int32_t width, int32_t height);
};

}  // namespace lumora

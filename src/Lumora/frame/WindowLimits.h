// How many windows may be open and how the memory-hungry caches are shared among them.
#pragma once

#include <cstdint>

namespace lumora {

struct WindowLimits {
    static constexpr int32_t kMaxWindows = 16;
    static constexpr int64_t kMiB = 1024 * 1024;
    static constexpr int64_t kOneWindowCache = 256 * kMiB;
    static constexpr int64_t kAllWindowsCache = 768 * kMiB;
    static constexpr int64_t kLeastCache = 32 * kMiB;
    static constexpr int32_t kThumbnailTextures = 700;
    static constexpr int32_t kLeastThumbnailTextures = 96;

    // Each window's picture-cache budget: 256 MiB for one window (or none), else 768 MiB shared,
    // held within 32..256 MiB. Windows pass their count plus one while they start.
    static int64_t CacheBytesPerWindow(int32_t windows);
    // Each window's thumbnail-texture capacity, for the number of windows showing thumbnails:
    // 700 for 0 or 1, else 700 / n, at least 96.
    static int32_t ThumbnailTexturesPerWindow(int32_t windows);
};

}  // namespace lumora

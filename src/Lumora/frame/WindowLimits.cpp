#include "frame/WindowLimits.h"

#include <algorithm>

namespace lumora {

int64_t WindowLimits::CacheBytesPerWindow(int32_t windows) {
    if (windows <= 1) return kOneWindowCache;
    return std::clamp(kAllWindowsCache / windows, kLeastCache, kOneWindowCache);
}

int32_t WindowLimits::ThumbnailTexturesPerWindow(int32_t windows) {
    if (windows <= 1) return kThumbnailTextures;
    return std::max(kLeastThumbnailTextures, kThumbnailTextures / windows);
}

}  // namespace lumora

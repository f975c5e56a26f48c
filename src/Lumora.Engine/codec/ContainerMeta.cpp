#include "codec/ContainerMeta.h"

#include <cstring>

#include "imaging/ExifOrientation.h"

namespace lumora {

namespace {

// Chunk walks stop after this many chunks, so a file of millions of empty chunks costs little.
constexpr int32_t kMaxChunks = 1048576;
// ICC profiles in WebP files outside this range are not profiles anyone should convert with.
constexpr uint64_t kMinProfile = 128;
constexpr uint64_t kMaxProfile = 67108864;

uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t Le32(const uint8_t* p) {
    return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}
bool Is(const uint8_t* p, const char* tag) {
    return std::memcmp(p, tag, 4) == 0;
}

}  // namespace

int32_t ContainerMeta::PngOrientation(std::span<const uint8_t> b) {
    if (b.size() < 20 || b[0] != 0x89 || b[1] != 'P') return 1;
    const uint64_t n = b.size();
    uint64_t off = 8;
    for (int32_t i = 0; i < kMaxChunks && off + 12 <= n; ++i) {
        const uint64_t len = Be32(&b[off]);
        const uint8_t* type = &b[off + 4];
        if (Is(type, "eXIf")) {
            if (off + 8 + len > n) return 1;
            return TiffOrientation(b.subspan(off + 8, len));
        }
        if (Is(type, "IEND")) return 1;
        off += len + 12;
    }
    return 1;
}

std::pair<std::optional<std::vector<uint8_t>>, int32_t> ContainerMeta::WebP(
    std::span<const uint8_t> b) {
    std::optional<std::vector<uint8_t>> profile;
    int32_t orientation = 1;
    if (b.size() < 20 || !Is(&b[0], "RIFF") || !Is(&b[8], "WEBP")) return {profile, orientation};
    const uint64_t n = b.size();
    uint64_t off = 12;
    for (int32_t i = 0; i < kMaxChunks; ++i) {
        if (off + 8 > n) break;
        const uint64_t size = Le32(&b[off + 4]);
        if (off + 8 + size > n) break;
        const uint8_t* tag = &b[off];
        if (Is(tag, "ICCP") && !profile && size >= kMinProfile && size <= kMaxProfile) {
            profile.emplace(b.begin() + static_cast<std::ptrdiff_t>(off + 8),
                            b.begin() + static_cast<std::ptrdiff_t>(off + 8 + size));
        } else if (Is(tag, "EXIF") && orientation == 1) {
            std::span<const uint8_t> exif = b.subspan(off + 8, size);
            // Some writers keep the APP1 form with its "Exif\0\0" in front of the TIFF data.
            if (size > 6 && Is(exif.data(), "Exif")) exif = exif.subspan(6);
            orientation = TiffOrientation(exif);
        }
        off += 8 + size + (size & 1);  // RIFF chunks start at even offsets
    }
    return {profile, orientation};
}

int32_t ContainerMeta::TiffOrientation(std::span<const uint8_t> b) {
    return imaging::UprightOrientation(b.data(), b.size());
}

}  // namespace lumora

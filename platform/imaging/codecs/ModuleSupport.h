// Helpers shared by the codec files that are built into loadable modules (Heif.cpp, Jxl.cpp,
// Raw.cpp): the limits they hold pictures to and the sRGB test of a colour profile. Only plain
// functions: a module carries none of the layer's objects.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

#include "imaging/Internal.h"
#include "imaging/codecs/CodecModule.h"
#include "posix/AddressSpace.h"

namespace lumora::imaging::module {

// The check every module makes on a header's size: the layer's sides and pixels, nothing
// more. No ratio of pixels to file bytes is asked: HEVC, AV1 and JPEG XL code smooth skies,
// renders and blank screenshots in a few kilobytes for tens of millions of pixels, and those are
// everyday files. What a big picture costs is bounded by the layer's limits and by the room its
// decode needs, which each module makes sure of before its library allocates.
inline int32_t CheckSize(uint64_t w, uint64_t h) {
    return SizeAllowed(w, h) ? S_OK : WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
}

// The room checks made before a library that cannot report a failed allocation starts.
using posix::AddressSpaceFor;
using posix::AddressSpaceLimit;

// Straight colour from colour premultiplied by alpha, both of `max` levels, rounded to the
// nearest 8-bit level: round(c x 255 / a) (the `max` cancels). Colour hidden by alpha 0 is 0.
inline uint8_t Unpremultiply(uint32_t c, uint32_t a) {
    if (a == 0) return 0;
    return uint8_t(std::min<uint32_t>((c * 255 + a / 2) / a, 255));
}

// Copies RGB or RGBA rows (8 bits per sample) into BGRA; opaque pictures get alpha 255.
inline void RowToBgra(const uint8_t* src, uint32_t channels, uint32_t width, uint8_t* dst) {
    if (channels == 4) {
        for (uint32_t x = 0; x < width; ++x, src += 4, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            dst[3] = src[3];
        }
        return;
    }
    for (uint32_t x = 0; x < width; ++x, src += 3, dst += 4) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = 255;
    }
}

// Wraps a module function so that no exception crosses the C-style door: memory that runs out
// is E_OUTOFMEMORY, and so is a thread a library cannot start (std::thread reports the stack
// it could not map as EAGAIN); anything else a library throws (LibRaw throws on damaged data) a
// damaged picture.
template <auto F>
struct Guard;
template <class... A, int32_t (*F)(A...)>
struct Guard<F> {
    static int32_t Call(A... a) noexcept {
        try {
            return F(a...);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const std::system_error& e) {
            return e.code() == std::errc::resource_unavailable_try_again ||
                           e.code() == std::errc::not_enough_memory
                       ? E_OUTOFMEMORY
                       : WINCODEC_ERR_BADIMAGE;
        } catch (...) {
            return WINCODEC_ERR_BADIMAGE;
        }
    }
};

// An EXIF block as stored in a HEIF item or a JPEG XL box: a 4-byte big-endian offset to the
// TIFF header, sometimes an "Exif\0\0" prefix. Returns the TIFF-structured block (from its
// byte-order mark) or nothing.
inline std::vector<uint8_t> TiffBlockOfExifBox(const uint8_t* p, size_t n) {
    if (n < 4) return {};
    const uint64_t skip =
        4 + (uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | uint64_t(p[3]));
    if (skip >= n) return {};
    p += skip;
    n -= static_cast<size_t>(skip);
    if (n >= 6 && std::memcmp(p, "Exif\0\0", 6) == 0) {
        p += 6;
        n -= 6;
    }
    if (n < 8 || !(std::memcmp(p, "II", 2) == 0 || std::memcmp(p, "MM", 2) == 0)) return {};
    if (n > kMaxProfileBytes) return {};
    return std::vector<uint8_t>(p, p + n);
}

}  // namespace lumora::imaging::module

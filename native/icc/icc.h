// ICC colour layer of the codec library (Little CMS 2): standard profiles, profile descriptions
// and conversion of embedded-profile pixels to sRGB. Other codecs (the JPEG CMYK path, PSD) use
// icc_convert_to_srgb; the three lm_icc_* exports are in icc.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lm {

// What a conversion starts from. Every kind uses 4 bytes a pixel.
enum IccSourceKind : int32_t {
    kIccRgba = 0,          // RGBA8 in, RGBA8 out, alpha carried over
    kIccCmyk = 1,          // C, M, Y, K as ink amounts (255 = full ink)
    kIccCmykInverted = 2,  // Adobe convention: 255 means no ink
};

// Converts a w x h buffer of 4-byte pixels of `kind` into sRGB RGBA8 in dst (dst may equal src
// for kind 0). For the CMYK kinds every alpha byte of dst becomes 255. Returns a status; on
// failure some bands may already be converted.
int32_t icc_convert_to_srgb(const uint8_t* icc, size_t iccLen, int32_t kind, const uint8_t* src,
                            uint8_t* dst, int32_t w, int32_t h);

// Opaque Little CMS transform, shared between the cache and the calls that use it.
using IccTransform = std::shared_ptr<void>;

// The process-wide 8-entry cache: a transform from the profile (of this kind) to sRGB, built on
// a miss. Returns a status; on success `out` holds a reference.
int32_t icc_cached_transform(const uint8_t* icc, size_t iccLen, int32_t kind, IccTransform* out);

// 64-bit FNV-1a with the cache's own start value; exposed for tests.
uint64_t icc_profile_hash(const uint8_t* p, size_t n);

// How many transforms the cache has built since the process started (tests watch eviction).
uint64_t icc_transforms_built();

// Appends the UTF-8 form of UTF-16 units (surrogate pairs joined, lone surrogates as U+FFFD)
// to out[0..cap); returns the bytes written. Units above 0xFFFF are taken as code points.
size_t icc_utf16_to_utf8(const wchar_t* units, size_t n, char* out, size_t cap);

}  // namespace lm

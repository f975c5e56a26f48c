// ICC profiles and colour conversion over Little CMS 2.14.
//
// Supports: the built-in sRGB, Display P3 and Adobe RGB (1998) compatible profiles; the
// description of any profile Little CMS opens (read through cmsGetProfileInfo, whose wide
// characters hold UTF-16 units in this version, turned into UTF-8 here); conversion to sRGB from
// RGB profiles (RGBA8) and CMYK profiles (plain or Adobe-inverted).
// Limits: profiles of 132 bytes to 64 MiB; pictures of at most 2^20 a side and 2^30 bytes;
// grey, Lab and other colour spaces, and abstract, device-link and named-colour profiles, are
// refused (-5). At most 8 transforms are kept, least recently used evicted.
//
// Index
//   [SECTION] Context
//   [SECTION] Transform cache
//   [SECTION] Conversion
//   [SECTION] Exports
#include "icc/icc.h"

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/common.h"

namespace lm {

// [SECTION] Context

namespace {

constexpr size_t kIccHeaderBytes = 132;
constexpr size_t kIccMaxBytes = size_t{64} << 20;
constexpr int32_t kBandRows = 32;

void silent_log(cmsContext, cmsUInt32Number, const char*) {}

// One context for the process, never released: every profile and transform of this layer
// lives in it, and its log handler keeps Little CMS from printing on bad profiles.
cmsContext icc_context() {
    static const cmsContext ctx = [] {
        cmsContext c = cmsCreateContext(nullptr, nullptr);
        if (c) cmsSetLogErrorHandlerTHR(c, silent_log);
        return c;
    }();
    return ctx;
}

struct ProfileCloser {
    void operator()(void* p) const noexcept { cmsCloseProfile(static_cast<cmsHPROFILE>(p)); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

}  // namespace

uint64_t icc_profile_hash(const uint8_t* p, size_t n) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

size_t icc_utf16_to_utf8(const wchar_t* units, size_t n, char* out, size_t cap) {
    size_t o = 0;
    auto put = [&](uint32_t cp) {
        char tmp[4];
        size_t k;
        if (cp < 0x80) {
            tmp[0] = static_cast<char>(cp);
            k = 1;
        } else if (cp < 0x800) {
            tmp[0] = static_cast<char>(0xC0 | (cp >> 6));
            tmp[1] = static_cast<char>(0x80 | (cp & 0x3F));
            k = 2;
        } else if (cp < 0x10000) {
            tmp[0] = static_cast<char>(0xE0 | (cp >> 12));
            tmp[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            tmp[2] = static_cast<char>(0x80 | (cp & 0x3F));
            k = 3;
        } else {
            tmp[0] = static_cast<char>(0xF0 | (cp >> 18));
            tmp[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            tmp[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            tmp[3] = static_cast<char>(0x80 | (cp & 0x3F));
            k = 4;
        }
        if (o + k > cap) return false;
        std::memcpy(out + o, tmp, k);
        o += k;
        return true;
    };
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = static_cast<uint32_t>(units[i]);
        if (u == 0) break;
        uint32_t cp = u;
        if (u > 0x10FFFF) {
            cp = 0xFFFD;
        } else if (u >= 0xD800 && u <= 0xDBFF) {
            const uint32_t lo = i + 1 < n ? static_cast<uint32_t>(units[i + 1]) : 0;
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            } else {
                cp = 0xFFFD;
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (!put(cp)) break;
    }
    return o;
}

// [SECTION] Transform cache

namespace {

std::atomic<uint64_t> g_built{0};

int32_t icc_build_transform(const uint8_t* icc, size_t iccLen, int32_t kind, IccTransform* out) {
    if (!icc || iccLen < kIccHeaderBytes || iccLen > kIccMaxBytes) return LM_ERR_CORRUPT;
    cmsContext ctx = icc_context();
    if (!ctx) return LM_ERR_INTERNAL;
    Profile src(cmsOpenProfileFromMemTHR(ctx, icc, static_cast<cmsUInt32Number>(iccLen)));
    if (!src) return LM_ERR_CORRUPT;
    // The signatures are the file's own 32-bit words, held as plain numbers: an enum variable
    // holding a value outside its enumerators is undefined behaviour.
    const cmsUInt32Number space = cmsGetColorSpace(src.get());
    const bool wantRgb = kind == kIccRgba;
    if (wantRgb ? space != cmsSigRgbData : space != cmsSigCmykData) return LM_ERR_UNSUPPORTED;
    const cmsUInt32Number cls = cmsGetDeviceClass(src.get());
    if (cls == cmsSigAbstractClass || cls == cmsSigLinkClass || cls == cmsSigNamedColorClass)
        return LM_ERR_UNSUPPORTED;
    Profile dst(cmsCreate_sRGBProfileTHR(ctx));
    if (!dst) return LM_ERR_NO_MEMORY;
    const cmsUInt32Number inFormat =
        kind == kIccRgba ? TYPE_RGBA_8 : (kind == kIccCmyk ? TYPE_CMYK_8 : TYPE_CMYK_8_REV);
    // NOCACHE makes cmsDoTransform safe on one transform from several threads at once.
    cmsUInt32Number flags = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE;
    if (kind == kIccRgba) flags |= cmsFLAGS_COPY_ALPHA;
    cmsHTRANSFORM t = cmsCreateTransformTHR(ctx, src.get(), inFormat, dst.get(), TYPE_RGBA_8,
                                            INTENT_PERCEPTUAL, flags);
    if (!t) return LM_ERR_UNSUPPORTED;
    g_built.fetch_add(1, std::memory_order_relaxed);
    *out = IccTransform(t, [](void* p) { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(p)); });
    return LM_OK;
}

struct CacheEntry {
    uint64_t hash;
    int32_t kind;
    std::vector<uint8_t> bytes;
    IccTransform transform;
    uint64_t stamp;
};

struct TransformCache {
    std::mutex mutex;
    std::vector<CacheEntry> entries;
    uint64_t counter = 0;
};

TransformCache& cache() {
    static TransformCache c;
    return c;
}

constexpr size_t kCacheCapacity = 8;

}  // namespace

uint64_t icc_transforms_built() {
    return g_built.load();
}

int32_t icc_cached_transform(const uint8_t* icc, size_t iccLen, int32_t kind, IccTransform* out) {
    if (!icc || iccLen < kIccHeaderBytes || iccLen > kIccMaxBytes) return LM_ERR_CORRUPT;
    const uint64_t h = icc_profile_hash(icc, iccLen);
    TransformCache& c = cache();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        for (CacheEntry& e : c.entries) {
            if (e.hash == h && e.kind == kind && e.bytes.size() == iccLen &&
                std::memcmp(e.bytes.data(), icc, iccLen) == 0) {
                e.stamp = ++c.counter;
                *out = e.transform;
                return LM_OK;
            }
        }
    }
    // Built without the lock: opening and optimising a profile is slow, and two threads that
    // miss on the same profile at once both build it; the duplicate ages out.
    IccTransform t;
    int32_t st = icc_build_transform(icc, iccLen, kind, &t);
    if (st != LM_OK) return st;
    CacheEntry entry{h, kind, std::vector<uint8_t>(icc, icc + iccLen), t, 0};
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.entries.size() >= kCacheCapacity) {
            size_t oldest = 0;
            for (size_t i = 1; i < c.entries.size(); ++i)
                if (c.entries[i].stamp < c.entries[oldest].stamp) oldest = i;
            c.entries.erase(c.entries.begin() + static_cast<std::ptrdiff_t>(oldest));
        }
        entry.stamp = ++c.counter;
        c.entries.push_back(std::move(entry));
    }
    *out = std::move(t);
    return LM_OK;
}

// [SECTION] Conversion

namespace {

bool picture_ok(int32_t w, int32_t h) {
    return image_size_ok(w, h, 4);
}

// Converts rows in 32-row bands, one cmsDoTransform per band (the rows are contiguous).
int32_t convert_bands(const IccTransform& t, const uint8_t* src, uint8_t* dst, int32_t w, int32_t h,
                      bool opaque) {
    const int32_t bands = (h + kBandRows - 1) / kBandRows;
    const size_t stride = static_cast<size_t>(w) * 4;
    return parallel_for_bands(bands, [&](int32_t b) -> int32_t {
        const int32_t y0 = b * kBandRows;
        const int32_t rows = std::min(kBandRows, h - y0);
        const size_t off = static_cast<size_t>(y0) * stride;
        const size_t pixels = static_cast<size_t>(rows) * static_cast<size_t>(w);
        cmsDoTransform(static_cast<cmsHTRANSFORM>(t.get()), src + off, dst + off,
                       static_cast<cmsUInt32Number>(pixels));
        if (opaque) {
            uint8_t* p = dst + off;
            for (size_t i = 0; i < pixels; ++i)
                p[i * 4 + 3] = 255;
        }
        return LM_OK;
    });
}

}  // namespace

int32_t icc_convert_to_srgb(const uint8_t* icc, size_t iccLen, int32_t kind, const uint8_t* src,
                            uint8_t* dst, int32_t w, int32_t h) {
    if (!icc || !src || !dst || !picture_ok(w, h)) return LM_ERR_ARGUMENT;
    if (kind < kIccRgba || kind > kIccCmykInverted) return LM_ERR_ARGUMENT;
    IccTransform t;
    int32_t st = icc_cached_transform(icc, iccLen, kind, &t);
    if (st != LM_OK) return st;
    return convert_bands(t, src, dst, w, h, kind != kIccRgba);
}

}  // namespace lm

// [SECTION] Exports

namespace {

struct StandardProfile {
    const char* description;
    double px, py;  // white point
    double prim[6];
};

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Little CMS sizes a multi-localised text by the record count it claims before it checks that
// the records fit in the tag: a 66-byte description claiming 16 million records costs a zeroed
// allocation of 200 MB (up to 512 MB) and about a second per call. Such a description is damaged
// and unreadable anyway, so a profile whose 'desc' tag claims more records than it holds is
// treated as having no description, without asking Little CMS.
bool description_records_fit(const uint8_t* icc, size_t size) {
    const uint64_t tags = be32(icc + 128);
    for (uint64_t i = 0; i < tags && 132 + (i + 1) * 12 <= size; ++i) {
        const uint8_t* entry = icc + 132 + i * 12;
        if (std::memcmp(entry, "desc", 4) != 0) continue;
        const uint64_t offset = be32(entry + 4), length = be32(entry + 8);
        if (offset + 16 > size || length < 16 || std::memcmp(icc + offset, "mluc", 4) != 0)
            continue;
        const uint64_t records = be32(icc + offset + 8);
        if (records > (std::min<uint64_t>(length, size - offset) - 16) / 12) return false;
    }
    return true;
}

void set_description(cmsContext ctx, cmsHPROFILE p, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(ctx, 1);
    if (!mlu) return;
    wchar_t wide[64];
    size_t i = 0;
    for (; text[i] && i < 63; ++i)
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    wide[i] = 0;
    if (cmsMLUsetWide(mlu, "en", "US", wide)) cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
}

}  // namespace

extern "C" {

LM_API int32_t lm_icc_create(int32_t profile, uint8_t** out, size_t* outSize) {
    if (out) *out = nullptr;
    if (outSize) *outSize = 0;
    return lm::call_guarded([&]() -> int32_t {
        if (!out || !outSize) return LM_ERR_ARGUMENT;
        if (profile < 0 || profile > 2) return LM_ERR_ARGUMENT;
        cmsContext ctx = lm::icc_context();
        if (!ctx) return LM_ERR_INTERNAL;
        lm::Profile p;
        const char* description = nullptr;
        if (profile == 0) {
            p.reset(cmsCreate_sRGBProfileTHR(ctx));
            if (!p) return LM_ERR_NO_MEMORY;
            description = "sRGB IEC61966-2.1 (Lumora)";
        } else {
            cmsToneCurve* curve = nullptr;
            if (profile == 1) {
                const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92,
                                                    0.04045};
                curve = cmsBuildParametricToneCurve(ctx, 4, params);
            } else {
                curve = cmsBuildGamma(ctx, 563.0 / 256.0);
            }
            if (!curve) return LM_ERR_NO_MEMORY;
            const cmsCIExyY white = {0.3127, 0.329, 1.0};
            const cmsCIExyYTRIPLE prim =
                profile == 1
                    ? cmsCIExyYTRIPLE{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}}
                    : cmsCIExyYTRIPLE{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
            cmsToneCurve* curves[3] = {curve, curve, curve};
            p.reset(cmsCreateRGBProfileTHR(ctx, &white, &prim, curves));
            cmsFreeToneCurve(curve);
            if (!p) return LM_ERR_NO_MEMORY;
            description =
                profile == 1 ? "Display P3 (Lumora)" : "Adobe RGB (1998) compatible (Lumora)";
        }
        set_description(ctx, p.get(), description);
        cmsUInt32Number needed = 0;
        if (!cmsSaveProfileToMem(p.get(), nullptr, &needed) || needed == 0) return LM_ERR_ENCODE;
        lm::MallocBuffer buf(needed);
        if (!buf.p) return LM_ERR_NO_MEMORY;
        if (!cmsSaveProfileToMem(p.get(), buf.p, &needed)) return LM_ERR_ENCODE;
        *out = static_cast<uint8_t*>(buf.release());
        *outSize = needed;
        return LM_OK;
    });
}

LM_API int32_t lm_icc_describe(const uint8_t* icc, size_t size, char* buf, int32_t bufLen) {
    if (buf && bufLen > 0) buf[0] = 0;
    return lm::call_guarded([&]() -> int32_t {
        if (!icc || !buf || size == 0 || bufLen <= 0) return LM_ERR_ARGUMENT;
        if (size < lm::kIccHeaderBytes || size > lm::kIccMaxBytes) return LM_ERR_CORRUPT;
        cmsContext ctx = lm::icc_context();
        if (!ctx) return LM_ERR_INTERNAL;
        lm::Profile p(cmsOpenProfileFromMemTHR(ctx, icc, static_cast<cmsUInt32Number>(size)));
        if (!p) return LM_ERR_CORRUPT;
        if (!description_records_fit(icc, size)) return 0;
        // Bytes, terminator included; wchar_t here holds UTF-16 units read from the profile.
        const cmsUInt32Number bytes =
            cmsGetProfileInfo(p.get(), cmsInfoDescription, "en", "US", nullptr, 0);
        if (bytes == 0) return 0;
        const size_t units = bytes / sizeof(wchar_t);
        std::vector<wchar_t> wide(units + 1, 0);
        cmsGetProfileInfo(p.get(), cmsInfoDescription, "en", "US", wide.data(),
                          static_cast<cmsUInt32Number>(units * sizeof(wchar_t)));
        wide[units] = 0;
        // Little CMS 2.14 joins a surrogate pair into one wide character while reading but
        // still reports (and copies) the unjoined length, leaving one stale unit at the end of
        // the text for each pair joined. Those units are not part of the description.
        size_t length = 0, limit = units > 0 ? units - 1 : 0;  // the size counts the zero
        while (length < limit && wide[length] != 0) {
            const uint32_t u = static_cast<uint32_t>(wide[length]);
            if (u > 0xFFFF && u <= 0x10FFFF && limit > 0) --limit;
            ++length;
        }
        std::vector<char> utf8(length * 4 + 1, 0);
        const size_t n = lm::icc_utf16_to_utf8(wide.data(), length, utf8.data(), length * 4);
        size_t k = std::min(static_cast<size_t>(bufLen - 1), n);
        if (k < n) {
            // Never cut a character in two: step back over continuation bytes.
            const size_t limit = k;
            for (size_t steps = 0; steps < limit && (static_cast<uint8_t>(utf8[k]) & 0xC0) == 0x80;
                 ++steps)
                --k;
        }
        std::memcpy(buf, utf8.data(), k);
        buf[k] = 0;
        return static_cast<int32_t>(k);
    });
}

LM_API int32_t lm_icc_to_srgb(uint8_t* rgba, int32_t w, int32_t h, const uint8_t* icc,
                              size_t iccLen) {
    return lm::call_guarded([&]() -> int32_t {
        if (!rgba || !icc || iccLen == 0 || w <= 0 || h <= 0) return LM_ERR_ARGUMENT;
        if (!lm::image_size_ok(w, h, 4)) return LM_ERR_TOO_LARGE;
        lm::IccTransform t;
        int32_t st = lm::icc_cached_transform(icc, iccLen, lm::kIccRgba, &t);
        if (st != LM_OK) return st;
        return lm::convert_bands(t, rgba, rgba, w, h, false);
    });
}

}  // extern "C"

// The six JPEG exports: header facts, decode fitted into a box, encode with EXIF and ICC,
// lossless transforms and the EXIF and ICC extractors.
//
// Supports: 8-bit baseline and progressive frames in grey, YCbCr, RGB, CMYK and YCCK; CMYK is
// turned into RGB through the embedded profile when there is one, else by the plain ink
// formulas (Adobe files store it inverted). Header facts of 12-bit, 16-bit and lossless frames
// come from the own frame-header scan; such frames cannot be decoded or transformed with this
// libjpeg-turbo build (-5).
// Limits: frames of at most 2^30 pixels; decoded output at most 2^20 a side and 2^30 bytes;
// encoder sides at most 65,535; an EXIF block of at most 65,527 bytes and a profile of at most
// 255 chunks of 65,519 bytes; transforms whose coefficient memory would pass 1 GiB, or inputs
// with more than 500 scans, are refused before TurboJPEG (which has no limits of its own) runs.
//
// Index
//   [SECTION] Header read
//   [SECTION] Decode
//   [SECTION] Encode
//   [SECTION] Transform
//   [SECTION] Extract
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <turbojpeg.h>

#include "common/common.h"
#include "common/resize.h"
#include "icc/icc.h"
#include "jpeg/jpeg_lib.h"
#include "jpeg/jpeg_markers.h"

namespace lm {

namespace {

constexpr int64_t kMaxFramePixels = int64_t{1} << 30;

// [SECTION] Header read

struct HeaderFacts {
    lm_jpeg_info_t info;
    bool decodable;  // 8-bit DCT frame the library can decode
    int32_t h[4], v[4], components;
};

int32_t read_header(const uint8_t* data, size_t size, HeaderFacts* f) {
    JpegDecodeJob job;
    std::memset(&job, 0, sizeof job);
    job.data = data;
    job.size = size;
    job.headerOnly = 1;
    const int32_t st = jpeg_run_decode(&job);
    release_pixels(job.pixels);
    lm_jpeg_info_t& i = f->info;
    std::memset(&i, 0, sizeof i);
    const JpegFrame frame = jpeg_scan_frame(data, size);
    if (st == LM_OK) {
        i.width = job.header.width;
        i.height = job.header.height;
        i.colorspace = job.header.colorspace;
        i.precision = job.header.precision;
        i.progressive = job.header.progressive;
        f->components = job.header.components;
        std::memcpy(f->h, job.header.h, sizeof f->h);
        std::memcpy(f->v, job.header.v, sizeof f->v);
        f->decodable = true;
        if (i.colorspace < 0) return LM_ERR_CORRUPT;
    } else {
        // The library refuses deep and lossless frames while reading the header; their facts
        // still come from the frame header itself.
        if (!frame.found) return st == LM_ERR_NO_MEMORY ? st : LM_ERR_CORRUPT;
        const bool unusual = frame.precision != 8 || frame.lossless();
        if (!unusual) {
            if (static_cast<int64_t>(frame.width) * frame.height > kMaxFramePixels)
                return LM_ERR_TOO_LARGE;
            return st == LM_ERR_NO_MEMORY ? st : LM_ERR_CORRUPT;
        }
        i.width = frame.width;
        i.height = frame.height;
        i.precision = frame.precision;
        i.progressive = frame.progressive() ? 1 : 0;
        f->components = frame.components;
        std::memcpy(f->h, frame.h, sizeof f->h);
        std::memcpy(f->v, frame.v, sizeof f->v);
        if (frame.components == 1) {
            i.colorspace = 2;
        } else if (frame.components == 3) {
            i.colorspace = (frame.id[0] == 'R' && frame.id[1] == 'G' && frame.id[2] == 'B') ? 0 : 1;
        } else if (frame.components == 4) {
            i.colorspace = 3;
        } else {
            return LM_ERR_CORRUPT;
        }
        f->decodable = false;
    }
    i.lossless = frame.found && frame.lossless() ? 1 : 0;
    i.subsampling = jpeg_classify_subsampling(f->components, f->h, f->v);
    if (i.width <= 0 || i.height <= 0) return LM_ERR_CORRUPT;
    if (static_cast<int64_t>(i.width) * i.height > kMaxFramePixels) return LM_ERR_TOO_LARGE;
    i.orientation = 1;
    const JpegSpan exif = jpeg_find_exif(data, size);
    if (exif.data) {
        i.has_exif = 1;
        i.orientation = exif_orientation(exif.data, exif.size);
    }
    i.has_icc = jpeg_has_icc(data, size) ? 1 : 0;
    return LM_OK;
}

// [SECTION] Decode

// Plain ink formulas for CMYK without a usable profile; `inverted` is the Adobe convention.
void cmyk_to_rgba(uint8_t* px, size_t pixels, bool inverted) {
    for (size_t i = 0; i < pixels; ++i) {
        uint8_t* p = px + i * 4;
        const uint32_t c = p[0], m = p[1], y = p[2], k = p[3];
        if (inverted) {
            p[0] = static_cast<uint8_t>((c * k + 127) / 255);
            p[1] = static_cast<uint8_t>((m * k + 127) / 255);
            p[2] = static_cast<uint8_t>((y * k + 127) / 255);
        } else {
            p[0] = static_cast<uint8_t>(((255 - c) * (255 - k) + 127) / 255);
            p[1] = static_cast<uint8_t>(((255 - m) * (255 - k) + 127) / 255);
            p[2] = static_cast<uint8_t>(((255 - y) * (255 - k) + 127) / 255);
        }
        p[3] = 255;
    }
}

int32_t decode(const uint8_t* data, size_t size, int32_t maxW, int32_t maxH, uint8_t** out,
               int32_t* w, int32_t* h) {
    HeaderFacts facts;
    int32_t st = read_header(data, size, &facts);
    if (st != LM_OK) return st;
    if (!facts.decodable) return LM_ERR_UNSUPPORTED;
    const int32_t W = facts.info.width, H = facts.info.height;
    const FitSize target = fit_into_box(W, H, maxW, maxH);
    JpegDecodeJob job;
    std::memset(&job, 0, sizeof job);
    job.data = data;
    job.size = size;
    job.targetW = target.width;
    job.targetH = target.height;
    st = jpeg_run_decode(&job);
    MallocBuffer pixels;
    pixels.p = job.pixels;
    if (st != LM_OK) return st;
    const size_t count = static_cast<size_t>(job.outW) * static_cast<size_t>(job.outH);
    if (job.cmyk) {
        const bool adobe = jpeg_has_adobe(data, size);
        bool converted = false;
        const std::vector<JpegIccChunk> chunks = jpeg_icc_chunks(data, size);
        if (!chunks.empty()) {
            const std::vector<uint8_t> profile = jpeg_join_icc(chunks);
            MallocBuffer rgb(count * 4);
            if (!rgb.p) return LM_ERR_NO_MEMORY;
            if (icc_convert_to_srgb(profile.data(), profile.size(),
                                    adobe ? kIccCmykInverted : kIccCmyk, pixels.as<uint8_t>(),
                                    rgb.as<uint8_t>(), job.outW, job.outH) == LM_OK) {
                std::swap(pixels.p, rgb.p);
                converted = true;
            }
        }
        if (!converted) cmyk_to_rgba(pixels.as<uint8_t>(), count, adobe);
    }
    if (job.outW == target.width && job.outH == target.height) {
        *out = static_cast<uint8_t*>(pixels.release());
        *w = job.outW;
        *h = job.outH;
        return LM_OK;
    }
    MallocBuffer fitted(static_cast<size_t>(target.width) * static_cast<size_t>(target.height) * 4);
    if (!fitted.p) return LM_ERR_NO_MEMORY;
    st = resample_rgba8_into(pixels.as<uint8_t>(), job.outW, job.outH, fitted.as<uint8_t>(),
                             target.width, target.height);
    if (st != LM_OK) return st;
    *out = static_cast<uint8_t*>(fitted.release());
    *w = target.width;
    *h = target.height;
    return LM_OK;
}

// [SECTION] Encode

constexpr size_t kMaxExif = 65527;
constexpr size_t kMaxIcc = size_t{255} * 65519;

int32_t encode(const uint8_t* rgba, int32_t w, int32_t h, int32_t quality, int32_t subsampling,
               const uint8_t* icc, size_t iccLen, const uint8_t* exif, size_t exifLen,
               uint8_t** out, size_t* outSize) {
    if (!rgba || !out || !outSize || w <= 0 || h <= 0) return LM_ERR_ARGUMENT;
    if (w > 65535 || h > 65535 || static_cast<int64_t>(w) * h * 4 > kMaxImageBytes)
        return LM_ERR_TOO_LARGE;
    if (quality < 1 || quality > 100 || subsampling < 0 || subsampling > 5) return LM_ERR_ARGUMENT;
    if ((iccLen && !icc) || (exifLen && !exif)) return LM_ERR_ARGUMENT;
    // Callers may hand over the APP1 payload with its "Exif\0\0" header or the bare block.
    if (exifLen >= 6 && std::memcmp(exif, "Exif\0\0", 6) == 0) {
        exif += 6;
        exifLen -= 6;
    }
    if (exifLen > kMaxExif || iccLen > kMaxIcc) return LM_ERR_ARGUMENT;
    JpegEncodeJob job;
    std::memset(&job, 0, sizeof job);
    job.rgba = rgba;
    job.w = w;
    job.h = h;
    job.quality = quality;
    job.subsampling = subsampling;
    job.icc = iccLen ? icc : nullptr;
    job.iccLen = iccLen;
    job.exif = exifLen ? exif : nullptr;
    job.exifLen = exifLen;
    // A first guess of about 1.5 bits a pixel plus the markers; the buffer grows if needed.
    job.outCap = static_cast<size_t>(w) * static_cast<size_t>(h) / 5 + iccLen + exifLen +
                 iccLen / 65519 * 18 + 4096;
    const int32_t st = jpeg_run_encode(&job);
    MallocBuffer buffer;
    buffer.p = job.out;
    if (st != LM_OK) return st == LM_ERR_NO_MEMORY ? st : LM_ERR_ENCODE;
    if (job.outSize < 4) return LM_ERR_ENCODE;
    // The grown buffer is malloc'd, exactly what lm_free expects: it is handed over as it is.
    *out = static_cast<uint8_t*>(buffer.release());
    *outSize = job.outSize;
    return LM_OK;
}

// [SECTION] Transform

// Coefficient memory TurboJPEG will need: every component's blocks at 128 bytes, twice over
// for the operations that build a second set of arrays.
int64_t coefficient_bytes(const HeaderFacts& f, int32_t op, bool crop) {
    int32_t hmax = 1, vmax = 1;
    for (int32_t c = 0; c < f.components && c < 4; ++c) {
        hmax = std::max(hmax, f.h[c]);
        vmax = std::max(vmax, f.v[c]);
    }
    int64_t total = 0;
    for (int32_t c = 0; c < f.components && c < 4; ++c) {
        const int64_t bw =
            (int64_t{f.info.width} * std::max(f.h[c], 1) + hmax * 8 - 1) / (hmax * 8);
        const int64_t bh =
            (int64_t{f.info.height} * std::max(f.v[c], 1) + vmax * 8 - 1) / (vmax * 8);
        total += (bw + hmax) * (bh + vmax) * 128;
    }
    if (op != 0 || crop) total *= 2;
    return total;
}

int32_t transform(const uint8_t* data, size_t size, int32_t op, int32_t cropX, int32_t cropY,
                  int32_t cropW, int32_t cropH, int32_t flags, uint8_t** out, size_t* outSize) {
    if (!data || size == 0 || !out || !outSize) return LM_ERR_ARGUMENT;
    if (op < 0 || op > 7 || flags < 0 || flags >= 8) return LM_ERR_ARGUMENT;
    if (cropX < 0 || cropY < 0 || cropW < 0 || cropH < 0) return LM_ERR_ARGUMENT;
    HeaderFacts f;
    int32_t st = read_header(data, size, &f);
    if (st != LM_OK) return st;
    if (f.info.lossless || !f.decodable) return LM_ERR_UNSUPPORTED;
    const int32_t W = f.info.width, H = f.info.height;
    int32_t mcuW, mcuH;
    jpeg_mcu_size(f.info.subsampling, &mcuW, &mcuH);
    const bool perfect = flags & 1;
    if (perfect) {
        const bool wOk = W % mcuW == 0, hOk = H % mcuH == 0;
        bool ok = true;
        if (op == 1 || op == 5)
            ok = hOk;
        else if (op == 3 || op == 4)
            ok = wOk;
        else if (op == 2 || op == 7)
            ok = wOk && hOk;
        if (!ok) return LM_ERR_NOT_BLOCK_ALIGNED;
    }
    const bool crop = cropX || cropY || cropW || cropH;
    if (crop) {
        const bool turned = op == 1 || op == 3 || op == 6 || op == 7;
        const int64_t ow = turned ? H : W, oh = turned ? W : H;
        const int32_t xs = turned ? mcuH : mcuW, ys = turned ? mcuW : mcuH;
        if (cropX % xs != 0 || cropY % ys != 0) return LM_ERR_ARGUMENT;
        if (cropX >= ow || cropY >= oh || int64_t{cropX} + cropW > ow ||
            int64_t{cropY} + cropH > oh)
            return LM_ERR_ARGUMENT;
    }
    if (coefficient_bytes(f, op, crop) > kMaxImageBytes) return LM_ERR_TOO_LARGE;
    if (f.info.progressive && jpeg_count_scans(data, size, kJpegScanLimit) > kJpegScanLimit)
        return LM_ERR_CORRUPT;
    static const int32_t tjOps[8] = {TJXOP_NONE,  TJXOP_ROT90, TJXOP_ROT180,    TJXOP_ROT270,
                                     TJXOP_HFLIP, TJXOP_VFLIP, TJXOP_TRANSPOSE, TJXOP_TRANSVERSE};
    JpegTransformJob job;
    std::memset(&job, 0, sizeof job);
    job.data = data;
    job.size = size;
    job.tjOp = tjOps[op];
    job.options =
        (perfect ? TJXOPT_PERFECT : 0) | ((flags & 2) ? TJXOPT_TRIM : 0) | (crop ? TJXOPT_CROP : 0);
    job.cropX = cropX;
    job.cropY = cropY;
    job.cropW = cropW;
    job.cropH = cropH;
    st = jpeg_run_transform(&job);
    MallocBuffer result;
    result.p = job.out;
    if (st != LM_OK) return st;
    if (job.fatal) return perfect && job.perfectError ? LM_ERR_NOT_BLOCK_ALIGNED : LM_ERR_CORRUPT;
    if (!job.out || job.outSize < 4) return LM_ERR_CORRUPT;
    if (flags & 4) {
        // The span points into our own buffer, so the write lands in the result.
        const JpegSpan exif = jpeg_find_exif(job.out, job.outSize);
        if (exif.data) exif_reset_orientation(const_cast<uint8_t*>(exif.data), exif.size);
    }
    *out = static_cast<uint8_t*>(result.release());
    *outSize = job.outSize;
    return LM_OK;
}

}  // namespace

}  // namespace lm

// [SECTION] Exports

extern "C" {

LM_API int32_t lm_jpeg_info(const uint8_t* data, size_t size, lm_jpeg_info_t* info) {
    return lm::call_guarded([&]() -> int32_t {
        if (!data || size == 0 || !info) return LM_ERR_ARGUMENT;
        lm::HeaderFacts f;
        const int32_t st = lm::read_header(data, size, &f);
        if (st == LM_OK) *info = f.info;
        return st;
    });
}

LM_API int32_t lm_jpeg_decode(const uint8_t* data, size_t size, int32_t maxW, int32_t maxH,
                              uint8_t** out, int32_t* w, int32_t* h) {
    if (out) *out = nullptr;
    if (w) *w = 0;
    if (h) *h = 0;
    return lm::call_guarded([&]() -> int32_t {
        if (!data || size == 0 || !out || !w || !h) return LM_ERR_ARGUMENT;
        return lm::decode(data, size, maxW, maxH, out, w, h);
    });
}

LM_API int32_t lm_jpeg_encode(const uint8_t* rgba, int32_t w, int32_t h, int32_t quality,
                              int32_t subsampling, const uint8_t* icc, size_t iccLen,
                              const uint8_t* exif, size_t exifLen, uint8_t** out, size_t* outSize) {
    if (out) *out = nullptr;
    if (outSize) *outSize = 0;
    return lm::call_guarded([&]() -> int32_t {
        return lm::encode(rgba, w, h, quality, subsampling, icc, iccLen, exif, exifLen, out,
                          outSize);
    });
}

LM_API int32_t lm_jpeg_transform(const uint8_t* data, size_t size, int32_t op, int32_t cropX,
                                 int32_t cropY, int32_t cropW, int32_t cropH, int32_t flags,
                                 uint8_t** out, size_t* outSize) {
    if (out) *out = nullptr;
    if (outSize) *outSize = 0;
    return lm::call_guarded([&]() -> int32_t {
        return lm::transform(data, size, op, cropX, cropY, cropW, cropH, flags, out, outSize);
    });
}

LM_API int32_t lm_jpeg_extract_exif(const uint8_t* data, size_t size, uint8_t** out,
                                    size_t* outSize) {
    if (out) *out = nullptr;
    if (outSize) *outSize = 0;
    return lm::call_guarded([&]() -> int32_t {
        if (!data || size == 0 || !out || !outSize) return LM_ERR_ARGUMENT;
        if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return LM_ERR_CORRUPT;
        const lm::JpegSpan exif = lm::jpeg_find_exif(data, size);
        if (!exif.data) return LM_OK;
        return lm::copy_out(exif.data, exif.size, out, outSize);
    });
}

LM_API int32_t lm_jpeg_extract_icc(const uint8_t* data, size_t size, uint8_t** out,
                                   size_t* outSize) {
    if (out) *out = nullptr;
    if (outSize) *outSize = 0;
    return lm::call_guarded([&]() -> int32_t {
        if (!data || size == 0 || !out || !outSize) return LM_ERR_ARGUMENT;
        if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return LM_ERR_CORRUPT;
        const std::vector<uint8_t> profile = lm::jpeg_join_icc(lm::jpeg_icc_chunks(data, size));
        if (profile.empty()) return LM_OK;
        return lm::copy_out(profile.data(), profile.size(), out, outSize);
    });
}

}  // extern "C"

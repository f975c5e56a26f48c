// TIFF for the imaging layer, on libtiff.
//
// Reads the first directory. Strip-organised, contiguous, unsigned 8- and 16-bit grey, grey +
// alpha, RGB and RGBA (straight alpha kept exactly; associated 8-bit alpha as 32bppPBGRA) and
// 8-bit palette pictures are read row by row as stored; so are strip-organised, contiguous
// 32-bit and 16-bit (half) float grey, grey + alpha, RGB and RGBA, delivered as linear-light
// 128bppRGBAFloat with straight alpha for the caller to tone (associated alpha is divided out).
// Everything else (tiles, planar data, YCbCr, CMYK, 1-4 bit) goes through libtiff's RGBA
// reader, which premultiplies alpha, and is delivered as 32bppPBGRA or 32bppBGR; float data it
// cannot take (tiled, planar, 24- or 64-bit) is an unsupported pixel format. Pixels are always
// in stored order: the
// orientation tag is reported through "/ifd/{ushort=274}" and applied by the caller. The ICC
// profile tag becomes the frame's colour context.
// Limits: sides up to 1 << 20, 1 << 30 pixels, single allocations inside libtiff up to 1 GiB;
// no more picture than the file's bytes can hold under its compression (ClaimFits); the first
// read error ends the decode as a damaged file.
// Writes: 32bppBGRA (RGBA, unassociated alpha), 24bppBGR and 8bppGray, LZW with the horizontal
// predictor, with the orientation tag and the ICC profile when given.
// libtiff reports errors by return codes; its messages go to per-file handlers that drop them.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "imaging/Internal.h"

namespace lumora::imaging {

namespace {

// [SECTION] Memory files -----------------------------------------------------------------------

struct MemFile {
    const uint8_t* data;  // read mode
    uint8_t* out;         // write mode: malloc'd, grows
    uint64_t size, cap, pos;
};

tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemFile*>(h);
    const uint8_t* src = m->data ? m->data : m->out;
    if (n <= 0 || m->pos >= m->size) return 0;
    uint64_t k = std::min<uint64_t>(static_cast<uint64_t>(n), m->size - m->pos);
    std::memcpy(buf, src + m->pos, k);
    m->pos += k;
    return static_cast<tmsize_t>(k);
}
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemFile*>(h);
    if (m->data || n < 0) return -1;
    uint64_t end = m->pos + static_cast<uint64_t>(n);
    if (end > m->cap) {
        uint64_t cap = std::max<uint64_t>(end + 65536, m->cap * 2);
        auto* grown = static_cast<uint8_t*>(std::realloc(m->out, cap));
        if (!grown) {
            // libtiff tells a write that failed as a write error: the reason is noted here.
            NoteLibraryOutOfMemory();
            return -1;
        }
        m->out = grown;
        m->cap = cap;
    }
    if (m->pos > m->size) std::memset(m->out + m->size, 0, m->pos - m->size);
    std::memcpy(m->out + m->pos, buf, static_cast<size_t>(n));
    m->pos = end;
    m->size = std::max(m->size, end);
    return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemFile*>(h);
    uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
    m->pos = base + off;
    return m->pos;
}
int MemClose(thandle_t) {
    return 0;
}
toff_t MemSize(thandle_t h) {
    return static_cast<MemFile*>(h)->size;
}
int MemMap(thandle_t, void**, toff_t*) {
    return 0;
}
void MemUnmap(thandle_t, void*, toff_t) {}
int Quiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}
// Errors stay quiet too; one that says memory ran out is noted, so the failure it causes is told
// as such rather than as a damaged file.
int NoteError(TIFF*, void*, const char*, const char* format, va_list args) {
    char message[512];
    std::vsnprintf(message, sizeof message, format, args);
    NoteLibraryError(message);
    return 1;
}

TIFF* Open(MemFile* m, const char* mode) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) {
        NoteLibraryOutOfMemory();
        return nullptr;
    }
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(1) << 30);
    TIFFOpenOptionsSetErrorHandlerExtR(opts, NoteError, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, Quiet, nullptr);
    TIFF* t = TIFFClientOpenExt("memory", mode, m, MemRead, MemWrite, MemSeek, MemClose, MemSize,
                                MemMap, MemUnmap, opts);
    TIFFOpenOptionsFree(opts);
    return t;
}

struct TiffCloser {
    TIFF* t;
    ~TiffCloser() {
        if (t) TIFFClose(t);
    }
};

// [SECTION] Reading ----------------------------------------------------------------------------

enum class Path { Rows, RowsGreyAlpha, RowsFloat, Rgba, Unsupported };

struct TiffLayout {
    Path path = Path::Rgba;
    Layout layout = Layout::PBGRA32;
    // Float rows: samples per pixel, bytes per sample (4 or 2), and which of them hold colour
    // and alpha.
    uint16_t samples = 0, sampleBytes = 0;
    bool grey = false, alpha = false, associated = false;
};

// A 16-bit IEEE half float as a float (subnormals, infinities and NaN included).
float HalfToFloat(uint16_t h) {
    const uint32_t sign = uint32_t(h & 0x8000) << 16, exponent = (h >> 10) & 0x1F,
                   mantissa = h & 0x3FF;
    float v;
    if (exponent == 0)
        v = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 31)
        v = mantissa ? std::numeric_limits<float>::quiet_NaN()
                     : std::numeric_limits<float>::infinity();
    else
        v = std::ldexp(static_cast<float>(mantissa | 0x400), int(exponent) - 25);
    return sign ? -v : v;
}

// Float samples: what the row reader takes, or Unsupported (libtiff's RGBA reader has no float).
TiffLayout ChooseFloat(TIFF* t, uint16_t spp, uint16_t bps, uint16_t photo, uint16_t planar,
                       uint16_t alphaKind, uint16_t extraCount) {
    TiffLayout l;
    l.path = Path::Unsupported;
    const bool grey = photo == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2);
    const bool rgb = photo == PHOTOMETRIC_RGB && (spp == 3 || spp == 4);
    if (TIFFIsTiled(t) || planar != PLANARCONFIG_CONTIG || (bps != 32 && bps != 16) ||
        !(grey || rgb))
        return l;
    l.path = Path::RowsFloat;
    l.layout = Layout::RGBA128Float;
    l.samples = spp;
    l.sampleBytes = bps / 8;
    l.grey = grey;
    l.alpha = spp == 2 || spp == 4;
    // A fourth (or second) sample that no extra-samples tag explains is taken as alpha too, as
    // the integer rows take it.
    l.associated = l.alpha && extraCount > 0 && alphaKind == EXTRASAMPLE_ASSOCALPHA;
    return l;
}

TiffLayout Choose(TIFF* t) {
    uint16_t spp = 1, bps = 1, photo = 0, planar = PLANARCONFIG_CONTIG, fmt = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &fmt);
    bool hasPhoto = TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo) == 1;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    uint16_t alphaKind = (extraCount > 0 && extra) ? extra[0] : EXTRASAMPLE_UNSPECIFIED;

    if (fmt == SAMPLEFORMAT_IEEEFP) {
        if (!hasPhoto) photo = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        return ChooseFloat(t, spp, bps, photo, planar, alphaKind, extraCount);
    }
    TiffLayout l;
    if (!hasPhoto || TIFFIsTiled(t) || planar != PLANARCONFIG_CONTIG || fmt != SAMPLEFORMAT_UINT ||
        (bps != 8 && bps != 16)) {
        l.layout = extraCount > 0 ? Layout::PBGRA32 : Layout::BGRX32;
        return l;
    }
    bool sixteen = bps == 16;
    if (photo == PHOTOMETRIC_MINISBLACK && spp == 1) {
        l = {Path::Rows, sixteen ? Layout::Gray16 : Layout::Gray8};
    } else if (photo == PHOTOMETRIC_MINISBLACK && spp == 2 && !sixteen &&
               alphaKind != EXTRASAMPLE_ASSOCALPHA) {
        l = {Path::RowsGreyAlpha, Layout::BGRA32};
    } else if (photo == PHOTOMETRIC_RGB && spp == 3) {
        l = {Path::Rows, sixteen ? Layout::RGB48 : Layout::BGR24};
    } else if (photo == PHOTOMETRIC_RGB && spp == 4 && alphaKind == EXTRASAMPLE_ASSOCALPHA &&
               !sixteen) {
        l = {Path::Rows, Layout::PBGRA32};
    } else if (photo == PHOTOMETRIC_RGB && spp == 4 && alphaKind != EXTRASAMPLE_ASSOCALPHA) {
        l = {Path::Rows, sixteen ? Layout::RGBA64 : Layout::BGRA32};
    } else if (photo == PHOTOMETRIC_PALETTE && spp == 1 && !sixteen) {
        l = {Path::Rows, Layout::Indexed8};
    } else {
        l.layout = extraCount > 0 ? Layout::PBGRA32 : Layout::BGRX32;
    }
    return l;
}

class TiffFrame final : public BufferedFrame {
public:
    TiffFrame(FrameFacts facts, FileBytes file, TiffLayout l)
        : BufferedFrame(std::move(facts)), file_(std::move(file)), l_(l) {}

    // Every TIFF streams: the row reader by scanlines, the RGBA reader band by band (whole
    // strips or rows of tiles at a time), so a reduced decode never holds the whole picture.
    bool StreamsRows() const override { return true; }
    HRESULT StreamRows(const RowSink& sink) override {
        MemFile m{file_->data(), nullptr, file_->size(), 0, 0};
        TiffCloser t{Open(&m, "rm")};
        if (!t.t) return WINCODEC_ERR_BADHEADER;
        const uint32_t w = facts_.width, h = facts_.height;
        if (l_.path != Path::Rgba) {
            std::vector<uint8_t> out(size_t(w) * BytesPerPixel(Describe(facts_.layout)));
            return ReadRows(
                t.t,
                [&](uint32_t y, const uint8_t* row) {
                    sink(y, row);
                    return true;
                },
                out.data());
        }
        TIFFSetField(t.t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        char msg[1024];
        TIFFRGBAImage img;
        if (!TIFFRGBAImageBegin(&img, t.t, 1, msg)) return WINCODEC_ERR_BADIMAGE;
        img.req_orientation = ORIENTATION_TOPLEFT;
        // Bands as tall as a strip or a tile, so each is decoded once; at least 16 rows.
        uint32_t band = 0;
        if (TIFFIsTiled(t.t))
            TIFFGetField(t.t, TIFFTAG_TILELENGTH, &band);
        else
            TIFFGetFieldDefaulted(t.t, TIFFTAG_ROWSPERSTRIP, &band);
        band = std::clamp<uint32_t>(band, 16, 1024);
        band = std::min(band, h);
        std::vector<uint32_t> raster;
        HRESULT hr = S_OK;
        try {
            raster.resize(size_t(w) * band);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
        for (uint32_t y = 0; Succeeded(hr) && y < h; y += band) {
            const uint32_t rows = std::min(band, h - y);
            img.row_offset = static_cast<int>(y);
            img.col_offset = 0;
            if (!TIFFRGBAImageGet(&img, raster.data(), w, rows)) {
                hr = WINCODEC_ERR_BADIMAGE;
                break;
            }
            for (uint32_t r = 0; r < rows; ++r) {
                auto* px = reinterpret_cast<uint8_t*>(raster.data() + size_t(r) * w);
                for (size_t i = 0; i < size_t(w) * 4; i += 4)
                    std::swap(px[i], px[i + 2]);  // RGBA -> BGRA
                sink(y + r, px);
            }
        }
        TIFFRGBAImageEnd(&img);
        return hr;
    }

protected:
    HRESULT DecodePixels(uint8_t* px, size_t stride) override {
        MemFile m{file_->data(), nullptr, file_->size(), 0, 0};
        TiffCloser t{Open(&m, "rm")};
        if (!t.t) return WINCODEC_ERR_BADHEADER;
        uint32_t w = facts_.width, h = facts_.height;
        if (l_.path == Path::Rgba) {
            // Stored order: the caller applies the orientation tag itself.
            TIFFSetField(t.t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
            // Stop at the first error: a strip that cannot be read is a damaged file, never a
            // picture with garbage (or nothing) where the strip should be.
            if (!TIFFReadRGBAImageOriented(t.t, w, h, reinterpret_cast<uint32_t*>(px),
                                           ORIENTATION_TOPLEFT, 1))
                return WINCODEC_ERR_BADIMAGE;
            for (size_t i = 0; i < stride * h; i += 4)
                std::swap(px[i], px[i + 2]);  // RGBA -> BGRA
            return S_OK;
        }
        return ReadRows(
            t.t, [](uint32_t, const uint8_t*) { return true; }, px, stride);
    }

private:
    // Reads the rows of the row-reader layouts in order, converting each to facts_.layout into
    // out (+ y x stride when stride is not 0, else the same row every time) and handing it to
    // done.
    template <class Done>
    HRESULT ReadRows(TIFF* t, Done done, uint8_t* out, size_t stride = 0) {
        const uint32_t w = facts_.width, h = facts_.height;
        tmsize_t scan = TIFFScanlineSize(t);
        if (scan <= 0) return WINCODEC_ERR_BADIMAGE;
        const size_t rowBytes = size_t(w) * BytesPerPixel(Describe(facts_.layout));
        std::vector<uint8_t> row(static_cast<size_t>(scan));
        for (uint32_t y = 0; y < h; ++y) {
            if (TIFFReadScanline(t, row.data(), y, 0) < 0) return WINCODEC_ERR_BADIMAGE;
            uint8_t* d = out + stride * y;
            switch (facts_.layout) {
                case Layout::BGR24:
                    if (size_t(scan) < size_t(w) * 3) return WINCODEC_ERR_BADIMAGE;
                    for (uint32_t x = 0; x < w; ++x) {
                        d[3 * x] = row[3 * x + 2];
                        d[3 * x + 1] = row[3 * x + 1];
                        d[3 * x + 2] = row[3 * x];
                    }
                    break;
                case Layout::BGRA32:
                case Layout::PBGRA32:
                    if (l_.path == Path::RowsGreyAlpha) {
                        if (size_t(scan) < size_t(w) * 2) return WINCODEC_ERR_BADIMAGE;
                        for (uint32_t x = 0; x < w; ++x) {
                            d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = row[2 * x];
                            d[4 * x + 3] = row[2 * x + 1];
                        }
                        break;
                    }
                    if (size_t(scan) < size_t(w) * 4) return WINCODEC_ERR_BADIMAGE;
                    for (uint32_t x = 0; x < w; ++x) {
                        d[4 * x] = row[4 * x + 2];
                        d[4 * x + 1] = row[4 * x + 1];
                        d[4 * x + 2] = row[4 * x];
                        d[4 * x + 3] = row[4 * x + 3];
                    }
                    break;
                case Layout::RGBA128Float: {
                    const size_t n = l_.samples, b = l_.sampleBytes;
                    if (size_t(scan) < size_t(w) * n * b) return WINCODEC_ERR_BADIMAGE;
                    // libtiff has put the samples in this machine's byte order.
                    auto sample = [&](uint32_t x, size_t c) {
                        const uint8_t* p = row.data() + (size_t(x) * n + c) * b;
                        if (b == 2) {
                            uint16_t h;
                            std::memcpy(&h, p, 2);
                            return HalfToFloat(h);
                        }
                        float f;
                        std::memcpy(&f, p, 4);
                        return f;
                    };
                    for (uint32_t x = 0; x < w; ++x) {
                        float px[4];
                        px[0] = sample(x, 0);
                        px[1] = l_.grey ? px[0] : sample(x, 1);
                        px[2] = l_.grey ? px[0] : sample(x, 2);
                        px[3] = l_.alpha ? sample(x, n - 1) : 1.0f;
                        if (l_.associated)
                            for (int c = 0; c < 3; ++c)
                                px[c] = px[3] > 0.0f ? px[c] / px[3] : 0.0f;
                        std::memcpy(d + 16 * size_t(x), px, 16);
                    }
                    break;
                }
                default:
                    // Grey, 48- and 64-bit RGB and palette indexes are stored as delivered.
                    if (size_t(scan) < rowBytes) return WINCODEC_ERR_BADIMAGE;
                    std::memcpy(d, row.data(), rowBytes);
                    break;
            }
            if (!done(y, d)) return E_FAIL;
        }
        return S_OK;
    }

    FileBytes file_;
    TiffLayout l_;
};

// The most picture bytes a compression can make of one byte of file, with room to spare; a
// file that claims more holds less than its picture and is damaged (or hostile: 138 bytes
// claiming 32768 x 32768 would otherwise cost gigabytes and seconds before failing).
//   none: the samples are stored as they are (1 byte for 1 byte).
//   PackBits: a 2-byte run makes at most 128 bytes (64 per byte).
//   LZW: a 12-bit code makes at most 4,096 bytes (a table that is never cleared), some 2,730
//     bytes per byte; with the clears the format asks for, about 1,370.
//   Deflate: at most 1,032 bytes per byte (zlib's own bound for its longest matches).
//   CCITT fax (1-bit only): a row costs at least one bit (a G4 row equal to the one above is
//     the single code V0), so the bound is on rows, not on bytes (see RowsAllowed).
//   Anything else (JPEG, ZSTD, LZMA, WebP, JBIG...): the deflate bound, doubled.
uint64_t BytesPerFileByte(uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE:
            return 1;
        case COMPRESSION_PACKBITS:
            return 64;
        case COMPRESSION_LZW:
            return 2800;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return 1040;
        default:
            return 2080;
    }
}

bool IsFax(uint16_t compression) {
    return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
           compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
}

// Whether a w x h picture of this directory can come out of a file of `fileBytes` bytes.
bool ClaimFits(TIFF* t, uint64_t w, uint64_t h, uint64_t fileBytes) {
    uint16_t spp = 1, bps = 1, compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    if (IsFax(compression)) return h <= fileBytes * 8;
    // Sides are at most 1 << 20 and samples at most 65535 x 65535 bits: no overflow below.
    const uint64_t rowBits = w * std::max<uint64_t>(spp, 1) * std::max<uint64_t>(bps, 1);
    const uint64_t pictureBytes = (rowBits + 7) / 8 * h;
    // A few header bytes are not picture data; a tiny picture never trips the bound.
    return pictureBytes <= BytesPerFileByte(compression) * fileBytes + 4096;
}

}  // namespace

HRESULT DecodeTiff(FileBytes file, Ref<IWICBitmapFrameDecode>& frame) {
    MemFile m{file->data(), nullptr, file->size(), 0, 0};
    TiffCloser t{Open(&m, "rm")};
    if (!t.t) return WINCODEC_ERR_BADHEADER;
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(t.t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t.t, TIFFTAG_IMAGELENGTH, &h))
        return WINCODEC_ERR_BADHEADER;
    if (!SizeAllowed(w, h)) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    if (!ClaimFits(t.t, w, h, file->size())) return WINCODEC_ERR_BADIMAGE;
    FrameFacts f;
    f.width = w;
    f.height = h;
    f.container = ids::GUID_ContainerFormatTiff;
    TiffLayout l = Choose(t.t);
    f.layout = l.layout;
    if (l.path == Path::Unsupported) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (l.path == Path::Rgba) {
        char msg[1024];
        if (!TIFFRGBAImageOK(t.t, msg)) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    if (f.layout == Layout::Indexed8) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(t.t, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b)
            return WINCODEC_ERR_BADHEADER;
        for (int i = 0; i < 256; ++i)
            f.palette.push_back(0xFF000000u | (uint32_t(r[i] >> 8) << 16) |
                                (uint32_t(g[i] >> 8) << 8) | (b[i] >> 8));
    }
    uint16_t orientation = 0;
    if (TIFFGetField(t.t, TIFFTAG_ORIENTATION, &orientation) == 1) f.orientation = orientation;
    uint32_t iccSize = 0;
    void* icc = nullptr;
    if (TIFFGetField(t.t, TIFFTAG_ICCPROFILE, &iccSize, &icc) == 1 && icc && iccSize > 0 &&
        iccSize <= kMaxProfileBytes)
        f.icc.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccSize);
    TiffFrame* fr = New<TiffFrame>(std::move(f), std::move(file), l);
    if (!fr) return E_OUTOFMEMORY;
    frame.Reset(fr);
    return S_OK;
}

// [SECTION] Writing ----------------------------------------------------------------------------

HRESULT EncodeTiff(const EncodeJob& job, std::vector<uint8_t>& out) {
    uint16_t spp, photo;
    switch (job.layout) {
        case Layout::BGRA32:
            spp = 4;
            photo = PHOTOMETRIC_RGB;
            break;
        case Layout::BGR24:
            spp = 3;
            photo = PHOTOMETRIC_RGB;
            break;
        case Layout::Gray8:
            spp = 1;
            photo = PHOTOMETRIC_MINISBLACK;
            break;
        default:
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    MemFile m{nullptr, nullptr, 0, 0, 0};
    HRESULT hr = S_OK;
    {
        TiffCloser t{Open(&m, "w")};
        if (!t.t) {
            std::free(m.out);
            return E_FAIL;
        }
        TIFFSetField(t.t, TIFFTAG_IMAGEWIDTH, job.width);
        TIFFSetField(t.t, TIFFTAG_IMAGELENGTH, job.height);
        TIFFSetField(t.t, TIFFTAG_SAMPLESPERPIXEL, spp);
        TIFFSetField(t.t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t.t, TIFFTAG_PHOTOMETRIC, photo);
        TIFFSetField(t.t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t.t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(t.t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(t.t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t.t, 0));
        if (spp == 4) {
            uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(t.t, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (job.orientation > 0)
            TIFFSetField(t.t, TIFFTAG_ORIENTATION, static_cast<uint16_t>(job.orientation));
        if (!job.icc.empty())
            TIFFSetField(t.t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(job.icc.size()),
                         job.icc.data());
        std::vector<uint8_t> row(size_t(job.width) * spp);
        for (uint32_t y = 0; y < job.height && Succeeded(hr); ++y) {
            const uint8_t* s = job.pixels + job.stride * y;
            if (spp == 1) {
                std::memcpy(row.data(), s, job.width);
            } else {
                for (uint32_t x = 0; x < job.width; ++x) {
                    row[spp * x] = s[spp * x + 2];
                    row[spp * x + 1] = s[spp * x + 1];
                    row[spp * x + 2] = s[spp * x];
                    if (spp == 4) row[4 * x + 3] = s[4 * x + 3];
                }
            }
            if (TIFFWriteScanline(t.t, row.data(), y, 0) < 0) hr = E_FAIL;
        }
        if (Succeeded(hr) && !TIFFWriteDirectory(t.t)) hr = E_FAIL;
    }
    if (Succeeded(hr)) {
        try {
            out.assign(m.out, m.out + m.size);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    std::free(m.out);
    return hr;
}

}  // namespace lumora::imaging

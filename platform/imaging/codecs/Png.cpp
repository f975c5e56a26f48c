// PNG for the imaging layer, on libpng.
//
// Reads: every bit depth (1-16), grey, grey + alpha, RGB, RGBA and palette, with tRNS, iCCP
// and eXIf (orientation). Delivered as 8bppIndexed (palette, tRNS in the palette's alpha),
// 8bppGray, 16bppGray, 24bppBGR, 48bppRGB, 32bppBGRA or 64bppRGBA (16-bit samples in host
// order); a tRNS colour key on grey or RGB becomes an alpha channel. Interlaced files are read
// whole. Limits: sides up to 1 << 20, 1 << 30 pixels, no more rows than deflate can make of the
// file's bytes, chunks up to 64 MiB; the whole picture is decoded on the first copy.
// Writes: 32bppBGRA (RGBA8), 32bppBGR and 24bppBGR (RGB8), 8bppGray and 8bppIndexed, with an
// iCCP chunk when the frame has a colour context.
//
// libpng reports errors by long jumps: each setjmp lives in a small C-style function below with
// no C++ object alive across it; everything those functions allocate hangs off a plain struct
// that the caller frees.
// Index
//   [SECTION] C-style libpng calls
//   [SECTION] Frame (then the decoder and encoder entry points)
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>

#include "imaging/Internal.h"

namespace lumora::imaging {

namespace {

// [SECTION] C-style libpng calls ---------------------------------------------------------------

struct PngSource {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

void PngRead(png_structp p, png_bytep out, size_t n) {
    auto* s = static_cast<PngSource*>(png_get_io_ptr(p));
    if (n > s->size - s->pos) png_error(p, "file ends early");
    std::memcpy(out, s->data + s->pos, n);
    s->pos += n;
}

void PngError(png_structp p, png_const_charp message) {
    NoteLibraryError(message);
    png_longjmp(p, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// libpng makes its structures with its own allocator: without one made, memory ran out.
int OutOfMemory(int rc) {
    NoteLibraryOutOfMemory();
    return rc;
}

struct PngHeader {
    uint32_t width, height;
    int depth, colorType;
    int numPalette, numTrans;
    png_color palette[256];
    uint8_t trans[256];
    int hasTransKey;
    uint8_t* icc;  // malloc'd, freed by the caller
    uint32_t iccSize;
    uint8_t* exif;  // malloc'd, freed by the caller
    uint32_t exifSize;
};

void ConfigureRead(png_structp p, PngSource* src) {
    png_set_read_fn(p, src, PngRead);
    png_set_user_limits(p, static_cast<uint32_t>(kMaxSide), static_cast<uint32_t>(kMaxSide));
    png_set_chunk_malloc_max(p, kMaxProfileBytes);
    // A damaged ancillary chunk (or a CRC error in one) loses that chunk, not the picture.
    png_set_crc_action(p, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_benign_errors(p, 1);
}

// 0 on success, 1 when libpng rejected the file.
int PngReadHeader(const uint8_t* data, size_t size, PngHeader* h) {
    PngSource src{data, size, 0};
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!p) return OutOfMemory(1);
    png_infop info = png_create_info_struct(p);
    if (!info) {
        png_destroy_read_struct(&p, nullptr, nullptr);
        return OutOfMemory(1);
    }
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        return 1;
    }
    ConfigureRead(p, &src);
    png_read_info(p, info);
    h->width = png_get_image_width(p, info);
    h->height = png_get_image_height(p, info);
    h->depth = png_get_bit_depth(p, info);
    h->colorType = png_get_color_type(p, info);
    png_colorp pal = nullptr;
    int np = 0;
    if (png_get_PLTE(p, info, &pal, &np) && pal && np > 0 && np <= 256) {
        h->numPalette = np;
        std::memcpy(h->palette, pal, sizeof(png_color) * np);
    }
    png_bytep trans = nullptr;
    int nt = 0;
    png_color_16p key = nullptr;
    if (png_get_tRNS(p, info, &trans, &nt, &key)) {
        h->hasTransKey = 1;
        if (trans && nt > 0 && nt <= 256) {
            h->numTrans = nt;
            std::memcpy(h->trans, trans, nt);
        }
    }
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 plen = 0;
    if (png_get_iCCP(p, info, &name, &compression, &profile, &plen) && profile && plen > 0 &&
        plen <= kMaxProfileBytes) {
        h->icc = static_cast<uint8_t*>(std::malloc(plen));
        if (h->icc) {
            std::memcpy(h->icc, profile, plen);
            h->iccSize = plen;
        }
    }
    png_bytep exif = nullptr;
    png_uint_32 elen = 0;
    if (png_get_eXIf_1(p, info, &elen, &exif) && exif && elen > 0 && elen <= kMaxProfileBytes) {
        h->exif = static_cast<uint8_t*>(std::malloc(elen));
        if (h->exif) {
            std::memcpy(h->exif, exif, elen);
            h->exifSize = elen;
        }
    }
    png_destroy_read_struct(&p, &info, nullptr);
    return 0;
}

enum PngTarget { kIndexed8, kGray8, kGray16, kBgr24, kRgb48, kBgra32, kRgba64 };

struct PngRows {
    png_bytep* rows;  // malloc'd, freed by the caller
};

// 0 on success, 1 when the data is damaged, 2 when the layout does not come out as expected.
int PngReadPixels(const uint8_t* data, size_t size, int target, uint8_t* out, size_t stride,
                  uint32_t height, PngRows* rows) {
    PngSource src{data, size, 0};
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!p) return OutOfMemory(1);
    png_infop info = png_create_info_struct(p);
    if (!info) {
        png_destroy_read_struct(&p, nullptr, nullptr);
        return OutOfMemory(1);
    }
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_read_struct(&p, &info, nullptr);
        return 1;
    }
    ConfigureRead(p, &src);
    png_read_info(p, info);
    int color = png_get_color_type(p, info);
    switch (target) {
        case kIndexed8:
            png_set_packing(p);
            break;
        case kGray8:
            png_set_expand_gray_1_2_4_to_8(p);
            break;
        case kGray16:
            png_set_swap(p);
            break;
        case kBgr24:
            png_set_bgr(p);
            break;
        case kRgb48:
            png_set_swap(p);
            break;
        case kBgra32:
        case kRgba64:
            png_set_expand(p);  // grey below 8 bits up to 8, a tRNS colour key into alpha
            if (!(color & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(p);
            if (target == kBgra32)
                png_set_bgr(p);
            else
                png_set_swap(p);
            break;
    }
    png_set_interlace_handling(p);
    png_read_update_info(p, info);
    if (png_get_rowbytes(p, info) != stride) {
        png_destroy_read_struct(&p, &info, nullptr);
        return 2;
    }
    rows->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    if (!rows->rows) png_error(p, "out of memory");
    for (uint32_t y = 0; y < height; ++y)
        rows->rows[y] = out + stride * y;
    png_read_image(p, rows->rows);
    png_destroy_read_struct(&p, &info, nullptr);
    return 0;
}

struct PngSink {
    uint8_t* data;  // malloc'd, handed to the caller
    size_t size, cap;
};

void PngWrite(png_structp p, png_bytep in, size_t n) {
    auto* s = static_cast<PngSink*>(png_get_io_ptr(p));
    if (s->size + n > s->cap) {
        size_t cap = std::max(s->cap * 2, s->size + n + 65536);
        auto* grown = static_cast<uint8_t*>(std::realloc(s->data, cap));
        if (!grown) png_error(p, "out of memory");
        s->data = grown;
        s->cap = cap;
    }
    std::memcpy(s->data + s->size, in, n);
    s->size += n;
}
void PngFlush(png_structp) {}

struct PngWriteArgs {
    uint32_t width, height;
    int colorType;
    int bgr, filler;
    const uint8_t* pixels;
    size_t stride;
    png_color palette[256];
    uint8_t trans[256];
    int numPalette, numTrans;
    const uint8_t* icc;
    uint32_t iccSize;
    png_bytep* rows;  // malloc'd, freed by the caller
};

int PngWriteImage(PngWriteArgs* a, PngSink* sink) {
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (!p) return OutOfMemory(1);
    png_infop info = png_create_info_struct(p);
    if (!info) {
        png_destroy_write_struct(&p, nullptr);
        return OutOfMemory(1);
    }
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        return 1;
    }
    png_set_benign_errors(p, 1);
    png_set_write_fn(p, sink, PngWrite, PngFlush);
    png_set_IHDR(p, info, a->width, a->height, 8, a->colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (a->numPalette > 0) png_set_PLTE(p, info, a->palette, a->numPalette);
    if (a->numTrans > 0) png_set_tRNS(p, info, a->trans, a->numTrans, nullptr);
    if (a->icc && a->iccSize > 0) png_set_iCCP(p, info, "ICC Profile", 0, a->icc, a->iccSize);
    png_write_info(p, info);
    if (a->bgr) png_set_bgr(p);
    if (a->filler) png_set_filler(p, 0, PNG_FILLER_AFTER);
    a->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * a->height));
    if (!a->rows) png_error(p, "out of memory");
    for (uint32_t y = 0; y < a->height; ++y)
        a->rows[y] = const_cast<uint8_t*>(a->pixels) + a->stride * y;
    png_write_image(p, a->rows);
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return 0;
}

// [SECTION] Frame ------------------------------------------------------------------------------

class PngFrame final : public BufferedFrame {
public:
    PngFrame(FrameFacts facts, FileBytes file, size_t offset, size_t size, PngTarget target)
        : BufferedFrame(std::move(facts)),
          file_(std::move(file)),
          offset_(offset),
          size_(size),
          target_(target) {}

protected:
    HRESULT DecodePixels(uint8_t* pixels, size_t stride) override {
        PngRows rows{nullptr};
        int rc = PngReadPixels(file_->data() + offset_, size_, target_, pixels, stride,
                               facts_.height, &rows);
        std::free(rows.rows);
        if (rc == 2) return WINCODEC_ERR_INTERNALERROR;
        return rc == 0 ? S_OK : WINCODEC_ERR_BADIMAGE;
    }

private:
    FileBytes file_;
    size_t offset_, size_;
    PngTarget target_;
};

}  // namespace

HRESULT DecodePng(FileBytes file, size_t offset, size_t size, Ref<IWICBitmapFrameDecode>& frame) {
    if (offset > file->size() || size > file->size() - offset) return E_INVALIDARG;
    PngHeader h{};
    int rc = PngReadHeader(file->data() + offset, size, &h);
    struct Free {
        PngHeader& h;
        ~Free() {
            std::free(h.icc);
            std::free(h.exif);
        }
    } free{h};
    if (rc != 0) return WINCODEC_ERR_BADHEADER;
    if (!SizeAllowed(h.width, h.height)) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    // Deflate makes at most 1,032 bytes of one (zlib's longest matches): a picture whose rows
    // (with their filter bytes) need more than that of the file holds less than it claims, and
    // is refused before its frame is allocated.
    const int samples = h.colorType == PNG_COLOR_TYPE_RGB          ? 3
                        : h.colorType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                        : h.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                   : 1;
    const uint64_t rowBytes =
        (uint64_t(h.width) * samples * uint64_t(std::max(h.depth, 1)) + 7) / 8 + 1;
    if (rowBytes * h.height > 1040 * uint64_t(size) + 65536) return WINCODEC_ERR_BADIMAGE;

    FrameFacts f;
    f.width = h.width;
    f.height = h.height;
    f.container = ids::GUID_ContainerFormatPng;
    bool key = h.hasTransKey != 0;
    bool sixteen = h.depth == 16;
    PngTarget target;
    switch (h.colorType) {
        case PNG_COLOR_TYPE_PALETTE:
            if (h.numPalette == 0) return WINCODEC_ERR_BADHEADER;
            target = kIndexed8;
            f.layout = Layout::Indexed8;
            for (int i = 0; i < h.numPalette; ++i) {
                uint32_t a = i < h.numTrans ? h.trans[i] : 255;
                f.palette.push_back((a << 24) | (uint32_t(h.palette[i].red) << 16) |
                                    (uint32_t(h.palette[i].green) << 8) | h.palette[i].blue);
            }
            break;
        case PNG_COLOR_TYPE_GRAY:
            target = key ? (sixteen ? kRgba64 : kBgra32) : (sixteen ? kGray16 : kGray8);
            break;
        case PNG_COLOR_TYPE_RGB:
            target = key ? (sixteen ? kRgba64 : kBgra32) : (sixteen ? kRgb48 : kBgr24);
            break;
        default:
            target = sixteen ? kRgba64 : kBgra32;
            break;  // grey + alpha, RGBA
    }
    static const Layout kLayouts[] = {Layout::Indexed8, Layout::Gray8, Layout::Gray16,
                                      Layout::BGR24,    Layout::RGB48, Layout::BGRA32,
                                      Layout::RGBA64};
    f.layout = kLayouts[target];
    if (h.icc) f.icc.assign(h.icc, h.icc + h.iccSize);
    if (h.exif) {
        int o = 0;
        uint16_t type = 3;
        if (ExifOrientation(h.exif, h.exifSize, o, type)) {
            f.orientation = o;
            f.orientationType = type;
        }
    }
    PngFrame* fr = New<PngFrame>(std::move(f), std::move(file), offset, size, target);
    if (!fr) return E_OUTOFMEMORY;
    frame.Reset(fr);
    return S_OK;
}

HRESULT EncodePng(const EncodeJob& job, std::vector<uint8_t>& out) {
    PngWriteArgs a{};
    a.width = job.width;
    a.height = job.height;
    a.pixels = job.pixels;
    a.stride = job.stride;
    switch (job.layout) {
        case Layout::BGRA32:
            a.colorType = PNG_COLOR_TYPE_RGBA;
            a.bgr = 1;
            break;
        case Layout::BGRX32:
            a.colorType = PNG_COLOR_TYPE_RGB;
            a.bgr = 1;
            a.filler = 1;
            break;
        case Layout::BGR24:
            a.colorType = PNG_COLOR_TYPE_RGB;
            a.bgr = 1;
            break;
        case Layout::Gray8:
            a.colorType = PNG_COLOR_TYPE_GRAY;
            break;
        case Layout::Indexed8: {
            a.colorType = PNG_COLOR_TYPE_PALETTE;
            a.numPalette = static_cast<int>(std::min<size_t>(job.palette.size(), 256));
            int lastTransparent = -1;
            for (int i = 0; i < a.numPalette; ++i) {
                WICColor c = job.palette[i];
                a.palette[i] = {static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8),
                                static_cast<png_byte>(c)};
                a.trans[i] = static_cast<uint8_t>(c >> 24);
                if (a.trans[i] != 255) lastTransparent = i;
            }
            a.numTrans = lastTransparent + 1;
            break;
        }
        default:
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    if (!job.icc.empty()) {
        a.icc = job.icc.data();
        a.iccSize = static_cast<uint32_t>(job.icc.size());
    }
    PngSink sink{nullptr, 0, 0};
    int rc = PngWriteImage(&a, &sink);
    std::free(a.rows);
    if (rc == 0) {
        try {
            out.assign(sink.data, sink.data + sink.size);
        } catch (const std::bad_alloc&) {
            rc = 2;
        }
    }
    std::free(sink.data);
    if (rc == 2) return E_OUTOFMEMORY;
    return rc == 0 ? S_OK : E_FAIL;
}

}  // namespace lumora::imaging

// libjpeg-turbo and TurboJPEG calls of the JPEG layer, each confined to one C-style function.
//
// Supports: 8-bit baseline and progressive DCT frames (grey, YCbCr, RGB, CMYK, YCCK), decoded
// at 1/1, 1/2, 1/4 or 1/8 size to RGBA8 (CMYK kept as stored for the caller's conversion);
// encoding RGBA8 with optimised Huffman tables and any of the six subsamplings, with EXIF and
// ICC markers written right after the JFIF header; TurboJPEG's lossless transforms.
// Limits: 1 GiB for libjpeg's memory manager; 500 progressive scans, passing over the frame's
// blocks at most 32 times in all; at least one bit of data per MCU; warnings (corrupt but
// decodable data) never fail a call, and data that ends early ends a single-scan decode there.
// 12-bit and lossless frames are not decodable with this libjpeg-turbo build; the library refuses
// them while reading the header.
//
// Why C-style: libjpeg's fatal errors long-jump back to the setjmp here. A jump over a C++
// frame that owns something would skip its destructor, so nothing between a setjmp and the
// library owns anything; all results sit in the caller's job record.
#include "jpeg/jpeg_lib.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>
#include <turbojpeg.h>

#include "common/common.h"

namespace lm {

namespace {

struct ErrorJump {
    jpeg_error_mgr pub;
    jmp_buf jump;
    int32_t* status;  // where a more precise status than "corrupt" is left
    int ended;        // the data ended before the picture did
};

void on_error(j_common_ptr cinfo) {
    ErrorJump* e = reinterpret_cast<ErrorJump*>(cinfo->err);
    if (e->status && *e->status == 0 && cinfo->err->msg_code == JERR_OUT_OF_MEMORY)
        *e->status = LM_ERR_NO_MEMORY;
    std::longjmp(e->jump, 1);
}

// Warnings are counted by the library and otherwise ignored; nothing is ever printed.
void on_message(j_common_ptr cinfo, int level) {
    if (level < 0) {
        cinfo->err->num_warnings++;
        if (cinfo->err->msg_code == JWRN_JPEG_EOF)
            reinterpret_cast<ErrorJump*>(cinfo->err)->ended = 1;
    }
}
void on_output(j_common_ptr) {}

struct ScanLimit {
    jpeg_progress_mgr pub;
    ErrorJump* err;
    int lastScan;         // the input scan whose blocks were counted last
    uint64_t blocksRead;  // blocks that the scans so far pass over
};

void on_progress(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (!d->progressive_mode) return;
    ScanLimit* s = reinterpret_cast<ScanLimit*>(cinfo->progress);
    if (d->input_scan_number > kJpegScanLimit) std::longjmp(s->err->jump, 1);
    if (d->input_scan_number == s->lastScan) return;
    s->lastScan = d->input_scan_number;
    uint64_t frame = 0, scan = 0;
    for (int i = 0; i < d->num_components; ++i)
        frame += static_cast<uint64_t>(d->comp_info[i].width_in_blocks) *
                 d->comp_info[i].height_in_blocks;
    for (int i = 0; i < d->comps_in_scan; ++i)
        scan += static_cast<uint64_t>(d->cur_comp_info[i]->width_in_blocks) *
                d->cur_comp_info[i]->height_in_blocks;
    s->blocksRead += scan;
    if (s->blocksRead > static_cast<uint64_t>(kJpegBlockPasses) * frame)
        std::longjmp(s->err->jump, 1);
}

void init_errors(ErrorJump* e, int32_t* status) {
    jpeg_std_error(&e->pub);
    e->pub.error_exit = on_error;
    e->pub.emit_message = on_message;
    e->pub.output_message = on_output;
    e->status = status;
    e->ended = 0;
}

// At least one bit of data per MCU: Huffman coding spends a code of one bit or more on every
// block's DC difference and end of block (a progressive file's first scans code every DC). A few
// hundred bytes claiming a picture of millions of blocks are refused as corrupt before any
// buffer is taken; a real photo, even a cut one, holds tens of bits per block. Arithmetic
// coding can spend less than a bit on a flat block and is not held to it.
bool holds_picture(const jpeg_decompress_struct* c, size_t bytes) {
    if (c->arith_code) return true;
    int hmax = 1, vmax = 1;
    for (int i = 0; i < c->num_components; ++i) {
        if (c->comp_info[i].h_samp_factor > hmax) hmax = c->comp_info[i].h_samp_factor;
        if (c->comp_info[i].v_samp_factor > vmax) vmax = c->comp_info[i].v_samp_factor;
    }
    const uint64_t mw = 8u * static_cast<uint64_t>(hmax), mh = 8u * static_cast<uint64_t>(vmax);
    const uint64_t mcus = ((static_cast<uint64_t>(c->image_width) + mw - 1) / mw) *
                          ((static_cast<uint64_t>(c->image_height) + mh - 1) / mh);
    return mcus <= static_cast<uint64_t>(bytes) * 8;
}

int32_t colorspace_code(J_COLOR_SPACE cs) {
    switch (cs) {
        case JCS_RGB:
            return 0;
        case JCS_YCbCr:
            return 1;
        case JCS_GRAYSCALE:
            return 2;
        case JCS_CMYK:
            return 3;
        case JCS_YCCK:
            return 4;
        default:
            return -1;
    }
}

int32_t choose_denom(int32_t W, int32_t H, int32_t tw, int32_t th) {
    static const int32_t denoms[] = {8, 4, 2};
    for (int32_t d : denoms) {
        const int64_t sw = (static_cast<int64_t>(W) + d - 1) / d;
        const int64_t sh = (static_cast<int64_t>(H) + d - 1) / d;
        if (sw >= tw && sh >= th) return d;
    }
    return 1;
}

}  // namespace

int32_t jpeg_run_decode(JpegDecodeJob* job) {
    jpeg_decompress_struct cinfo;
    ErrorJump err;
    ScanLimit progress;
    std::memset(&cinfo, 0, sizeof cinfo);
    job->status = 0;
    job->pixels = nullptr;
    init_errors(&err, &job->status);
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return job->status ? job->status : LM_ERR_CORRUPT;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kJpegMaxMemory;
    progress.pub.progress_monitor = on_progress;
    progress.err = &err;
    progress.lastScan = 0;
    progress.blocksRead = 0;
    cinfo.progress = &progress.pub;
    jpeg_mem_src(&cinfo, job->data, static_cast<unsigned long>(job->size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return LM_ERR_CORRUPT;
    }
    JpegHeader& hd = job->header;
    hd.width = static_cast<int32_t>(cinfo.image_width);
    hd.height = static_cast<int32_t>(cinfo.image_height);
    hd.colorspace = colorspace_code(cinfo.jpeg_color_space);
    hd.components = cinfo.num_components;
    for (int i = 0; i < 4; ++i) {
        hd.h[i] = i < cinfo.num_components ? cinfo.comp_info[i].h_samp_factor : 0;
        hd.v[i] = i < cinfo.num_components ? cinfo.comp_info[i].v_samp_factor : 0;
    }
    hd.precision = cinfo.data_precision;
    hd.progressive = cinfo.progressive_mode ? 1 : 0;
    if (job->headerOnly) {
        jpeg_destroy_decompress(&cinfo);
        return LM_OK;
    }
    if (hd.colorspace < 0 || hd.width <= 0 || hd.height <= 0) {
        jpeg_destroy_decompress(&cinfo);
        return LM_ERR_CORRUPT;
    }
    const int32_t d =
        job->denom > 0 ? job->denom : choose_denom(hd.width, hd.height, job->targetW, job->targetH);
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned int>(d);
    job->cmyk = (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK);
    cinfo.out_color_space = job->cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_calc_output_dimensions(&cinfo);
    job->outW = static_cast<int32_t>(cinfo.output_width);
    job->outH = static_cast<int32_t>(cinfo.output_height);
    if (!image_size_ok(job->outW, job->outH, 4) || cinfo.output_components != 4) {
        jpeg_destroy_decompress(&cinfo);
        return cinfo.output_components != 4 ? LM_ERR_INTERNAL : LM_ERR_TOO_LARGE;
    }
    if (!holds_picture(&cinfo, job->size)) {
        jpeg_destroy_decompress(&cinfo);
        return LM_ERR_CORRUPT;
    }
    const size_t stride = static_cast<size_t>(job->outW) * 4;
    job->pixels = static_cast<uint8_t*>(alloc_pixels(stride * static_cast<size_t>(job->outH)));
    if (!job->pixels) {
        jpeg_destroy_decompress(&cinfo);
        return LM_ERR_NO_MEMORY;
    }
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        // A single-scan picture whose data ended is decoded no further: the rest would be made
        // of inserted zeros only, at the full cost of decoding them (a multi-scan picture has
        // read all its data before its first row).
        if (err.ended && !jpeg_has_multiple_scans(&cinfo)) break;
        JSAMPROW rows[16];
        const JDIMENSION y = cinfo.output_scanline;
        JDIMENSION n = cinfo.output_height - y;
        if (n > 16) n = 16;
        for (JDIMENSION i = 0; i < n; ++i)
            rows[i] = job->pixels + (y + i) * stride;
        if (jpeg_read_scanlines(&cinfo, rows, n) == 0) break;  // suspended: no more data
    }
    // Rows the library never wrote must not hand stale heap bytes to the caller: they read as
    // the mid grey (opaque) that a decode of the missing data's zeros would have given.
    if (cinfo.output_scanline < cinfo.output_height) {
        const size_t done = static_cast<size_t>(cinfo.output_scanline) * stride;
        const size_t total = stride * static_cast<size_t>(job->outH);
        std::memset(job->pixels + done, 128, total - done);
        if (!job->cmyk)
            for (size_t i = done + 3; i < total; i += 4)
                job->pixels[i] = 255;
    }
    // Abort rather than finish: the picture is complete, and whatever trails it (junk after the
    // last scan) must not turn a good decode into a failure.
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return LM_OK;
}

// [SECTION] Encoder

namespace {

struct GrowingDest {
    jpeg_destination_mgr pub;
    JpegEncodeJob* job;
};

void dest_init(j_compress_ptr cinfo) {
    GrowingDest* d = reinterpret_cast<GrowingDest*>(cinfo->dest);
    d->pub.next_output_byte = d->job->out;
    d->pub.free_in_buffer = d->job->outCap;
}

// The buffer doubles whenever it fills: however many APP2 segments a profile needs and however
// poorly a picture compresses, the output is never overrun.
boolean dest_grow(j_compress_ptr cinfo) {
    GrowingDest* d = reinterpret_cast<GrowingDest*>(cinfo->dest);
    JpegEncodeJob* job = d->job;
    const size_t used = job->outCap;  // called only when the buffer is full
    if (job->outCap > (SIZE_MAX / 2)) {
        job->status = LM_ERR_NO_MEMORY;
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    }
    const size_t cap = job->outCap * 2;
    void* p = std::realloc(job->out, cap);
    if (!p) {
        job->status = LM_ERR_NO_MEMORY;
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    }
    job->out = static_cast<uint8_t*>(p);
    job->outCap = cap;
    d->pub.next_output_byte = job->out + used;
    d->pub.free_in_buffer = cap - used;
    return TRUE;
}

void dest_term(j_compress_ptr cinfo) {
    GrowingDest* d = reinterpret_cast<GrowingDest*>(cinfo->dest);
    d->job->outSize = d->job->outCap - d->pub.free_in_buffer;
}

}  // namespace

int32_t jpeg_run_encode(JpegEncodeJob* job) {
    jpeg_compress_struct cinfo;
    ErrorJump err;
    GrowingDest dest;
    std::memset(&cinfo, 0, sizeof cinfo);
    job->status = 0;
    job->outSize = 0;
    init_errors(&err, &job->status);
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return job->status ? job->status : LM_ERR_ENCODE;
    }
    jpeg_create_compress(&cinfo);
    cinfo.mem->max_memory_to_use = kJpegMaxMemory;
    if (!job->out) {
        job->out = static_cast<uint8_t*>(std::malloc(job->outCap));
        if (!job->out) {
            jpeg_destroy_compress(&cinfo);
            return LM_ERR_NO_MEMORY;
        }
    }
    dest.pub.init_destination = dest_init;
    dest.pub.empty_output_buffer = dest_grow;
    dest.pub.term_destination = dest_term;
    dest.job = job;
    cinfo.dest = &dest.pub;
    cinfo.image_width = static_cast<JDIMENSION>(job->w);
    cinfo.image_height = static_cast<JDIMENSION>(job->h);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&cinfo);
    if (job->subsampling == 3) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    jpeg_set_quality(&cinfo, job->quality, TRUE);
    cinfo.optimize_coding = TRUE;
    if (job->subsampling != 3) {
        static const int hs[] = {1, 2, 2, 1, 1, 4};
        static const int vs[] = {1, 1, 2, 1, 2, 1};
        cinfo.comp_info[0].h_samp_factor = hs[job->subsampling];
        cinfo.comp_info[0].v_samp_factor = vs[job->subsampling];
        for (int c = 1; c < cinfo.num_components; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    // Right after SOI and the JFIF APP0: EXIF first, then the profile's APP2 chunks.
    if (job->exifLen > 0) {
        static const uint8_t tag[6] = {'E', 'x', 'i', 'f', 0, 0};
        jpeg_write_m_header(&cinfo, JPEG_APP0 + 1, static_cast<unsigned int>(job->exifLen + 6));
        for (uint8_t b : tag)
            jpeg_write_m_byte(&cinfo, b);
        for (size_t i = 0; i < job->exifLen; ++i)
            jpeg_write_m_byte(&cinfo, job->exif[i]);
    }
    if (job->iccLen > 0)
        jpeg_write_icc_profile(&cinfo, job->icc, static_cast<unsigned int>(job->iccLen));
    const size_t stride = static_cast<size_t>(job->w) * 4;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[16];
        const JDIMENSION y = cinfo.next_scanline;
        JDIMENSION n = cinfo.image_height - y;
        if (n > 16) n = 16;
        for (JDIMENSION i = 0; i < n; ++i)
            rows[i] = const_cast<JSAMPROW>(job->rgba + (y + i) * stride);
        jpeg_write_scanlines(&cinfo, rows, n);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return LM_OK;
}

// [SECTION] Transform

int32_t jpeg_run_transform(JpegTransformJob* job) {
    job->out = nullptr;
    job->outSize = 0;
    job->fatal = 0;
    job->perfectError = 0;
    tjhandle h = tjInitTransform();
    if (!h) return LM_ERR_NO_MEMORY;
    tjtransform xf;
    std::memset(&xf, 0, sizeof xf);
    xf.op = job->tjOp;
    xf.options = job->options;
    xf.r.x = job->cropX;
    xf.r.y = job->cropY;
    xf.r.w = job->cropW;
    xf.r.h = job->cropH;
    unsigned char* dst = nullptr;
    unsigned long dstSize = 0;
    const int r =
        tjTransform(h, job->data, static_cast<unsigned long>(job->size), 1, &dst, &dstSize, &xf, 0);
    if (r != 0 && tjGetErrorCode(h) == TJERR_FATAL) {
        job->fatal = 1;
        const char* text = tjGetErrorStr2(h);
        job->perfectError = text && std::strstr(text, "perfect") ? 1 : 0;
    }
    tjDestroy(h);
    // TurboJPEG allocates with malloc (tjAlloc), so the caller frees it like any of its own.
    job->out = dst;
    job->outSize = dstSize;
    return LM_OK;
}

}  // namespace lm

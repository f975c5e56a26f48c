// JPEG for the imaging layer, on the libjpeg API (libjpeg-turbo).
//
// Reads: baseline and progressive, YCbCr/RGB as 24bppBGR, grey as 8bppGray, CMYK and YCCK as
// 32bppCMYK (Adobe's inverted CMYK turned back to ink amounts), the ICC profile (APP2) and the
// EXIF orientation (APP1). The file is read through the caller's descriptor in 64 KiB pieces;
// the frame keeps one decompressor and streams forward across CopyPixels calls, so copying a
// picture band by band decodes it once. A request for rows above the current one restarts the
// decode. The source transform decodes at 1/2, 1/4 and 1/8 size (libjpeg's DCT scaling).
// Limits: libjpeg's own 65500-pixel sides, 1 << 30 pixels, 1 GiB of decoder memory, 500
// progressive scans that pass over the frame's blocks at most 32 times in all, at least one bit of
// file per MCU (JpegHoldsPicture). Data that ends early ends a single-scan decode where it ends;
// the rows after it are mid grey. Writes: 24bppBGR or 8bppGray at a quality of 1 to 100 (the
// option's 0..1, default 0.9) with 4:2:0 chroma, an EXIF block holding the orientation, and the ICC
// profile.
//
// libjpeg reports errors through error_exit, which long-jumps back into one of the small
// C-style functions below; the decompressor and every buffer live in a plain struct.
// Index
//   [SECTION] C-style libjpeg calls
//   [SECTION] Frame and source transform
//   [SECTION] Entry points
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jerror.h>
#include <jpeglib.h>

#include "imaging/Internal.h"

namespace lumora::imaging {

namespace {

// [SECTION] C-style libjpeg calls --------------------------------------------------------------

constexpr size_t kReadChunk = 64 * 1024;

struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

struct JpegSource {
    jpeg_source_mgr pub;
    int fd;
    uint64_t offset;
    JOCTET* buffer;
    int readError;
    int ended;  // the file ended before the picture did
};

struct JpegProgress {
    jpeg_progress_mgr pub;
    int lastScan;         // the input scan whose blocks were counted last
    uint64_t blocksRead;  // blocks that the scans so far pass over
};

struct JpegState {
    jpeg_decompress_struct cinfo;
    JpegError err;
    JpegSource src;
    JpegProgress progress;
    int created;
    int started;  // a decompression is running
    int denom;    // its scale: 1, 2, 4 or 8
    int adobe;    // Adobe CMYK: samples are stored inverted
    J_COLOR_SPACE outSpace;
    JSAMPLE* scratch;  // one output row, for skipped rows and partial widths
};

// Progressive scans a decode accepts, as the codec library does: each scan passes over the
// whole picture again, so thousands of tiny scans cost seconds; no real file has 500.
constexpr int kScanLimit = 500;

void JpegErrorExit(j_common_ptr c) {
    // The one error that is not about the file: told as memory, not as damage.
    if (c->err->msg_code == JERR_OUT_OF_MEMORY) NoteLibraryOutOfMemory();
    longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
}
void JpegOutput(j_common_ptr) {}

// Scans may pass over at most this many times the frame's blocks in all. Every scan passes over
// every block of its components, so the count bounds the work of a progressive decode: 500 scans
// of a large picture still cost seconds. Real encoders pass over a frame about 6 times
// (libjpeg's default script) to 10-20 times (scripts optimised scan by scan); 32 leaves room.
constexpr uint64_t kBlockPasses = 32;

void OnProgress(j_common_ptr c) {
    auto* d = reinterpret_cast<j_decompress_ptr>(c);
    if (!d->progressive_mode) return;
    if (d->input_scan_number > kScanLimit)
        ERREXIT1(c, JERR_NOT_COMPILED, kScanLimit);  // any code: the jump is what counts
    auto* p = reinterpret_cast<JpegProgress*>(c->progress);
    if (d->input_scan_number == p->lastScan) return;
    p->lastScan = d->input_scan_number;
    uint64_t frame = 0, scan = 0;
    for (int i = 0; i < d->num_components; ++i)
        frame += uint64_t(d->comp_info[i].width_in_blocks) * d->comp_info[i].height_in_blocks;
    for (int i = 0; i < d->comps_in_scan; ++i)
        scan +=
            uint64_t(d->cur_comp_info[i]->width_in_blocks) * d->cur_comp_info[i]->height_in_blocks;
    p->blocksRead += scan;
    if (p->blocksRead > kBlockPasses * frame) ERREXIT1(c, JERR_NOT_COMPILED, kScanLimit);
}

void SrcInit(j_decompress_ptr) {}
boolean SrcFill(j_decompress_ptr c) {
    auto* s = reinterpret_cast<JpegSource*>(c->src);
    ssize_t n;
    do {
        n = ::pread(s->fd, s->buffer, kReadChunk, static_cast<off_t>(s->offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        s->readError = errno;
        ERREXIT(c, JERR_FILE_READ);
    }
    if (n == 0) {
        // The file ends early: hand libjpeg an end marker, as its own readers do, so that a cut
        // file decodes as far as it goes instead of failing outright.
        WARNMS(c, JWRN_JPEG_EOF);
        s->ended = 1;
        s->buffer[0] = 0xFF;
        s->buffer[1] = JPEG_EOI;
        n = 2;
    } else {
        s->offset += static_cast<uint64_t>(n);
    }
    s->pub.next_input_byte = s->buffer;
    s->pub.bytes_in_buffer = static_cast<size_t>(n);
    return TRUE;
}
void SrcSkip(j_decompress_ptr c, long count) {
    auto* s = reinterpret_cast<JpegSource*>(c->src);
    if (count <= 0) return;
    size_t n = static_cast<size_t>(count);
    if (n <= s->pub.bytes_in_buffer) {
        s->pub.next_input_byte += n;
        s->pub.bytes_in_buffer -= n;
    } else {
        s->offset += n - s->pub.bytes_in_buffer;
        s->pub.bytes_in_buffer = 0;
    }
}
void SrcTerm(j_decompress_ptr) {}

void Rewind(JpegState* st) {
    st->src.ended = 0;
    st->progress.lastScan = 0;
    st->progress.blocksRead = 0;
    st->src.offset = 0;
    st->src.pub.bytes_in_buffer = 0;
    st->src.pub.next_input_byte = nullptr;
}

// Creates the decompressor and reads the header with its APP1/APP2 markers. 0 on success.
int JpegOpen(JpegState* st, int fd) {
    st->cinfo.err = jpeg_std_error(&st->err.pub);
    st->err.pub.error_exit = JpegErrorExit;
    st->err.pub.output_message = JpegOutput;
    st->src.fd = fd;
    st->src.buffer = static_cast<JOCTET*>(std::malloc(kReadChunk));
    if (!st->src.buffer) return 1;
    if (setjmp(st->err.jump)) return 1;
    jpeg_create_decompress(&st->cinfo);
    st->created = 1;
    st->cinfo.mem->max_memory_to_use = 1L << 30;
    st->src.pub.init_source = SrcInit;
    st->src.pub.fill_input_buffer = SrcFill;
    st->src.pub.skip_input_data = SrcSkip;
    st->src.pub.resync_to_restart = jpeg_resync_to_restart;
    st->src.pub.term_source = SrcTerm;
    st->cinfo.src = &st->src.pub;
    st->progress.pub.progress_monitor = OnProgress;
    st->cinfo.progress = &st->progress.pub;
    Rewind(st);
    jpeg_save_markers(&st->cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&st->cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&st->cinfo, TRUE);
    st->adobe = st->cinfo.saw_Adobe_marker;
    return 0;
}

// The ICC profile (malloc'd, caller frees) and the first EXIF block (malloc'd) of the header.
void JpegMarkers(JpegState* st, uint8_t** icc, unsigned* iccSize, uint8_t** exif,
                 unsigned* exifSize) {
    if (setjmp(st->err.jump) == 0) {
        JOCTET* data = nullptr;
        unsigned len = 0;
        if (jpeg_read_icc_profile(&st->cinfo, &data, &len) && data) {
            *icc = data;
            *iccSize = len;
        }
    }
    for (jpeg_saved_marker_ptr m = st->cinfo.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 ||
            std::memcmp(m->data, "Exif\0\0", 6) != 0)
            continue;
        *exif = static_cast<uint8_t*>(std::malloc(m->data_length - 6));
        if (*exif) {
            std::memcpy(*exif, m->data + 6, m->data_length - 6);
            *exifSize = m->data_length - 6;
        }
        break;
    }
}

// (Re)starts decompression at 1/denom from the start of the file. 0 on success.
int JpegStart(JpegState* st, int denom, J_COLOR_SPACE space) {
    if (setjmp(st->err.jump)) {
        jpeg_abort_decompress(&st->cinfo);
        st->started = 0;
        return 1;
    }
    jpeg_abort_decompress(&st->cinfo);
    st->started = 0;
    Rewind(st);
    jpeg_read_header(&st->cinfo, TRUE);
    st->cinfo.scale_num = 1;
    st->cinfo.scale_denom = static_cast<unsigned>(denom);
    st->cinfo.out_color_space = space;
    st->cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&st->cinfo);
    size_t row = size_t(st->cinfo.output_width) * st->cinfo.output_components;
    std::free(st->scratch);
    st->scratch = static_cast<JSAMPLE*>(std::malloc(row));
    if (!st->scratch) ERREXIT(&st->cinfo, JERR_OUT_OF_MEMORY);
    st->started = 1;
    st->denom = denom;
    st->outSpace = space;
    return 0;
}

// Reads `count` rows from the current one on. Rows go to dst (stride apart) when dst is not
// null, bytes [skipBytes, skipBytes + keepBytes) of each; null dst discards them. 0 on success.
int JpegRows(JpegState* st, uint32_t count, uint8_t* dst, size_t stride, size_t skipBytes,
             size_t keepBytes, int whole) {
    if (setjmp(st->err.jump)) {
        jpeg_abort_decompress(&st->cinfo);
        st->started = 0;
        return 1;
    }
    const size_t rowBytes = size_t(st->cinfo.output_width) * st->cinfo.output_components;
    for (uint32_t i = 0; i < count; ++i) {
        JSAMPROW row = (dst && whole) ? dst + stride * i : st->scratch;
        // A single-scan picture whose data ended is not decoded further: what follows would be
        // made of nothing but inserted zeros, at the full cost of decoding them. It reads as
        // the mid grey those zeros give. (A multi-scan picture has read all its data before
        // its first row.)
        if (st->src.ended && !jpeg_has_multiple_scans(&st->cinfo)) {
            if (dst) std::memset(whole ? row : dst + stride * i, 128, whole ? rowBytes : keepBytes);
            continue;
        }
        if (jpeg_read_scanlines(&st->cinfo, &row, 1) != 1) ERREXIT(&st->cinfo, JERR_INPUT_EMPTY);
        if (st->adobe && st->outSpace == JCS_CMYK) {
            size_t n = size_t(st->cinfo.output_width) * 4;
            for (size_t k = 0; k < n; ++k)
                row[k] = static_cast<JSAMPLE>(255 - row[k]);
        }
        if (dst && !whole) std::memcpy(dst + stride * i, st->scratch + skipBytes, keepBytes);
    }
    return 0;
}

void JpegClose(JpegState* st) {
    if (st->created) jpeg_destroy_decompress(&st->cinfo);
    if (st->src.fd >= 0) ::close(st->src.fd);
    std::free(st->scratch);
    std::free(st->src.buffer);
    std::free(st);
}

struct JpegWriteArgs {
    uint32_t width, height;
    int components;
    J_COLOR_SPACE space;
    int quality;
    const uint8_t* pixels;
    size_t stride;
    const uint8_t* icc;
    unsigned iccSize;
    const uint8_t* exif;  // APP1 payload including "Exif\0\0"
    unsigned exifSize;
    unsigned char* out;  // malloc'd by libjpeg, freed by the caller
    unsigned long outSize;
};

int JpegCompress(JpegWriteArgs* a) {
    jpeg_compress_struct c;
    JpegError err;
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    err.pub.output_message = JpegOutput;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        return 1;
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &a->out, &a->outSize);
    c.image_width = a->width;
    c.image_height = a->height;
    c.input_components = a->components;
    c.in_color_space = a->space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, a->quality, TRUE);
    c.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&c, TRUE);
    if (a->exif) jpeg_write_marker(&c, JPEG_APP0 + 1, a->exif, a->exifSize);
    if (a->icc) jpeg_write_icc_profile(&c, a->icc, a->iccSize);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(a->pixels + a->stride * c.next_scanline);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return 0;
}

// Whether a file of `bytes` bytes can hold the picture its header claims. Huffman coding spends
// at least one bit on every block (a DC difference and an end of block are codes of at least one
// bit each; a progressive file's first scans code every DC), so a frame needs at least one bit
// per MCU. A few hundred bytes claiming 6184 x 27392 fall far below that and are refused before
// the decoder sets up its (full-size, for progressive frames) coefficient buffers; a real photo,
// even one cut short, holds tens of bits per block. Arithmetic coding can spend less than a bit
// per block on flat areas, so it is not held to this bound.
bool JpegHoldsPicture(const jpeg_decompress_struct* c, uint64_t bytes) {
    if (c->arith_code) return true;
    int hmax = 1, vmax = 1;
    for (int i = 0; i < c->num_components; ++i) {
        hmax = std::max(hmax, c->comp_info[i].h_samp_factor);
        vmax = std::max(vmax, c->comp_info[i].v_samp_factor);
    }
    const uint64_t mcuW = 8u * uint64_t(hmax), mcuH = 8u * uint64_t(vmax);
    const uint64_t mcus = ((uint64_t(c->image_width) + mcuW - 1) / mcuW) *
                          ((uint64_t(c->image_height) + mcuH - 1) / mcuH);
    return mcus <= bytes * 8;
}

// The blocks of component c of the frame, as the decoder lays them out.
uint64_t ComponentBlocks(const jpeg_decompress_struct* c, int i, int hmax, int vmax) {
    const uint64_t w = (uint64_t(c->image_width) * c->comp_info[i].h_samp_factor + hmax - 1) / hmax;
    const uint64_t h =
        (uint64_t(c->image_height) * c->comp_info[i].v_samp_factor + vmax - 1) / vmax;
    return ((w + 7) / 8) * ((h + 7) / 8);
}

// Whether the scans of a progressive file stay within kScanLimit and kBlockPasses, counted from
// the scan headers before the decoder sets up anything: it allocates (and clears) coefficient
// buffers for the whole frame at its start, which alone costs a hostile file tens of
// milliseconds per attempt before the limits in OnProgress can act. The file is read once in
// 64 KiB pieces; markers are found between segments by their lengths and inside entropy-coded
// data as FF followed by a code other than 00 (a stuffed FF) or a restart.
bool ScansWithinBounds(int fd, const jpeg_decompress_struct* c) {
    int hmax = 1, vmax = 1;
    for (int i = 0; i < c->num_components; ++i) {
        hmax = std::max(hmax, c->comp_info[i].h_samp_factor);
        vmax = std::max(vmax, c->comp_info[i].v_samp_factor);
    }
    uint64_t frame = 0;
    for (int i = 0; i < c->num_components; ++i)
        frame += ComponentBlocks(c, i, hmax, vmax);
    std::vector<uint8_t> buf(kReadChunk);
    uint64_t base = 0;  // file offset of buf[0]
    size_t have = 0;
    auto byteAt = [&](uint64_t offset, int& out) {
        if (offset < base || offset >= base + have) {
            ssize_t n;
            do {
                n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset));
            } while (n < 0 && errno == EINTR);
            if (n <= 0) return false;
            base = offset;
            have = static_cast<size_t>(n);
        }
        out = buf[size_t(offset - base)];
        return true;
    };
    uint64_t pos = 2, scans = 0, read = 0;
    int b = 0, m = 0;
    for (;;) {
        if (!byteAt(pos, b)) return true;  // the file ends: what was counted is all there is
        if (b != 0xFF) {  // entropy-coded data: on to the next FF in the piece read
            const uint8_t* from = buf.data() + (pos - base);
            const void* ff = std::memchr(from, 0xFF, have - size_t(pos - base));
            pos = ff ? base + size_t(static_cast<const uint8_t*>(ff) - buf.data()) : base + have;
            continue;
        }
        if (!byteAt(pos + 1, m)) return true;
        if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
            pos += m == 0xFF ? 1 : 2;
            continue;
        }
        if (m == 0xD9) return true;
        int hi = 0, lo = 0;
        if (!byteAt(pos + 2, hi) || !byteAt(pos + 3, lo)) return true;
        const uint64_t length = uint64_t(hi) << 8 | uint64_t(lo);
        if (m == 0xDA) {
            if (++scans > uint64_t(kScanLimit)) return false;
            int ns = 0;
            if (!byteAt(pos + 4, ns)) return true;
            uint64_t blocks = 0;
            for (int k = 0; k < ns && k < 4; ++k) {
                int id = 0;
                if (!byteAt(pos + 5 + 2 * uint64_t(k), id)) return true;
                for (int i = 0; i < c->num_components; ++i)
                    if (c->comp_info[i].component_id == id)
                        blocks += ComponentBlocks(c, i, hmax, vmax);
            }
            read += blocks;
            if (read > kBlockPasses * frame) return false;
        }
        pos += 2 + std::max<uint64_t>(length, 2);
    }
}

// [SECTION] Frame and source transform ---------------------------------------------------------

uint32_t Scaled(uint32_t side, int denom) {
    return (side + denom - 1) / denom;
}

class JpegFrame final : public Object<IWICBitmapFrameDecode> {
public:
    JpegFrame(JpegState* st, FrameFacts facts) : st_(st), facts_(std::move(facts)) {}
    ~JpegFrame() override { JpegClose(st_); }

    HRESULT GetSize(uint32_t* w, uint32_t* h) override {
        if (!w || !h) return E_INVALIDARG;
        *w = facts_.width;
        *h = facts_.height;
        return S_OK;
    }
    HRESULT GetPixelFormat(GUID* format) override {
        if (!format) return E_INVALIDARG;
        *format = *Describe(facts_.layout).id;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT CopyPixels(const WICRect* rect, uint32_t stride, uint32_t size, uint8_t* buf) override {
        return Read(1, rect, stride, size, buf);
    }
    HRESULT GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
        return MakeQueryReader(facts_, reader);
    }
    HRESULT GetColorContexts(uint32_t count, IWICColorContext** contexts,
                             uint32_t* actual) override {
        return FrameColorContexts(facts_.icc, count, contexts, actual);
    }

    // Copies a rectangle of the picture decoded at 1/denom.
    HRESULT Read(int denom, const WICRect* rect, uint32_t stride, uint32_t size, uint8_t* buf) {
        uint32_t bpp = BytesPerPixel(Describe(facts_.layout));
        uint32_t w = Scaled(facts_.width, denom), h = Scaled(facts_.height, denom);
        WICRect r;
        HRESULT hr = CheckCopy(rect, w, h, bpp, stride, size, buf, r);
        if (Failed(hr) || r.Width == 0 || r.Height == 0) return hr;
        std::lock_guard<std::mutex> lock(mutex_);
        J_COLOR_SPACE space = facts_.layout == Layout::Gray8    ? JCS_GRAYSCALE
                              : facts_.layout == Layout::CMYK32 ? JCS_CMYK
                                                                : JCS_EXT_BGR;
        if (!st_->started || st_->denom != denom || st_->cinfo.output_scanline > uint32_t(r.Y)) {
            if (JpegStart(st_, denom, space) != 0) return Failure();
            if (st_->cinfo.output_width != w || st_->cinfo.output_height != h)
                return WINCODEC_ERR_INTERNALERROR;
        }
        uint32_t skip = uint32_t(r.Y) - st_->cinfo.output_scanline;
        if (skip > 0 && JpegRows(st_, skip, nullptr, 0, 0, 0, 0) != 0) return Failure();
        bool whole = r.X == 0 && uint32_t(r.Width) == w;
        if (JpegRows(st_, uint32_t(r.Height), buf, stride, size_t(r.X) * bpp, size_t(r.Width) * bpp,
                     whole) != 0)
            return Failure();
        return S_OK;
    }
    const FrameFacts& Facts() const { return facts_; }

protected:
    IUnknown* Find(REFGUID iid) override;

private:
    HRESULT Failure() const {
        if (st_->src.readError) return HrFromErrno(st_->src.readError);
        return WINCODEC_ERR_BADSTREAMDATA;
    }
    JpegState* st_;
    FrameFacts facts_;
    std::mutex mutex_;
};

class JpegTransform final : public Object<IWICBitmapSourceTransform> {
public:
    explicit JpegTransform(JpegFrame* frame) : frame_(Ref<JpegFrame>::Share(frame)) {}
    HRESULT CopyPixels(const WICRect* rect, uint32_t w, uint32_t h, GUID* format,
                       WICBitmapTransformOptions transform, uint32_t stride, uint32_t size,
                       uint8_t* buf) override {
        if (transform != WICBitmapTransformRotate0) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
        int denom = DenomFor(w, h);
        if (denom == 0) return E_INVALIDARG;
        if (format) *format = *Describe(frame_->Facts().layout).id;
        return frame_->Read(denom, rect, stride, size, buf);
    }
    // The smallest size libjpeg can produce that still covers the request on both sides.
    HRESULT GetClosestSize(uint32_t* w, uint32_t* h) override {
        if (!w || !h) return E_INVALIDARG;
        const FrameFacts& f = frame_->Facts();
        for (int d : {8, 4, 2, 1}) {
            if (Scaled(f.width, d) >= *w && Scaled(f.height, d) >= *h) {
                *w = Scaled(f.width, d);
                *h = Scaled(f.height, d);
                return S_OK;
            }
        }
        *w = f.width;
        *h = f.height;
        return S_OK;
    }
    HRESULT GetClosestPixelFormat(GUID* format) override {
        if (!format) return E_INVALIDARG;
        *format = *Describe(frame_->Facts().layout).id;
        return S_OK;
    }
    HRESULT DoesSupportTransform(WICBitmapTransformOptions t, bool* supported) override {
        if (!supported) return E_INVALIDARG;
        *supported = t == WICBitmapTransformRotate0;
        return S_OK;
    }

private:
    int DenomFor(uint32_t w, uint32_t h) const {
        const FrameFacts& f = frame_->Facts();
        for (int d : {1, 2, 4, 8})
            if (Scaled(f.width, d) == w && Scaled(f.height, d) == h) return d;
        return 0;
    }
    Ref<JpegFrame> frame_;
};

IUnknown* JpegFrame::Find(REFGUID iid) {
    if (iid == ids::IID_IWICBitmapSourceTransform) return New<JpegTransform>(this);
    if (iid == ids::IID_IWICBitmapSource) {
        AddRef();
        return this;
    }
    return Object::Find(iid);
}

}  // namespace

// [SECTION] Entry points -----------------------------------------------------------------------

HRESULT CreateJpegDecoder(int fd, IWICBitmapDecoder** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // The frame keeps its own descriptor, so it outlives the caller's handle.
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return HrFromErrno(errno);
    auto* st = static_cast<JpegState*>(std::calloc(1, sizeof(JpegState)));
    if (!st) {
        ::close(own);
        return E_OUTOFMEMORY;
    }
    st->src.fd = own;  // closed by JpegClose from here on
    if (JpegOpen(st, own) != 0) {
        int readError = st->src.readError;
        JpegClose(st);
        return readError ? HrFromErrno(readError) : WINCODEC_ERR_BADHEADER;
    }
    FrameFacts f;
    f.width = st->cinfo.image_width;
    f.height = st->cinfo.image_height;
    f.container = ids::GUID_ContainerFormatJpeg;
    switch (st->cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
            f.layout = Layout::Gray8;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            f.layout = Layout::CMYK32;
            break;
        default:
            f.layout = Layout::BGR24;
            break;
    }
    uint8_t *icc = nullptr, *exif = nullptr;
    unsigned iccSize = 0, exifSize = 0;
    JpegMarkers(st, &icc, &iccSize, &exif, &exifSize);
    if (icc && iccSize <= kMaxProfileBytes) f.icc.assign(icc, icc + iccSize);
    if (exif) {
        int o = 0;
        uint16_t type = 3;
        if (ExifOrientation(exif, exifSize, o, type)) {
            f.orientation = o;
            f.orientationType = type;
        }
    }
    std::free(icc);
    std::free(exif);
    if (!SizeAllowed(f.width, f.height)) {
        JpegClose(st);
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    }
    struct stat info;
    if (::fstat(own, &info) != 0 || !JpegHoldsPicture(&st->cinfo, uint64_t(info.st_size)) ||
        (st->cinfo.progressive_mode && !ScansWithinBounds(own, &st->cinfo))) {
        JpegClose(st);
        return WINCODEC_ERR_BADIMAGE;
    }
    // From here the frame owns the state; the descriptor closes with it.
    auto* frame = New<JpegFrame>(st, std::move(f));
    if (!frame) {
        JpegClose(st);
        return E_OUTOFMEMORY;
    }
    std::vector<Ref<IWICBitmapFrameDecode>> frames;
    frames.emplace_back(frame);
    return MakeDecoder(ids::GUID_ContainerFormatJpeg, std::move(frames), out);
}

HRESULT EncodeJpeg(const EncodeJob& job, std::vector<uint8_t>& out) {
    JpegWriteArgs a{};
    a.width = job.width;
    a.height = job.height;
    if (job.layout == Layout::BGR24) {
        a.components = 3;
        a.space = JCS_EXT_BGR;
    } else if (job.layout == Layout::Gray8) {
        a.components = 1;
        a.space = JCS_GRAYSCALE;
    } else {
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    float q = job.quality < 0 ? 0.9f : job.quality;
    a.quality = std::clamp(static_cast<int>(q * 100.f + 0.5f), 1, 100);
    a.pixels = job.pixels;
    a.stride = job.stride;
    if (!job.icc.empty()) {
        a.icc = job.icc.data();
        a.iccSize = static_cast<unsigned>(job.icc.size());
    }
    std::vector<uint8_t> exif;
    if (job.orientation > 0) {
        exif = {'E', 'x', 'i', 'f', 0, 0};
        auto block = ExifBlock(job.orientation);
        exif.insert(exif.end(), block.begin(), block.end());
        a.exif = exif.data();
        a.exifSize = static_cast<unsigned>(exif.size());
    }
    int rc = JpegCompress(&a);
    if (rc == 0) {
        try {
            out.assign(a.out, a.out + a.outSize);
        } catch (const std::bad_alloc&) {
            rc = 2;
        }
    }
    std::free(a.out);
    if (rc == 2) return E_OUTOFMEMORY;
    return rc == 0 ? S_OK : E_FAIL;
}

}  // namespace lumora::imaging

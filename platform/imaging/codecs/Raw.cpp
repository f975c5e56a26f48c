// Camera raw files for the imaging layer, on LibRaw (its thread-safe build): DNG and the camera
// makers' formats LibRaw reads (CR2, CR3, NEF, ARW, ORF, RW2, RAF, PEF and more). Built into
// the module lumora_codec_raw.so.
//
// Two ways to the picture:
//   - reduced: the embedded preview JPEG, decoded by libjpeg at 1/1, 1/2, 1/4 or 1/8 (the
//     smallest that still covers the request), when its shape matches the picture's within 2 %
//     and it is a baseline JPEG. A 1920 x 1080 box from a 24-megapixel raw file never
//     demosaics.
//   - whole: LibRaw's processing with the camera's white balance, sRGB output and 8 bits,
//     unrotated (AHD demosaicing, LibRaw's default). Samples coded in a kind this LibRaw cannot
//     unpack (deflate DNGs) have no decoder here, which is not a damaged file.
// Both come in the sensor's stored orientation; the raw file's flip is handed to the caller as
// an EXIF orientation. The facts LibRaw parsed (make, model, exposure, aperture, ISO, focal
// length, lens, date) are handed out as a small EXIF block for the info panel.
// Limits: the layer's sides and pixels for the picture and the preview; raw samples at most 16
// per byte of file (no raw coding spends less than half a bit on a sample) and a preview at
// most 256 pixels per byte (one bit per 16 x 16 block), both checked before LibRaw or libjpeg
// allocate; LibRaw's own allocations capped at 1 GiB.
//
// libjpeg reports errors by long jumps: they land in the small C-style PreviewDecode, with no
// C++ object alive across them.
//
// Index
//   [SECTION] Errors and limits
//   [SECTION] Preview JPEG
//   [SECTION] EXIF block
//   [SECTION] Files
#include <libraw/libraw.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include <jerror.h>
#include <jpeglib.h>

#include "imaging/codecs/ModuleSupport.h"

namespace lumora::imaging {

namespace {

// [SECTION] Errors and limits ------------------------------------------------------------------

constexpr uint64_t kSamplesPerByte = 16;
constexpr uint64_t kPreviewPixelsPerByte = 256;

int32_t FromLibRaw(int rc, int32_t damaged) {
    switch (rc) {
        case LIBRAW_SUCCESS:
            return S_OK;
        case LIBRAW_FILE_UNSUPPORTED:
        case LIBRAW_NOT_IMPLEMENTED:
            return WINCODEC_ERR_COMPONENTNOTFOUND;
        case LIBRAW_TOO_BIG:
            return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
        case LIBRAW_UNSUFFICIENT_MEMORY:
            return E_OUTOFMEMORY;
        default:
            return damaged;
    }
}

void Quiet(void*, const char*, const int) {}

// Whether the file's samples are coded in a kind this LibRaw cannot unpack: Debian's LibRaw is
// built without zlib (deflate-compressed DNGs, which every floating-point HDR DNG is) and
// without the DNG and GoPro SDKs (their placeholders). LibRaw opens such files and only fails
// when it unpacks them, with the same code as for damaged data.
bool NoDecoderForSamples(LibRaw& r) {
    libraw_decoder_info_t info{};
    if (r.get_decoder_info(&info) != LIBRAW_SUCCESS || !info.decoder_name) return false;
    const std::string name = info.decoder_name;
    return name == "deflate_dng_load_raw()" || name.find("placeholder") != std::string::npos;
}

// Where a file's bytes come from: a buffer, or the file itself through a descriptor of the
// module's own (read by LibRaw's stream as it needs them, by its /proc/self/fd name, which
// stays the same file even when it is renamed meanwhile).
struct Source {
    const uint8_t* data = nullptr;
    size_t size = 0;
    int fd = -1;
    std::string path;
};

// A LibRaw object over the file, its headers read and its sizes checked.
int32_t OpenRaw(const Source& src, std::unique_ptr<LibRaw>& out) {
    std::unique_ptr<LibRaw> r(new (std::nothrow) LibRaw(LIBRAW_OPTIONS_NONE));
    if (!r) return E_OUTOFMEMORY;
    r->set_dataerror_handler(Quiet, nullptr);
    r->imgdata.params.max_raw_memory_mb = 1024;
    const size_t size = src.size;
    const int rc = src.fd >= 0 ? r->open_file(src.path.c_str())
                               : r->open_buffer(const_cast<uint8_t*>(src.data), size);
    if (rc != LIBRAW_SUCCESS) return FromLibRaw(rc, WINCODEC_ERR_BADHEADER);
    const libraw_image_sizes_t& s = r->imgdata.sizes;
    if (!SizeAllowed(s.raw_width, s.raw_height) || !SizeAllowed(s.width, s.height))
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    if (uint64_t(s.raw_width) * s.raw_height > uint64_t(size) * kSamplesPerByte)
        return WINCODEC_ERR_BADIMAGE;
    out = std::move(r);
    return S_OK;
}

// The EXIF orientation of LibRaw's flip (transpose 4, flip rows 2, flip columns 1).
int32_t OrientationOfFlip(int flip) {
    switch (flip & 7) {
        case 1:
            return 2;
        case 2:
            return 4;
        case 3:
            return 3;
        case 4:
            return 5;
        case 5:
            return 8;
        case 6:
            return 6;
        case 7:
            return 7;
        default:
            return 1;
    }
}

// [SECTION] Preview JPEG -----------------------------------------------------------------------

struct JpegJump {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void JumpOut(j_common_ptr c) {
    longjmp(reinterpret_cast<JpegJump*>(c->err)->jump, 1);
}
void NoOutput(j_common_ptr) {}

struct PreviewJob {
    const uint8_t* data;
    unsigned long size;
    int denom;       // 0: read the header only
    uint32_t width;  // out: the header's size, or the scaled output's
    uint32_t height;
    int baseline;  // out
    uint8_t* rgb;  // malloc'd by PreviewDecode (width x height x 3), freed by the caller
};

// 0 on success. With denom 0 only the header is read.
int PreviewDecode(PreviewJob* job) {
    jpeg_decompress_struct c;
    JpegJump err;
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JumpOut;
    err.pub.output_message = NoOutput;
    job->rgb = nullptr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&c);
        std::free(job->rgb);
        job->rgb = nullptr;
        return 1;
    }
    jpeg_create_decompress(&c);
    c.mem->max_memory_to_use = 256L << 20;
    jpeg_mem_src(&c, job->data, job->size);
    jpeg_read_header(&c, TRUE);
    job->baseline = !c.progressive_mode && !c.arith_code;
    if (job->denom == 0) {
        job->width = c.image_width;
        job->height = c.image_height;
        jpeg_destroy_decompress(&c);
        return 0;
    }
    c.scale_num = 1;
    c.scale_denom = unsigned(job->denom);
    c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    if (c.output_components != 3) ERREXIT(&c, JERR_CONVERSION_NOTIMPL);
    job->width = c.output_width;
    job->height = c.output_height;
    const size_t row = size_t(c.output_width) * 3;
    job->rgb = static_cast<uint8_t*>(std::malloc(row * c.output_height));
    if (!job->rgb) ERREXIT(&c, JERR_OUT_OF_MEMORY);
    while (c.output_scanline < c.output_height) {
        JSAMPROW p = job->rgb + row * c.output_scanline;
        jpeg_read_scanlines(&c, &p, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return 0;
}

uint32_t Ceil(uint32_t side, int d) {
    return (side + uint32_t(d) - 1) / uint32_t(d);
}

// Area-averages an RGB picture into a smaller (or equal) BGRA one.
void ShrinkInto(const uint8_t* rgb, uint32_t sw, uint32_t sh, uint8_t* bgra, size_t stride,
                uint32_t w, uint32_t h) {
    if (sw == w && sh == h) {
        for (uint32_t y = 0; y < h; ++y)
            module::RowToBgra(rgb + size_t(y) * sw * 3, 3, w, bgra + y * stride);
        return;
    }
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t y0 = uint32_t(uint64_t(y) * sh / h);
        const uint32_t y1 = std::max(y0 + 1, uint32_t(uint64_t(y + 1) * sh / h));
        uint8_t* out = bgra + y * stride;
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t x0 = uint32_t(uint64_t(x) * sw / w);
            const uint32_t x1 = std::max(x0 + 1, uint32_t(uint64_t(x + 1) * sw / w));
            uint64_t sum[3] = {0, 0, 0};
            for (uint32_t yy = y0; yy < y1 && yy < sh; ++yy)
                for (uint32_t xx = x0; xx < x1 && xx < sw; ++xx) {
                    const uint8_t* p = rgb + (size_t(yy) * sw + xx) * 3;
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            const uint64_t n = uint64_t(std::min(y1, sh) - y0) * (std::min(x1, sw) - x0);
            out[4 * x + 0] = uint8_t((sum[2] + n / 2) / n);
            out[4 * x + 1] = uint8_t((sum[1] + n / 2) / n);
            out[4 * x + 2] = uint8_t((sum[0] + n / 2) / n);
            out[4 * x + 3] = 255;
        }
    }
}

// [SECTION] EXIF block -------------------------------------------------------------------------

// A little-endian TIFF structure: IFD0 (make, model, software, date, the EXIF IFD's offset)
// and the EXIF IFD (exposure, aperture, ISO, date taken, focal length, lens).
class TiffWriter {
public:
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> value;
    };
    static Entry Ascii(uint16_t tag, const std::string& s) {
        std::vector<uint8_t> v(s.begin(), s.end());
        v.push_back(0);
        return {tag, 2, uint32_t(v.size()), v};
    }
    static Entry Rational(uint16_t tag, uint32_t num, uint32_t den) {
        std::vector<uint8_t> v(8);
        Put32(v.data(), num);
        Put32(v.data() + 4, den);
        return {tag, 5, 1, v};
    }
    static Entry Short(uint16_t tag, uint16_t n) {
        std::vector<uint8_t> v(2);
        v[0] = uint8_t(n);
        v[1] = uint8_t(n >> 8);
        return {tag, 3, 1, v};
    }
    static Entry Long(uint16_t tag, uint32_t n) {
        std::vector<uint8_t> v(4);
        Put32(v.data(), n);
        return {tag, 4, 1, v};
    }

    // IFD0 then the EXIF IFD; the EXIF IFD's offset entry (34665) is added here.
    static std::vector<uint8_t> Write(std::vector<Entry> ifd0, const std::vector<Entry>& exif) {
        std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
        if (!exif.empty()) ifd0.push_back(Long(34665, 0));
        const size_t exifAt = 8 + Size(ifd0);
        if (!exif.empty()) Put32(ifd0.back().value.data(), uint32_t(exifAt));
        Append(out, ifd0);
        if (!exif.empty()) Append(out, exif);
        return out;
    }

private:
    static void Put32(uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[i] = uint8_t(v >> (8 * i));
    }
    static size_t Size(const std::vector<Entry>& ifd) {
        size_t n = 2 + 12 * ifd.size() + 4;
        for (const Entry& e : ifd)
            if (e.value.size() > 4) n += (e.value.size() + 1) & ~size_t(1);
        return n;
    }
    static void Append(std::vector<uint8_t>& out, const std::vector<Entry>& ifd) {
        const size_t start = out.size();
        size_t data = start + 2 + 12 * ifd.size() + 4;
        out.resize(start + Size(ifd), 0);
        out[start] = uint8_t(ifd.size());
        out[start + 1] = uint8_t(ifd.size() >> 8);
        for (size_t i = 0; i < ifd.size(); ++i) {
            const Entry& e = ifd[i];
            uint8_t* p = out.data() + start + 2 + 12 * i;
            p[0] = uint8_t(e.tag);
            p[1] = uint8_t(e.tag >> 8);
            p[2] = uint8_t(e.type);
            p[3] = uint8_t(e.type >> 8);
            Put32(p + 4, e.count);
            if (e.value.size() <= 4) {
                std::memcpy(p + 8, e.value.data(), e.value.size());
            } else {
                Put32(p + 8, uint32_t(data));
                std::memcpy(out.data() + data, e.value.data(), e.value.size());
                data += (e.value.size() + 1) & ~size_t(1);
            }
        }
    }
};

std::string Text(const char* s, size_t cap) {
    std::string t(s, strnlen(s, cap));
    while (!t.empty() && (t.back() == ' '))
        t.pop_back();
    return t;
}

std::vector<uint8_t> ExifOfFacts(const libraw_data_t& d) {
    using W = TiffWriter;
    std::vector<W::Entry> ifd0, exif;
    const std::string make = Text(d.idata.make, sizeof d.idata.make);
    const std::string model = Text(d.idata.model, sizeof d.idata.model);
    const std::string software = Text(d.idata.software, sizeof d.idata.software);
    std::string date;
    if (d.other.timestamp > 0) {
        std::tm tm{};
        const time_t t = d.other.timestamp;
        if (gmtime_r(&t, &tm)) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%04d:%02d:%02d %02d:%02d:%02d", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
            date = buf;
        }
    }
    if (!make.empty()) ifd0.push_back(W::Ascii(271, make));
    if (!model.empty()) ifd0.push_back(W::Ascii(272, model));
    if (!software.empty()) ifd0.push_back(W::Ascii(305, software));
    if (!date.empty()) ifd0.push_back(W::Ascii(306, date));
    const float t = d.other.shutter;
    if (t > 0 && t < 4000) exif.push_back(W::Rational(33434, uint32_t(t * 1e6f + 0.5f), 1000000));
    const float f = d.other.aperture;
    if (f > 0 && f < 1000) exif.push_back(W::Rational(33437, uint32_t(f * 100 + 0.5f), 100));
    const float iso = d.other.iso_speed;
    if (iso >= 1) exif.push_back(W::Short(34855, uint16_t(std::min(iso, 65535.0f))));
    if (!date.empty()) exif.push_back(W::Ascii(36867, date));
    const float focal = d.other.focal_len;
    if (focal > 0 && focal < 100000)
        exif.push_back(W::Rational(37386, uint32_t(focal * 10 + 0.5f), 10));
    const std::string lens = Text(d.lens.Lens, sizeof d.lens.Lens);
    if (!lens.empty()) exif.push_back(W::Ascii(42036, lens));
    if (ifd0.empty() && exif.empty()) return {};
    return W::Write(std::move(ifd0), exif);
}

// [SECTION] Files ------------------------------------------------------------------------------

struct RawFile {
    Source src;
    uint32_t width = 0, height = 0;  // the processed picture, unrotated
    std::vector<uint8_t> exif;
    // The preview, looked at on the first request for a reduced size.
    bool previewRead = false;
    std::vector<uint8_t> preview;  // a baseline JPEG of the picture's shape, or empty
    uint32_t previewWidth = 0, previewHeight = 0;
    ~RawFile() {
        if (src.fd >= 0) ::close(src.fd);
    }
};

void ReadPreview(RawFile& f) {
    if (f.previewRead) return;
    f.previewRead = true;
    std::unique_ptr<LibRaw> r;
    if (OpenRaw(f.src, r) != S_OK || r->unpack_thumb() != LIBRAW_SUCCESS) return;
    const libraw_thumbnail_t& t = r->imgdata.thumbnail;
    if (t.tformat != LIBRAW_THUMBNAIL_JPEG || !t.thumb || t.tlength < 4) return;
    PreviewJob job{reinterpret_cast<const uint8_t*>(t.thumb), t.tlength, 0, 0, 0, 0, nullptr};
    if (PreviewDecode(&job) != 0 || !job.baseline || !SizeAllowed(job.width, job.height)) return;
    if (uint64_t(job.width) * job.height > uint64_t(t.tlength) * kPreviewPixelsPerByte) return;
    // Of the picture's shape: a preview cropped otherwise, or turned upright already, would
    // show another picture than the whole decode does.
    const double a = double(job.width) / job.height, b = double(f.width) / f.height;
    if (std::abs(a / b - 1.0) > 0.02) return;
    f.preview.assign(job.data, job.data + t.tlength);
    f.previewWidth = job.width;
    f.previewHeight = job.height;
}

int32_t OpenSource(std::unique_ptr<RawFile> f, lm_codec_file** out, lm_codec_facts* facts) {
    std::unique_ptr<LibRaw> r;
    if (const int32_t hr = OpenRaw(f->src, r); hr != S_OK) return hr;
    const int flip = r->imgdata.sizes.flip;
    // The processed size, unrotated: as the whole decode will make it (pixel aspect and the
    // 45-degree sensors taken into account).
    r->imgdata.params.user_flip = 0;
    if (r->adjust_sizes_info_only() != LIBRAW_SUCCESS) return WINCODEC_ERR_BADHEADER;
    f->width = r->imgdata.sizes.iwidth;
    f->height = r->imgdata.sizes.iheight;
    if (!SizeAllowed(f->width, f->height)) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    f->exif = ExifOfFacts(r->imgdata);
    facts->width = f->width;
    facts->height = f->height;
    facts->orientation = OrientationOfFlip(flip);
    facts->kind = r->imgdata.idata.dng_version ? LM_CODEC_DNG : LM_CODEC_RAW;
    facts->alpha = 0;
    facts->bits = r->imgdata.color.raw_bps > 0 ? int32_t(r->imgdata.color.raw_bps) : 16;
    facts->icc = nullptr;
    facts->icc_size = 0;
    *out = reinterpret_cast<lm_codec_file*>(f.release());
    return S_OK;
}

int32_t Open(const uint8_t* data, size_t size, lm_codec_file** out, lm_codec_facts* facts) {
    if (!out || !facts || !data) return E_INVALIDARG;
    *out = nullptr;
    std::unique_ptr<RawFile> f(new (std::nothrow) RawFile);
    if (!f) return E_OUTOFMEMORY;
    f->src.data = data;
    f->src.size = size;
    return OpenSource(std::move(f), out, facts);
}

int32_t OpenFile(int fd, lm_codec_file** out, lm_codec_facts* facts) {
    if (!out || !facts || fd < 0) return E_INVALIDARG;
    *out = nullptr;
    std::unique_ptr<RawFile> f(new (std::nothrow) RawFile);
    if (!f) return E_OUTOFMEMORY;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return E_INVALIDARG;
    f->src.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (f->src.fd < 0) return E_OUTOFMEMORY;
    f->src.size = size_t(st.st_size);
    f->src.path = "/proc/self/fd/" + std::to_string(f->src.fd);
    return OpenSource(std::move(f), out, facts);
}

int32_t Reduced(lm_codec_file* file, uint32_t* w, uint32_t* h) {
    auto* f = reinterpret_cast<RawFile*>(file);
    if (!f || !w || !h) return E_INVALIDARG;
    ReadPreview(*f);
    if (f->preview.empty()) return S_FALSE;
    for (int d : {8, 4, 2, 1}) {
        const uint32_t pw = std::min(Ceil(f->previewWidth, d), f->width);
        const uint32_t ph = std::min(Ceil(f->previewHeight, d), f->height);
        if (pw >= *w && ph >= *h) {
            *w = pw;
            *h = ph;
            return S_OK;
        }
    }
    return S_FALSE;
}

int32_t DecodePreview(RawFile& f, uint32_t w, uint32_t h, uint8_t* bgra, size_t stride) {
    ReadPreview(f);
    if (f.preview.empty()) return E_INVALIDARG;
    int denom = 0;
    for (int d : {8, 4, 2, 1})
        if (!denom && Ceil(f.previewWidth, d) >= w && Ceil(f.previewHeight, d) >= h) denom = d;
    if (!denom) return E_INVALIDARG;
    PreviewJob job{f.preview.data(), f.preview.size(), denom, 0, 0, 0, nullptr};
    if (PreviewDecode(&job) != 0) return WINCODEC_ERR_BADIMAGE;
    int32_t hr = S_OK;
    if (job.width < w || job.height < h)
        hr = WINCODEC_ERR_BADIMAGE;
    else
        ShrinkInto(job.rgb, job.width, job.height, bgra, stride, w, h);
    std::free(job.rgb);
    return hr;
}

int32_t DecodeWhole(RawFile& f, uint8_t* bgra, size_t stride) {
    std::unique_ptr<LibRaw> r;
    if (const int32_t hr = OpenRaw(f.src, r); hr != S_OK) return hr;
    libraw_output_params_t& p = r->imgdata.params;
    p.use_camera_wb = 1;
    p.output_color = 1;  // sRGB
    p.output_bps = 8;
    p.user_flip = 0;  // the caller turns the picture by the orientation it was given
    p.half_size = 0;
    const bool noDecoder = NoDecoderForSamples(*r);  // asked first: a failed unpack clears it
    int rc = r->unpack();
    if (rc != LIBRAW_SUCCESS && noDecoder) return WINCODEC_ERR_COMPONENTNOTFOUND;
    if (rc == LIBRAW_SUCCESS) rc = r->dcraw_process();
    if (rc != LIBRAW_SUCCESS) return FromLibRaw(rc, WINCODEC_ERR_BADIMAGE);
    int err = 0;
    libraw_processed_image_t* img = r->dcraw_make_mem_image(&err);
    if (!img) return FromLibRaw(err, WINCODEC_ERR_BADIMAGE);
    int32_t hr = S_OK;
    if (img->type != LIBRAW_IMAGE_BITMAP || img->bits != 8 ||
        (img->colors != 3 && img->colors != 1) ||
        uint64_t(img->data_size) < uint64_t(img->width) * img->height * img->colors) {
        hr = WINCODEC_ERR_BADIMAGE;
    } else if (img->colors == 3) {
        // The size processing makes matches the one announced; should a camera's quirk make
        // it larger, the picture is fitted into the announced size rather than misread.
        if (img->width < f.width || img->height < f.height)
            hr = WINCODEC_ERR_BADIMAGE;
        else
            ShrinkInto(img->data, img->width, img->height, bgra, stride, f.width, f.height);
    } else {
        if (img->width != f.width || img->height != f.height) {
            hr = WINCODEC_ERR_BADIMAGE;
        } else {
            for (uint32_t y = 0; y < f.height; ++y)
                for (uint32_t x = 0; x < f.width; ++x) {
                    const uint8_t v = img->data[size_t(y) * f.width + x];
                    uint8_t* o = bgra + y * stride + 4 * x;
                    o[0] = o[1] = o[2] = v;
                    o[3] = 255;
                }
        }
    }
    LibRaw::dcraw_clear_mem(img);
    return hr;
}

int32_t Decode(lm_codec_file* file, uint8_t* bgra, size_t stride) {
    auto* f = reinterpret_cast<RawFile*>(file);
    if (!f || !bgra) return E_INVALIDARG;
    return DecodeWhole(*f, bgra, stride);
}

int32_t DecodeReduced(lm_codec_file* file, uint32_t width, uint32_t height, uint8_t* bgra,
                      size_t stride) {
    auto* f = reinterpret_cast<RawFile*>(file);
    if (!f || !bgra || width == 0 || height == 0 || width > f->width || height > f->height)
        return E_INVALIDARG;
    return DecodePreview(*f, width, height, bgra, stride);
}

int32_t Exif(lm_codec_file* file, const uint8_t** data, uint32_t* size) {
    auto* f = reinterpret_cast<RawFile*>(file);
    if (!f || !data || !size) return E_INVALIDARG;
    *data = f->exif.empty() ? nullptr : f->exif.data();
    *size = uint32_t(f->exif.size());
    return S_OK;
}

void Close(lm_codec_file* file) {
    delete reinterpret_cast<RawFile*>(file);
}

}  // namespace

}  // namespace lumora::imaging

extern "C" const lm_codec_api* lm_codec_raw_api(void) {
    using namespace lumora::imaging;
    static const lm_codec_api api = {LM_CODEC_ABI,
                                     module::Guard<Open>::Call,
                                     module::Guard<OpenFile>::Call,
                                     module::Guard<Reduced>::Call,
                                     module::Guard<Decode>::Call,
                                     module::Guard<DecodeReduced>::Call,
                                     module::Guard<Exif>::Call,
                                     Close};
    return &api;
}

// HEIF/HEIC and AVIF for the imaging layer, on libheif (HEVC through libde265, AV1 through
// Debian's AV1 decoders). Built into the module lumora_codec_heif.so.
//
// Reads the primary image. libheif applies the file's geometric transforms (clean aperture, irot
// rotation, imir mirroring) as it decodes and reports the turned size, so the frame carries no
// orientation of its own: an EXIF orientation in the file describes the stored picture and is
// never applied a second time. Colour: an embedded ICC profile becomes the frame's colour
// context; an nclx description whose primaries or transfer are not sRGB's becomes a profile made
// here with Little CMS (so the pipeline converts to sRGB as for any profile); BT.709, BT.601 and
// sRGB descriptions pass as sRGB. 10- and 12-bit pictures are reduced to 8 bits by libheif;
// alpha stays straight. The EXIF item is handed out for the info panel.
// Limits: the layer's sides and pixels, the bytes a picture needs (module::FileHoldsPicture),
// libheif's own size limit set to the layer's side; a file whose codec libheif lacks (VVC,
// JPEG 2000 in HEIF) has no decoder, as the system answers without the codec extension.
#include <lcms2.h>
#include <libheif/heif.h>

#include <cmath>
#include <memory>
#include <string>

#include "imaging/codecs/ModuleSupport.h"

namespace lumora::imaging {

namespace {

// [SECTION] Errors -----------------------------------------------------------------------------

int32_t FromHeif(const heif_error& e, int32_t damaged) {
    switch (e.code) {
        case heif_error_Ok:
            return S_OK;
        case heif_error_Memory_allocation_error:
            return e.subcode == heif_suberror_Security_limit_exceeded
                       ? WINCODEC_ERR_IMAGESIZEOUTOFRANGE
                       : E_OUTOFMEMORY;
        case heif_error_Unsupported_filetype:
            return WINCODEC_ERR_COMPONENTNOTFOUND;
        case heif_error_Unsupported_feature:
            return e.subcode == heif_suberror_Unsupported_codec ? WINCODEC_ERR_COMPONENTNOTFOUND
                                                                : damaged;
        default:
            return damaged;
    }
}

// [SECTION] Colour -----------------------------------------------------------------------------

// The transfer curves of an nclx description, as a table from coded value to linear light.
float Linear(heif_transfer_characteristics t, float v) {
    switch (t) {
        case heif_transfer_characteristic_linear:
            return v;
        case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
            return std::pow(v, 2.2f);
        case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
            return std::pow(v, 2.8f);
        case heif_transfer_characteristic_ITU_R_BT_2100_0_PQ: {
            // PQ to light, with diffuse white (203 cd/m2) at 1.0; brighter highlights clip.
            const float m1 = 0.1593017578125f, m2 = 78.84375f, c1 = 0.8359375f, c2 = 18.8515625f,
                        c3 = 18.6875f;
            const float p = std::pow(v, 1.0f / m2);
            const float l = std::pow(std::max(p - c1, 0.0f) / (c2 - c3 * p), 1.0f / m1);
            return std::min(l * 10000.0f / 203.0f, 1.0f);
        }
        case heif_transfer_characteristic_ITU_R_BT_2100_0_HLG: {
            // HLG to scene light, with the reference white (75 % signal) at 1.0.
            const float a = 0.17883277f, b = 0.28466892f, c = 0.55991073f;
            const float e = v <= 0.5f ? v * v / 3.0f : (std::exp((v - c) / a) + b) / 12.0f;
            const float white = (std::exp((0.75f - c) / a) + b) / 12.0f;
            return std::min(e / white, 1.0f);
        }
        default: {  // the sRGB curve stands in for the other camera curves
            return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
        }
    }
}

bool PassesAsSrgb(const heif_color_profile_nclx& n) {
    const bool primaries = n.color_primaries == heif_color_primaries_ITU_R_BT_709_5 ||
                           n.color_primaries == heif_color_primaries_unspecified;
    switch (n.transfer_characteristics) {
        case heif_transfer_characteristic_ITU_R_BT_709_5:
        case heif_transfer_characteristic_unspecified:
        case heif_transfer_characteristic_ITU_R_BT_601_6:
        case heif_transfer_characteristic_IEC_61966_2_1:
        case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
        case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit:
            return primaries;
        default:
            return false;
    }
}

std::string NclxName(const heif_color_profile_nclx& n) {
    std::string name;
    switch (n.color_primaries) {
        case heif_color_primaries_ITU_R_BT_2020_2_and_2100_0:
            name = "BT.2020";
            break;
        case heif_color_primaries_SMPTE_EG_432_1:
            name = "Display P3";
            break;
        case heif_color_primaries_SMPTE_RP_431_2:
            name = "DCI-P3";
            break;
        case heif_color_primaries_ITU_R_BT_709_5:
        case heif_color_primaries_unspecified:
            name = "BT.709";
            break;
        default:
            name = "Primaries " + std::to_string(int(n.color_primaries));
            break;
    }
    switch (n.transfer_characteristics) {
        case heif_transfer_characteristic_ITU_R_BT_2100_0_PQ:
            return name + " PQ";
        case heif_transfer_characteristic_ITU_R_BT_2100_0_HLG:
            return name + " HLG";
        case heif_transfer_characteristic_linear:
            return name + " linear";
        default:
            return name;
    }
}

// An ICC profile for an nclx description that is not sRGB; empty when none can be made.
std::vector<uint8_t> ProfileOfNclx(const heif_color_profile_nclx& n) {
    const cmsCIExyY white{n.color_primary_white_x, n.color_primary_white_y, 1.0};
    const cmsCIExyYTRIPLE primaries{{n.color_primary_red_x, n.color_primary_red_y, 1.0},
                                    {n.color_primary_green_x, n.color_primary_green_y, 1.0},
                                    {n.color_primary_blue_x, n.color_primary_blue_y, 1.0}};
    if (!(white.y > 0 && primaries.Red.y > 0 && primaries.Green.y > 0 && primaries.Blue.y > 0))
        return {};
    constexpr int kEntries = 1024;
    std::vector<float> table(kEntries);
    for (int i = 0; i < kEntries; ++i)
        table[i] = Linear(n.transfer_characteristics, float(i) / (kEntries - 1));
    cmsToneCurve* curve = cmsBuildTabulatedToneCurveFloat(nullptr, kEntries, table.data());
    if (!curve) return {};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (!p) return {};
    std::vector<uint8_t> out;
    if (cmsMLU* mlu = cmsMLUalloc(nullptr, 1)) {
        cmsMLUsetASCII(mlu, "en", "US", NclxName(n).c_str());
        cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
        cmsMLUfree(mlu);
    }
    cmsUInt32Number size = 0;
    if (cmsSaveProfileToMem(p, nullptr, &size) && size > 0) {
        out.resize(size);
        if (!cmsSaveProfileToMem(p, out.data(), &size)) out.clear();
    }
    cmsCloseProfile(p);
    return out;
}

// [SECTION] Files ------------------------------------------------------------------------------

struct HeifFile {
    uint32_t width = 0, height = 0;  // as libheif turns the picture
    heif_context* ctx = nullptr;
    heif_image_handle* handle = nullptr;
    std::vector<uint8_t> icc;
    std::vector<uint8_t> exif;
    bool exifRead = false;
    ~HeifFile() {
        if (handle) heif_image_handle_release(handle);
        if (ctx) heif_context_free(ctx);
    }
};

int32_t Open(const uint8_t* data, size_t size, lm_codec_file** out, lm_codec_facts* facts) {
    if (!out || !facts || !data) return E_INVALIDARG;
    *out = nullptr;
    // Once per process, never undone: libheif counts its users and frees its decoders at the
    // last heif_deinit, which would pull them from under files still open.
    static const bool ready = heif_init(nullptr).code == heif_error_Ok;
    if (!ready) return E_FAIL;
    std::unique_ptr<HeifFile> f(new (std::nothrow) HeifFile);
    if (!f) return E_OUTOFMEMORY;
    f->ctx = heif_context_alloc();
    if (!f->ctx) return E_OUTOFMEMORY;
    heif_context_set_maximum_image_size_limit(f->ctx, int(kMaxSide));
    heif_error e = heif_context_read_from_memory_without_copy(f->ctx, data, size, nullptr);
    if (e.code != heif_error_Ok) return FromHeif(e, WINCODEC_ERR_BADHEADER);
    e = heif_context_get_primary_image_handle(f->ctx, &f->handle);
    if (e.code != heif_error_Ok) return FromHeif(e, WINCODEC_ERR_BADHEADER);
    const int w = heif_image_handle_get_width(f->handle);
    const int h = heif_image_handle_get_height(f->handle);
    if (w < 1 || h < 1) return WINCODEC_ERR_BADHEADER;
    // The coded size (before a rotation or crop) is what the decoder allocates.
    const int iw = std::max(heif_image_handle_get_ispe_width(f->handle), w);
    const int ih = std::max(heif_image_handle_get_ispe_height(f->handle), h);
    if (const int32_t hr = module::CheckSize(uint64_t(w), uint64_t(h), size); hr != S_OK) return hr;
    if (const int32_t hr = module::CheckSize(uint64_t(iw), uint64_t(ih), size); hr != S_OK)
        return hr;

    switch (heif_image_handle_get_color_profile_type(f->handle)) {
        case heif_color_profile_type_prof:
        case heif_color_profile_type_rICC: {
            const size_t n = heif_image_handle_get_raw_color_profile_size(f->handle);
            if (n >= 128 && n <= kMaxProfileBytes) {
                f->icc.resize(n);
                if (heif_image_handle_get_raw_color_profile(f->handle, f->icc.data()).code !=
                    heif_error_Ok)
                    f->icc.clear();
            }
            break;
        }
        case heif_color_profile_type_nclx: {
            heif_color_profile_nclx* nclx = nullptr;
            if (heif_image_handle_get_nclx_color_profile(f->handle, &nclx).code == heif_error_Ok &&
                nclx) {
                if (!PassesAsSrgb(*nclx)) f->icc = ProfileOfNclx(*nclx);
                heif_nclx_color_profile_free(nclx);
            }
            break;
        }
        default:
            break;
    }
    f->width = uint32_t(w);
    f->height = uint32_t(h);
    facts->width = uint32_t(w);
    facts->height = uint32_t(h);
    facts->orientation = 0;
    facts->kind = LM_CODEC_HEIF;
    facts->alpha = heif_image_handle_has_alpha_channel(f->handle) ? 1 : 0;
    const int bits = heif_image_handle_get_luma_bits_per_pixel(f->handle);
    facts->bits = bits > 0 ? bits : 8;
    facts->icc = f->icc.empty() ? nullptr : f->icc.data();
    facts->icc_size = uint32_t(f->icc.size());
    *out = reinterpret_cast<lm_codec_file*>(f.release());
    return S_OK;
}

int32_t Reduced(lm_codec_file*, uint32_t*, uint32_t*) {
    return S_FALSE;  // libheif decodes whole pictures only
}

int32_t DecodeReduced(lm_codec_file*, uint32_t, uint32_t, uint8_t*, size_t) {
    return E_NOTIMPL;
}

int32_t Decode(lm_codec_file* file, uint8_t* bgra, size_t stride) {
    auto* f = reinterpret_cast<HeifFile*>(file);
    if (!f || !bgra) return E_INVALIDARG;
    const uint32_t width = f->width, height = f->height;
    const bool alpha = heif_image_handle_has_alpha_channel(f->handle) != 0;
    heif_decoding_options* opts = heif_decoding_options_alloc();
    if (!opts) return E_OUTOFMEMORY;
    opts->convert_hdr_to_8bit = 1;
    heif_image* img = nullptr;
    const heif_error e =
        heif_decode_image(f->handle, &img, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, opts);
    heif_decoding_options_free(opts);
    if (e.code != heif_error_Ok) {
        if (img) heif_image_release(img);
        return FromHeif(e, WINCODEC_ERR_BADIMAGE);
    }
    int32_t hr = S_OK;
    int rowBytes = 0;
    const uint8_t* px = heif_image_get_plane_readonly(img, heif_channel_interleaved, &rowBytes);
    const uint32_t channels = alpha ? 4 : 3;
    if (!px || rowBytes <= 0 || heif_image_get_width(img, heif_channel_interleaved) != int(width) ||
        heif_image_get_height(img, heif_channel_interleaved) != int(height) ||
        heif_image_get_bits_per_pixel_range(img, heif_channel_interleaved) != 8 ||
        uint64_t(rowBytes) < uint64_t(width) * channels) {
        hr = WINCODEC_ERR_BADIMAGE;
    } else {
        for (uint32_t y = 0; y < height; ++y)
            module::RowToBgra(px + size_t(y) * size_t(rowBytes), channels, width,
                              bgra + y * stride);
    }
    heif_image_release(img);
    return hr;
}

int32_t Exif(lm_codec_file* file, const uint8_t** data, uint32_t* size) {
    auto* f = reinterpret_cast<HeifFile*>(file);
    if (!f || !data || !size) return E_INVALIDARG;
    if (!f->exifRead) {
        f->exifRead = true;
        heif_item_id id = 0;
        if (heif_image_handle_get_list_of_metadata_block_IDs(f->handle, "Exif", &id, 1) == 1) {
            const size_t n = heif_image_handle_get_metadata_size(f->handle, id);
            if (n > 0 && n <= kMaxProfileBytes) {
                std::vector<uint8_t> raw(n);
                if (heif_image_handle_get_metadata(f->handle, id, raw.data()).code == heif_error_Ok)
                    f->exif = module::TiffBlockOfExifBox(raw.data(), raw.size());
            }
        }
    }
    *data = f->exif.empty() ? nullptr : f->exif.data();
    *size = uint32_t(f->exif.size());
    return S_OK;
}

void Close(lm_codec_file* file) {
    delete reinterpret_cast<HeifFile*>(file);
}

}  // namespace

}  // namespace lumora::imaging

extern "C" const lm_codec_api* lm_codec_heif_api(void) {
    using namespace lumora::imaging;
    static const lm_codec_api api = {LM_CODEC_ABI,
                                     module::Guard<Open>::Call,
                                     nullptr,
                                     module::Guard<Reduced>::Call,
                                     module::Guard<Decode>::Call,
                                     module::Guard<DecodeReduced>::Call,
                                     module::Guard<Exif>::Call,
                                     Close};
    return &api;
}

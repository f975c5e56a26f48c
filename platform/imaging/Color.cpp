// Colour contexts and the colour transform of the imaging layer, on Little CMS.
//
// A context holds an ICC profile's bytes or an EXIF colour space (1 sRGB, 2 Adobe RGB). The
// transform reads RGB sources as 32bppBGRA (alpha copied through), grey sources as 8bppGray
// and CMYK sources as 32bppCMYK, and writes 32bppBGRA; a grey profile on any other source
// converts each of its channels through the profile (grey pictures that a decoder delivers as
// colour rows). Any other source whose channels do not match the profile's colour space is
// refused at Initialize, so the caller keeps its unconverted picture.
// Profiles are limited to 64 MiB; Little CMS parses them, and a profile it cannot open fails.
#include <lcms2.h>

#include <algorithm>

#include "imaging/Internal.h"

namespace lumora::imaging {

namespace {

class ColorContext final : public Object<IWICColorContext> {
public:
    HRESULT InitializeFromMemory(const uint8_t* bytes, uint32_t size) override {
        if (!bytes || size == 0 || size > kMaxProfileBytes) return E_INVALIDARG;
        if (type_ != WICColorContextUninitialized) return WINCODEC_ERR_WRONGSTATE;
        try {
            profile_.assign(bytes, bytes + size);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        type_ = WICColorContextProfile;
        return S_OK;
    }
    HRESULT InitializeFromExifColorSpace(uint32_t space) override {
        if (space != 1 && space != 2) return E_INVALIDARG;
        if (type_ != WICColorContextUninitialized) return WINCODEC_ERR_WRONGSTATE;
        exif_ = space;
        type_ = WICColorContextExifColorSpace;
        return S_OK;
    }
    HRESULT GetType(WICColorContextType* type) override {
        if (!type) return E_INVALIDARG;
        *type = type_;
        return S_OK;
    }
    HRESULT GetProfileBytes(uint32_t size, uint8_t* bytes, uint32_t* actual) override {
        if (!actual) return E_INVALIDARG;
        if (type_ != WICColorContextProfile) return WINCODEC_ERR_NOTINITIALIZED;
        *actual = static_cast<uint32_t>(profile_.size());
        if (size == 0 && !bytes) return S_OK;
        if (!bytes) return E_INVALIDARG;
        if (size < profile_.size()) return WINCODEC_ERR_INSUFFICIENTBUFFER;
        std::copy(profile_.begin(), profile_.end(), bytes);
        return S_OK;
    }
    HRESULT GetExifColorSpace(uint32_t* space) override {
        if (!space) return E_INVALIDARG;
        *space = type_ == WICColorContextExifColorSpace ? exif_ : 0xFFFFFFFFu;
        return S_OK;
    }

    // Opens the context as a Little CMS profile in the given thread context; null on failure.
    cmsHPROFILE Open(cmsContext ctx) const {
        if (type_ == WICColorContextProfile)
            return cmsOpenProfileFromMemTHR(ctx, profile_.data(),
                                            static_cast<cmsUInt32Number>(profile_.size()));
        if (type_ == WICColorContextExifColorSpace && exif_ == 1)
            return cmsCreate_sRGBProfileTHR(ctx);
        if (type_ == WICColorContextExifColorSpace && exif_ == 2) {
            // Adobe RGB (1998): D65 white, its primaries and a pure 563/256 gamma.
            cmsCIExyY white{0.3127, 0.3290, 1.0};
            cmsCIExyYTRIPLE prim{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
            cmsToneCurve* g = cmsBuildGamma(ctx, 563.0 / 256.0);
            if (!g) return nullptr;
            cmsToneCurve* curves[3] = {g, g, g};
            cmsHPROFILE p = cmsCreateRGBProfileTHR(ctx, &white, &prim, curves);
            cmsFreeToneCurve(g);
            return p;
        }
        return nullptr;
    }

private:
    WICColorContextType type_ = WICColorContextUninitialized;
    std::vector<uint8_t> profile_;
    uint32_t exif_ = 0;
};

class ColorTransform final : public Object<IWICColorTransform> {
public:
    ~ColorTransform() override {
        if (transform_) cmsDeleteTransform(transform_);
        if (ctx_) cmsDeleteContext(ctx_);
    }
    HRESULT Initialize(IWICBitmapSource* source, IWICColorContext* from, IWICColorContext* to,
                       REFGUID format) override {
        if (!source || !from || !to) return E_INVALIDARG;
        if (source_) return WINCODEC_ERR_WRONGSTATE;
        if (!(format == ids::GUID_WICPixelFormat32bppBGRA))
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        GUID sf;
        HRESULT hr = source->GetPixelFormat(&sf);
        if (Failed(hr)) return hr;
        const FormatDesc* f = FindFormat(sf);
        if (!f) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        hr = source->GetSize(&w_, &h_);
        if (Failed(hr)) return hr;
        // Contexts of this layer only: every context comes from this layer's factory.
        auto* src = dynamic_cast<ColorContext*>(from);
        auto* dst = dynamic_cast<ColorContext*>(to);
        if (!src || !dst) return E_INVALIDARG;
        ctx_ = cmsCreateContext(nullptr, nullptr);
        if (!ctx_) return E_OUTOFMEMORY;
        cmsHPROFILE in = src->Open(ctx_);
        cmsHPROFILE out = dst->Open(ctx_);
        HRESULT result = S_OK;
        if (!in || !out || cmsGetColorSpace(out) != cmsSigRgbData) {
            result = WINCODEC_ERR_BADHEADER;
        } else {
            // The signature is the file's own 32-bit word, held as a plain number: an enum
            // variable holding a value outside its enumerators is undefined behaviour.
            const cmsUInt32Number space = cmsGetColorSpace(in);
            cmsUInt32Number inType = 0, flags = cmsFLAGS_NOCACHE;
            Layout work = f->layout;
            if (space == cmsSigRgbData) {
                work = Layout::BGRA32;
                inType = TYPE_BGRA_8;
                flags |= cmsFLAGS_COPY_ALPHA;
            } else if (space == cmsSigGrayData && f->layout == Layout::Gray8) {
                inType = TYPE_GRAY_8;
            } else if (space == cmsSigGrayData) {
                // A grey picture delivered as colour (HEIF, AVIF and JPEG XL decoders give RGB
                // rows, grey PNGs with alpha come as BGRA): each channel goes through the grey
                // profile's table, so grey stays grey and alpha is carried over.
                work = Layout::BGRA32;
                inType = TYPE_GRAY_8;
                greyTable_ = true;
            } else if (space == cmsSigCmykData && f->layout == Layout::CMYK32) {
                inType = TYPE_CMYK_8;
            } else {
                result = WINCODEC_ERR_UNSUPPORTEDOPERATION;
            }
            if (Succeeded(result) && greyTable_) {
                // Every grey level once, in floating point: Little CMS's 8-bit pipelines go
                // through coarse tables that miss the dark end of a linear curve by several
                // levels. Green is the channel a neutral grey lands on exactly.
                cmsHTRANSFORM t = cmsCreateTransformTHR(ctx_, in, TYPE_GRAY_FLT, out, TYPE_RGB_FLT,
                                                        INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
                if (!t) {
                    result = WINCODEC_ERR_UNSUPPORTEDOPERATION;
                } else {
                    float levels[256], rgb[256 * 3];
                    for (int v = 0; v < 256; ++v)
                        levels[v] = float(v) / 255.0f;
                    cmsDoTransform(t, levels, rgb, 256);
                    cmsDeleteTransform(t);
                    for (int v = 0; v < 256; ++v)
                        table_[v] = static_cast<uint8_t>(
                            std::clamp(rgb[3 * v + 1] * 255.0f + 0.5f, 0.0f, 255.0f));
                }
                workAlpha_ = true;
            } else if (Succeeded(result)) {
                transform_ = cmsCreateTransformTHR(ctx_, in, inType, out, TYPE_BGRA_8,
                                                   INTENT_PERCEPTUAL, flags);
                if (!transform_) result = WINCODEC_ERR_UNSUPPORTEDOPERATION;
                workAlpha_ = space == cmsSigRgbData;
            }
            if (Succeeded(result) && work != f->layout) {
                Ref<IWICFormatConverter> conv;
                result = NewFormatConverter(conv.put());
                if (Succeeded(result))
                    result = conv->Initialize(source, ids::GUID_WICPixelFormat32bppBGRA,
                                              WICBitmapDitherTypeNone, nullptr, 0.0,
                                              WICBitmapPaletteTypeCustom);
                if (Succeeded(result)) input_ = Ref<IWICBitmapSource>(conv.Detach());
            } else if (Succeeded(result)) {
                input_ = Ref<IWICBitmapSource>::Share(source);
            }
            inBpp_ = BytesPerPixel(Describe(work));
        }
        if (in) cmsCloseProfile(in);
        if (out) cmsCloseProfile(out);
        if (Failed(result)) return result;
        source_ = Ref<IWICBitmapSource>::Share(source);
        return S_OK;
    }
    HRESULT GetSize(uint32_t* w, uint32_t* h) override {
        if (!w || !h) return E_INVALIDARG;
        if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
        *w = w_;
        *h = h_;
        return S_OK;
    }
    HRESULT GetPixelFormat(GUID* format) override {
        if (!format) return E_INVALIDARG;
        if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
        *format = ids::GUID_WICPixelFormat32bppBGRA;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT CopyPixels(const WICRect* rect, uint32_t stride, uint32_t size, uint8_t* buf) override {
        if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
        WICRect r;
        HRESULT hr = CheckCopy(rect, w_, h_, 4, stride, size, buf, r);
        if (Failed(hr) || r.Width == 0 || r.Height == 0) return hr;
        uint64_t inRow = uint64_t(r.Width) * inBpp_;
        uint32_t bandRows =
            static_cast<uint32_t>(std::clamp<uint64_t>((1u << 20) / inRow, 1, r.Height));
        try {
            band_.resize(inRow * bandRows);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        for (int32_t y = 0; y < r.Height; y += static_cast<int32_t>(bandRows)) {
            int32_t rows = std::min<int32_t>(static_cast<int32_t>(bandRows), r.Height - y);
            WICRect br{r.X, r.Y + y, r.Width, rows};
            hr = input_->CopyPixels(&br, static_cast<uint32_t>(inRow),
                                    static_cast<uint32_t>(inRow * rows), band_.data());
            if (Failed(hr)) return hr;
            for (int32_t i = 0; i < rows; ++i) {
                uint8_t* d = buf + size_t(stride) * (y + i);
                if (greyTable_) {
                    const uint8_t* p = band_.data() + inRow * i;
                    for (int32_t x = 0; x < r.Width; ++x, p += 4, d += 4) {
                        d[0] = table_[p[0]];
                        d[1] = table_[p[1]];
                        d[2] = table_[p[2]];
                        d[3] = p[3];
                    }
                    continue;
                }
                // Sources without alpha leave the alpha bytes alone: make them opaque first.
                if (!workAlpha_)
                    for (int32_t x = 0; x < r.Width; ++x)
                        d[4 * x + 3] = 255;
                cmsDoTransform(transform_, band_.data() + inRow * i, d,
                               static_cast<cmsUInt32Number>(r.Width));
            }
        }
        return S_OK;
    }

private:
    Ref<IWICBitmapSource> source_, input_;
    cmsContext ctx_ = nullptr;
    cmsHTRANSFORM transform_ = nullptr;
    uint32_t w_ = 0, h_ = 0, inBpp_ = 4;
    bool workAlpha_ = false;
    bool greyTable_ = false;  // a grey profile applied to each channel of BGRA rows
    uint8_t table_[256] = {};
    std::vector<uint8_t> band_;
};

}  // namespace

HRESULT NewColorContext(IWICColorContext** out) {
    return HandOut(New<ColorContext>(), out);
}
HRESULT NewColorTransform(IWICColorTransform** out) {
    return HandOut(New<ColorTransform>(), out);
}

}  // namespace lumora::imaging

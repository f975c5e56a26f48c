// Pixel objects of the imaging layer: palettes, the format converter, the area-averaging
// scaler and memory bitmaps with their locks.
//
// The converter goes through straight RGBA8: 16-bit samples are rounded to 8 bits, CMYK is
// turned into RGB without a profile (the colour transform does the profiled conversion),
// premultiplied colour is divided out with rounding and multiplied in as (v x a + 127) / 255.
// The scaler averages the source area under each output pixel (the "Fant" mode of the system's
// scaler) for 1-, 3- and 4-byte 8-bit formats and reads its source forward in bands, so that a
// streaming decoder behind it never restarts.
//
// Index
//   [SECTION] Palette
//   [SECTION] Row conversion
//   [SECTION] Format converter
//   [SECTION] Scaler
//   [SECTION] Bitmap and lock
#include <algorithm>
#include <cmath>

#include "imaging/Internal.h"

namespace lumora::imaging {

// [SECTION] Palette ----------------------------------------------------------------------------

namespace {

class Palette final : public Object<IWICPalette> {
public:
    HRESULT InitializeCustom(const WICColor* colors, uint32_t count) override {
        if (count > 256 || (count > 0 && !colors)) return E_INVALIDARG;
        colors_.assign(colors, colors + count);
        return S_OK;
    }
    HRESULT InitializeFromPalette(IWICPalette* other) override {
        if (!other) return E_INVALIDARG;
        uint32_t n = 0;
        HRESULT hr = other->GetColorCount(&n);
        if (Failed(hr)) return hr;
        std::vector<WICColor> c(n);
        uint32_t got = 0;
        hr = other->GetColors(n, c.data(), &got);
        if (Failed(hr)) return hr;
        c.resize(std::min(got, n));
        colors_ = std::move(c);
        return S_OK;
    }
    HRESULT GetColorCount(uint32_t* count) override {
        if (!count) return E_INVALIDARG;
        *count = static_cast<uint32_t>(colors_.size());
        return S_OK;
    }
    HRESULT GetColors(uint32_t count, WICColor* colors, uint32_t* actual) override {
        if (!actual || (count > 0 && !colors)) return E_INVALIDARG;
        uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(colors_.size()));
        std::copy_n(colors_.begin(), n, colors);
        *actual = n;
        return S_OK;
    }
    HRESULT HasAlpha(bool* has) override {
        if (!has) return E_INVALIDARG;
        *has = std::any_of(colors_.begin(), colors_.end(),
                           [](WICColor c) { return (c >> 24) != 0xFF; });
        return S_OK;
    }

private:
    std::vector<WICColor> colors_;
};

}  // namespace

HRESULT NewPalette(IWICPalette** out) {
    return HandOut(New<Palette>(), out);
}

// [SECTION] Row conversion ---------------------------------------------------------------------

namespace {
inline uint8_t From16(uint16_t v) {
    return static_cast<uint8_t>((v * 255u + 32767u) / 65535u);
}
inline uint16_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint8_t Unpremul(uint8_t v, uint8_t a) {
    return static_cast<uint8_t>(std::min<uint32_t>(255, (v * 255u + a / 2u) / a));
}
inline uint8_t Premul(uint8_t v, uint8_t a) {
    return static_cast<uint8_t>((v * a + 127u) / 255u);
}
}  // namespace

namespace {
template <Layout from>
void ToRgbaRow(const uint8_t* s, uint32_t width, const WICColor* palette, uint32_t paletteSize,
               uint8_t* d) {
    for (uint32_t x = 0; x < width; ++x, d += 4) {
        switch (from) {
            case Layout::Indexed8: {
                // An index past the palette reads as opaque black rather than outside the table.
                WICColor c = s[x] < paletteSize ? palette[s[x]] : 0xFF000000u;
                d[0] = static_cast<uint8_t>(c >> 16);
                d[1] = static_cast<uint8_t>(c >> 8);
                d[2] = static_cast<uint8_t>(c);
                d[3] = static_cast<uint8_t>(c >> 24);
                break;
            }
            case Layout::Gray8:
                d[0] = d[1] = d[2] = s[x];
                d[3] = 255;
                break;
            case Layout::Gray16:
                d[0] = d[1] = d[2] = From16(Load16(s + 2 * x));
                d[3] = 255;
                break;
            case Layout::BGR24:
                d[0] = s[3 * x + 2];
                d[1] = s[3 * x + 1];
                d[2] = s[3 * x];
                d[3] = 255;
                break;
            case Layout::RGB24:
                d[0] = s[3 * x];
                d[1] = s[3 * x + 1];
                d[2] = s[3 * x + 2];
                d[3] = 255;
                break;
            case Layout::BGRX32:
                d[0] = s[4 * x + 2];
                d[1] = s[4 * x + 1];
                d[2] = s[4 * x];
                d[3] = 255;
                break;
            case Layout::BGRA32:
                d[0] = s[4 * x + 2];
                d[1] = s[4 * x + 1];
                d[2] = s[4 * x];
                d[3] = s[4 * x + 3];
                break;
            case Layout::PBGRA32: {
                uint8_t a = s[4 * x + 3];
                if (a == 0) {
                    d[0] = d[1] = d[2] = d[3] = 0;
                } else {
                    d[0] = Unpremul(s[4 * x + 2], a);
                    d[1] = Unpremul(s[4 * x + 1], a);
                    d[2] = Unpremul(s[4 * x], a);
                    d[3] = a;
                }
                break;
            }
            case Layout::RGBA32:
                std::memcpy(d, s + 4 * x, 4);
                break;
            case Layout::CMYK32: {
                const uint8_t* p = s + 4 * x;
                uint32_t k = 255u - p[3];
                d[0] = static_cast<uint8_t>(((255u - p[0]) * k + 127u) / 255u);
                d[1] = static_cast<uint8_t>(((255u - p[1]) * k + 127u) / 255u);
                d[2] = static_cast<uint8_t>(((255u - p[2]) * k + 127u) / 255u);
                d[3] = 255;
                break;
            }
            case Layout::RGB48:
                for (int c = 0; c < 3; ++c)
                    d[c] = From16(Load16(s + 6 * x + 2 * c));
                d[3] = 255;
                break;
            case Layout::RGBA64:
                for (int c = 0; c < 4; ++c)
                    d[c] = From16(Load16(s + 8 * x + 2 * c));
                break;
            case Layout::RGBA128Float:
                break;  // never converted here (CanConvert)
        }
    }
}
}  // namespace

void RowToRgba(Layout from, const uint8_t* s, uint32_t width, const WICColor* palette,
               uint32_t paletteSize, uint8_t* d) {
    // One branch per row, not per pixel: each layout gets its own loop.
    switch (from) {
        case Layout::Indexed8:
            return ToRgbaRow<Layout::Indexed8>(s, width, palette, paletteSize, d);
        case Layout::Gray8:
            return ToRgbaRow<Layout::Gray8>(s, width, palette, paletteSize, d);
        case Layout::Gray16:
            return ToRgbaRow<Layout::Gray16>(s, width, palette, paletteSize, d);
        case Layout::BGR24:
            return ToRgbaRow<Layout::BGR24>(s, width, palette, paletteSize, d);
        case Layout::RGB24:
            return ToRgbaRow<Layout::RGB24>(s, width, palette, paletteSize, d);
        case Layout::BGRX32:
            return ToRgbaRow<Layout::BGRX32>(s, width, palette, paletteSize, d);
        case Layout::BGRA32:
            return ToRgbaRow<Layout::BGRA32>(s, width, palette, paletteSize, d);
        case Layout::PBGRA32:
            return ToRgbaRow<Layout::PBGRA32>(s, width, palette, paletteSize, d);
        case Layout::RGBA32:
            return ToRgbaRow<Layout::RGBA32>(s, width, palette, paletteSize, d);
        case Layout::CMYK32:
            return ToRgbaRow<Layout::CMYK32>(s, width, palette, paletteSize, d);
        case Layout::RGB48:
            return ToRgbaRow<Layout::RGB48>(s, width, palette, paletteSize, d);
        case Layout::RGBA64:
            return ToRgbaRow<Layout::RGBA64>(s, width, palette, paletteSize, d);
        case Layout::RGBA128Float:
            return;  // never converted here (CanConvert)
    }
}

bool CanConvert(Layout from, Layout to) {
    // Float samples are linear light: turning them into bytes is toning, which the caller does
    // (the way it tones every float picture), not a plain change of layout.
    if (from == Layout::RGBA128Float) return false;
    switch (to) {
        case Layout::Gray8:
        case Layout::BGR24:
        case Layout::RGB24:
        case Layout::BGRX32:
        case Layout::BGRA32:
        case Layout::PBGRA32:
        case Layout::RGBA32:
            return true;
        default:
            return false;
    }
}

namespace {
template <Layout to>
void FromRgbaRow(const uint8_t* s, uint32_t width, uint8_t* d) {
    for (uint32_t x = 0; x < width; ++x, s += 4) {
        switch (to) {
            case Layout::Gray8:
                d[x] = static_cast<uint8_t>((54u * s[0] + 183u * s[1] + 19u * s[2]) >> 8);
                break;
            case Layout::BGR24:
                d[3 * x] = s[2];
                d[3 * x + 1] = s[1];
                d[3 * x + 2] = s[0];
                break;
            case Layout::RGB24:
                d[3 * x] = s[0];
                d[3 * x + 1] = s[1];
                d[3 * x + 2] = s[2];
                break;
            case Layout::BGRX32:
                d[4 * x] = s[2];
                d[4 * x + 1] = s[1];
                d[4 * x + 2] = s[0];
                d[4 * x + 3] = 255;
                break;
            case Layout::BGRA32:
                d[4 * x] = s[2];
                d[4 * x + 1] = s[1];
                d[4 * x + 2] = s[0];
                d[4 * x + 3] = s[3];
                break;
            case Layout::PBGRA32:
                d[4 * x] = Premul(s[2], s[3]);
                d[4 * x + 1] = Premul(s[1], s[3]);
                d[4 * x + 2] = Premul(s[0], s[3]);
                d[4 * x + 3] = s[3];
                break;
            case Layout::RGBA32:
                std::memcpy(d + 4 * x, s, 4);
                break;
            default:
                break;
        }
    }
}
}  // namespace

void RowFromRgba(Layout to, const uint8_t* s, uint32_t width, uint8_t* d) {
    switch (to) {
        case Layout::Gray8:
            return FromRgbaRow<Layout::Gray8>(s, width, d);
        case Layout::BGR24:
            return FromRgbaRow<Layout::BGR24>(s, width, d);
        case Layout::RGB24:
            return FromRgbaRow<Layout::RGB24>(s, width, d);
        case Layout::BGRX32:
            return FromRgbaRow<Layout::BGRX32>(s, width, d);
        case Layout::BGRA32:
            return FromRgbaRow<Layout::BGRA32>(s, width, d);
        case Layout::PBGRA32:
            return FromRgbaRow<Layout::PBGRA32>(s, width, d);
        case Layout::RGBA32:
            return FromRgbaRow<Layout::RGBA32>(s, width, d);
        default:
            return;
    }
}

// [SECTION] Format converter -------------------------------------------------------------------

namespace {

// Rows of a source read in bands of about this many bytes: large enough that a streaming
// decoder behind the converter works in long runs, small enough to stay in cache.
constexpr uint64_t kBandBytes = 1u << 20;

class FormatConverter final : public Object<IWICFormatConverter> {
public:
    HRESULT Initialize(IWICBitmapSource* source, REFGUID target, WICBitmapDitherType, IWICPalette*,
                       double, WICBitmapPaletteType) override {
        if (!source) return E_INVALIDARG;
        if (source_) return WINCODEC_ERR_WRONGSTATE;
        GUID sf;
        HRESULT hr = source->GetPixelFormat(&sf);
        if (Failed(hr)) return hr;
        const FormatDesc* from = FindFormat(sf);
        const FormatDesc* to = FindFormat(target);
        if (!from || !to) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        if (from->layout != to->layout && !imaging::CanConvert(from->layout, to->layout))
            return WINCODEC_ERR_UNSUPPORTEDOPERATION;
        hr = source->GetSize(&w_, &h_);
        if (Failed(hr)) return hr;
        if (from->layout == Layout::Indexed8 && to->layout != Layout::Indexed8) {
            Ref<IWICPalette> pal;
            hr = NewPalette(pal.put());
            if (Failed(hr)) return hr;
            hr = source->CopyPalette(pal.get());
            if (Failed(hr)) return hr;
            uint32_t n = 0, got = 0;
            pal->GetColorCount(&n);
            palette_.resize(n);
            pal->GetColors(n, palette_.data(), &got);
            palette_.resize(got);
        }
        from_ = from;
        to_ = to;
        source_ = Ref<IWICBitmapSource>::Share(source);
        return S_OK;
    }
    HRESULT CanConvert(REFGUID from, REFGUID to, bool* can) override {
        if (!can) return E_INVALIDARG;
        const FormatDesc* f = FindFormat(from);
        const FormatDesc* t = FindFormat(to);
        *can = f && t && (f->layout == t->layout || imaging::CanConvert(f->layout, t->layout));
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
        *format = *to_->id;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette* palette) override {
        if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
        if (to_->layout == Layout::Indexed8) return source_->CopyPalette(palette);
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }
    HRESULT CopyPixels(const WICRect* rect, uint32_t stride, uint32_t size, uint8_t* buf) override {
        if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
        if (from_->layout == to_->layout) return source_->CopyPixels(rect, stride, size, buf);
        WICRect r;
        HRESULT hr = CheckCopy(rect, w_, h_, BytesPerPixel(*to_), stride, size, buf, r);
        if (Failed(hr) || r.Width == 0 || r.Height == 0) return hr;
        uint64_t srcRow = uint64_t(r.Width) * BytesPerPixel(*from_);
        uint32_t bandRows =
            static_cast<uint32_t>(std::clamp<uint64_t>(kBandBytes / srcRow, 1, r.Height));
        try {
            band_.resize(srcRow * bandRows);
            rgba_.resize(size_t(r.Width) * 4);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        for (int32_t y = 0; y < r.Height; y += static_cast<int32_t>(bandRows)) {
            int32_t rows = std::min<int32_t>(static_cast<int32_t>(bandRows), r.Height - y);
            WICRect br{r.X, r.Y + y, r.Width, rows};
            hr = source_->CopyPixels(&br, static_cast<uint32_t>(srcRow),
                                     static_cast<uint32_t>(srcRow * rows), band_.data());
            if (Failed(hr)) return hr;
            for (int32_t i = 0; i < rows; ++i) {
                RowToRgba(from_->layout, band_.data() + srcRow * i, r.Width, palette_.data(),
                          static_cast<uint32_t>(palette_.size()), rgba_.data());
                RowFromRgba(to_->layout, rgba_.data(), r.Width, buf + size_t(stride) * (y + i));
            }
        }
        return S_OK;
    }

private:
    Ref<IWICBitmapSource> source_;
    const FormatDesc* from_ = nullptr;
    const FormatDesc* to_ = nullptr;
    uint32_t w_ = 0, h_ = 0;
    std::vector<WICColor> palette_;
    std::vector<uint8_t> band_, rgba_;
};

}  // namespace

HRESULT NewFormatConverter(IWICFormatConverter** out) {
    return HandOut(New<FormatConverter>(), out);
}

// [SECTION] Scaler -----------------------------------------------------------------------------

namespace {

struct Taps {
    std::vector<uint32_t> first;  // per output index: offset into index/weight
    std::vector<uint32_t> index;  // source index of each tap
    std::vector<float> weight;    // its share of the output pixel
};

// The part of each source pixel that lies under each output pixel, as a fraction of the
// output pixel's area along one axis.
Taps MakeTaps(uint32_t src, uint32_t dst) {
    Taps t;
    t.first.reserve(dst + 1);
    double scale = double(src) / dst;
    for (uint32_t o = 0; o < dst; ++o) {
        t.first.push_back(static_cast<uint32_t>(t.index.size()));
        double a = o * scale, b = (o + 1) * scale;
        uint32_t s0 = static_cast<uint32_t>(std::floor(a));
        uint32_t s1 = std::min<uint32_t>(src, static_cast<uint32_t>(std::ceil(b)));
        if (s1 <= s0) s1 = std::min(src, s0 + 1);
        for (uint32_t s = s0; s < s1; ++s) {
            double w = (std::min<double>(b, s + 1) - std::max<double>(a, s)) / (b - a);
            if (w <= 0) continue;
            t.index.push_back(s);
            t.weight.push_back(static_cast<float>(w));
        }
    }
    t.first.push_back(static_cast<uint32_t>(t.index.size()));
    return t;
}

class Scaler final : public Object<IWICBitmapScaler> {
public:
    HRESULT Initialize(IWICBitmapSource* source, uint32_t w, uint32_t h,
                       WICBitmapInterpolationMode) override {
        if (!source || w == 0 || h == 0) return E_INVALIDARG;
        if (source_) return WINCODEC_ERR_WRONGSTATE;
        if (!SizeAllowed(w, h)) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
        // A frame with a cheaper source of at least this size (a raw file's preview) is scaled
        // from that source instead.
        Ref<IWICBitmapSource> cheaper;
        void* p = nullptr;
        if (Succeeded(source->QueryInterface(IID_ICheaperSource, &p)) && p) {
            Ref<ICheaperSource> c(static_cast<ICheaperSource*>(p));
            IWICBitmapSource* s = nullptr;
            if (c->CheaperSource(w, h, &s) == S_OK && s) cheaper.Reset(s);
        }
        if (cheaper) source = cheaper.get();
        HRESULT hr = source->GetPixelFormat(&format_);
        if (Failed(hr)) return hr;
        const FormatDesc* f = FindFormat(format_);
        if (!f || f->bitsPerChannel != 8 || f->layout == Layout::Indexed8 ||
            f->layout == Layout::CMYK32)
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        bpp_ = BytesPerPixel(*f);
        hr = source->GetSize(&sw_, &sh_);
        if (Failed(hr)) return hr;
        if (sw_ == 0 || sh_ == 0) return E_INVALIDARG;
        try {
            h_ = MakeTaps(sw_, w);
            v_ = MakeTaps(sh_, h);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        dw_ = w;
        dh_ = h;
        source_ = Ref<IWICBitmapSource>::Share(source);
        return S_OK;
    }
    HRESULT GetSize(uint32_t* w, uint32_t* h) override {
        if (!w || !h) return E_INVALIDARG;
        if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
        *w = dw_;
        *h = dh_;
        return S_OK;
    }
    HRESULT GetPixelFormat(GUID* format) override {
        if (!format) return E_INVALIDARG;
        if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
        *format = format_;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT CopyPixels(const WICRect* rect, uint32_t stride, uint32_t size, uint8_t* buf) override {
        if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
        WICRect r;
        HRESULT hr = CheckCopy(rect, dw_, dh_, bpp_, stride, size, buf, r);
        if (Failed(hr) || r.Width == 0 || r.Height == 0) return hr;
        if (dw_ == sw_ && dh_ == sh_) return source_->CopyPixels(&r, stride, size, buf);
        size_t cols = size_t(r.Width) * bpp_;
        try {
            acc_.assign(cols, 0.f);
            hrow_.resize(cols);
            uint64_t srcRow = uint64_t(sw_) * bpp_;
            bandRows_ = static_cast<uint32_t>(std::clamp<uint64_t>(kBandBytes / srcRow, 1, sh_));
            band_.resize(srcRow * bandRows_);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        cachedRow_ = UINT32_MAX;
        for (int32_t y = 0; y < r.Height; ++y) {
            uint32_t oy = static_cast<uint32_t>(r.Y + y);
            std::fill(acc_.begin(), acc_.end(), 0.f);
            for (uint32_t t = v_.first[oy]; t < v_.first[oy + 1]; ++t) {
                hr = Horizontal(v_.index[t], r);
                if (Failed(hr)) return hr;
                const float wy = v_.weight[t];
                float* __restrict acc = acc_.data();
                const float* __restrict hr = hrow_.data();
                for (size_t i = 0; i < cols; ++i)
                    acc[i] += wy * hr[i];
            }
            uint8_t* d = buf + size_t(stride) * y;
            for (size_t i = 0; i < cols; ++i) {
                float v = acc_[i] + 0.5f;
                d[i] = static_cast<uint8_t>(v <= 0.f ? 0.f : (v >= 255.f ? 255.f : v));
            }
        }
        return S_OK;
    }

private:
    // Brings source row sy into the band (reading forward in bands) and averages it across.
    HRESULT Horizontal(uint32_t sy, const WICRect& r) {
        if (sy == cachedRow_) return S_OK;
        if (!bandValid_ || sy < bandStart_ || sy >= bandStart_ + bandCount_) {
            uint32_t rows = std::min(bandRows_, sh_ - sy);
            uint64_t srcRow = uint64_t(sw_) * bpp_;
            WICRect br{0, static_cast<int32_t>(sy), static_cast<int32_t>(sw_),
                       static_cast<int32_t>(rows)};
            bandValid_ = false;
            HRESULT hr = source_->CopyPixels(&br, static_cast<uint32_t>(srcRow),
                                             static_cast<uint32_t>(srcRow * rows), band_.data());
            if (Failed(hr)) return hr;
            bandValid_ = true;
            bandStart_ = sy;
            bandCount_ = rows;
        }
        const uint8_t* s = band_.data() + uint64_t(sy - bandStart_) * sw_ * bpp_;
        switch (bpp_) {
            case 1:
                Across<1>(s, r);
                break;
            case 3:
                Across<3>(s, r);
                break;
            default:
                Across<4>(s, r);
                break;
        }
        cachedRow_ = sy;
        return S_OK;
    }

    // The horizontal pass with the channel count known to the compiler, so that the inner
    // loops unroll (this pass dominates the scaler's time).
    template <uint32_t C>
    void Across(const uint8_t* s, const WICRect& r) {
        const uint32_t* first = h_.first.data();
        const uint32_t* index = h_.index.data();
        const float* weight = h_.weight.data();
        float* out = hrow_.data();
        for (int32_t x = 0; x < r.Width; ++x, out += C) {
            uint32_t ox = static_cast<uint32_t>(r.X + x);
            float acc[C] = {};
            for (uint32_t t = first[ox]; t < first[ox + 1]; ++t) {
                const uint8_t* p = s + size_t(index[t]) * C;
                float w = weight[t];
                for (uint32_t c = 0; c < C; ++c)
                    acc[c] += w * p[c];
            }
            for (uint32_t c = 0; c < C; ++c)
                out[c] = acc[c];
        }
    }

    Ref<IWICBitmapSource> source_;
    GUID format_{};
    uint32_t bpp_ = 0, sw_ = 0, sh_ = 0, dw_ = 0, dh_ = 0;
    Taps h_, v_;
    std::vector<float> acc_, hrow_;
    std::vector<uint8_t> band_;
    uint32_t bandRows_ = 0, bandStart_ = 0, bandCount_ = 0, cachedRow_ = UINT32_MAX;
    bool bandValid_ = false;
};

}  // namespace

HRESULT NewScaler(IWICBitmapScaler** out) {
    return HandOut(New<Scaler>(), out);
}

// [SECTION] Bitmap and lock --------------------------------------------------------------------

namespace {

class Bitmap;

class BitmapLock final : public Object<IWICBitmapLock> {
public:
    BitmapLock(Bitmap* owner, WICRect r, bool write);
    ~BitmapLock() override;
    HRESULT GetSize(uint32_t* w, uint32_t* h) override {
        if (!w || !h) return E_INVALIDARG;
        *w = static_cast<uint32_t>(r_.Width);
        *h = static_cast<uint32_t>(r_.Height);
        return S_OK;
    }
    HRESULT GetStride(uint32_t* stride) override;
    HRESULT GetDataPointer(uint32_t* size, uint8_t** data) override;
    HRESULT GetPixelFormat(GUID* format) override;

private:
    Bitmap* owner_;
    WICRect r_;
    bool write_;
};

class Bitmap final : public Object<IWICBitmap> {
public:
    Bitmap(uint32_t w, uint32_t h, const FormatDesc& f, uint32_t stride, PooledBuffer px)
        : w_(w), h_(h), f_(f), stride_(stride), pixels_(std::move(px)) {}
    HRESULT GetSize(uint32_t* w, uint32_t* h) override {
        if (!w || !h) return E_INVALIDARG;
        *w = w_;
        *h = h_;
        return S_OK;
    }
    HRESULT GetPixelFormat(GUID* format) override {
        if (!format) return E_INVALIDARG;
        *format = *f_.id;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette* palette) override {
        if (!palette) return E_INVALIDARG;
        if (palette_.empty()) return WINCODEC_ERR_PALETTEUNAVAILABLE;
        return palette->InitializeCustom(palette_.data(), static_cast<uint32_t>(palette_.size()));
    }
    HRESULT CopyPixels(const WICRect* rect, uint32_t stride, uint32_t size, uint8_t* buf) override {
        WICRect r;
        HRESULT hr = CheckCopy(rect, w_, h_, BytesPerPixel(f_), stride, size, buf, r);
        if (Failed(hr) || r.Width == 0 || r.Height == 0) return hr;
        CopyRect(pixels_.data(), stride_, BytesPerPixel(f_), r, stride, buf);
        return S_OK;
    }
    HRESULT Lock(const WICRect* rect, uint32_t flags, IWICBitmapLock** lock) override {
        if (!lock) return E_INVALIDARG;
        *lock = nullptr;
        WICRect r{0, 0, static_cast<int32_t>(w_), static_cast<int32_t>(h_)};
        if (rect) r = *rect;
        if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 || uint64_t(r.X) + r.Width > w_ ||
            uint64_t(r.Y) + r.Height > h_)
            return E_INVALIDARG;
        bool write = (flags & WICBitmapLockWrite) != 0;
        std::lock_guard<std::mutex> g(mutex_);
        // One writer, or any number of readers, at a time.
        if (writeLocked_ || (write && readLocks_ > 0)) return WINCODEC_ERR_ALREADYLOCKED;
        if (write)
            writeLocked_ = true;
        else
            ++readLocks_;
        return HandOut(New<BitmapLock>(this, r, write), lock);
    }
    HRESULT SetPalette(IWICPalette* palette) override {
        if (!palette) return E_INVALIDARG;
        uint32_t n = 0, got = 0;
        palette->GetColorCount(&n);
        std::vector<WICColor> c(n);
        HRESULT hr = palette->GetColors(n, c.data(), &got);
        if (Failed(hr)) return hr;
        c.resize(got);
        palette_ = std::move(c);
        return S_OK;
    }

    void Unlock(bool write) {
        std::lock_guard<std::mutex> g(mutex_);
        if (write)
            writeLocked_ = false;
        else if (readLocks_ > 0)
            --readLocks_;
    }
    uint32_t w_, h_;
    const FormatDesc& f_;
    uint32_t stride_;
    PooledBuffer pixels_;  // not zero-filled: whoever locks it writes it
    std::vector<WICColor> palette_;
    std::mutex mutex_;
    bool writeLocked_ = false;
    int readLocks_ = 0;
};

BitmapLock::BitmapLock(Bitmap* owner, WICRect r, bool write) : owner_(owner), r_(r), write_(write) {
    owner_->AddRef();
}
BitmapLock::~BitmapLock() {
    owner_->Unlock(write_);
    owner_->Release();
}
HRESULT BitmapLock::GetStride(uint32_t* stride) {
    if (!stride) return E_INVALIDARG;
    *stride = owner_->stride_;
    return S_OK;
}
HRESULT BitmapLock::GetDataPointer(uint32_t* size, uint8_t** data) {
    if (!size || !data) return E_INVALIDARG;
    uint32_t bpp = BytesPerPixel(owner_->f_);
    *data = owner_->pixels_.data() + size_t(r_.Y) * owner_->stride_ + size_t(r_.X) * bpp;
    *size = static_cast<uint32_t>(uint64_t(owner_->stride_) * (r_.Height - 1) +
                                  uint64_t(r_.Width) * bpp);
    return S_OK;
}
HRESULT BitmapLock::GetPixelFormat(GUID* format) {
    return owner_->GetPixelFormat(format);
}

}  // namespace

HRESULT NewBitmap(uint32_t w, uint32_t h, REFGUID format, IWICBitmap** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    const FormatDesc* f = FindFormat(format);
    if (!f) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (!SizeAllowed(w, h)) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    // Rows are padded to 4 bytes; a lock reports the stride and the byte count as 32-bit values.
    uint64_t stride = (uint64_t(w) * BytesPerPixel(*f) + 3) & ~uint64_t(3);
    uint64_t bytes = stride * h;
    if (bytes > 0xFFFFFFFFull) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    PooledBuffer px(static_cast<size_t>(bytes));
    if (!px.data()) return E_OUTOFMEMORY;
    return HandOut(New<Bitmap>(w, h, *f, static_cast<uint32_t>(stride), std::move(px)), out);
}

}  // namespace lumora::imaging

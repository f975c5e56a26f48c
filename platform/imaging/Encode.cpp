// Encoders of the imaging layer: the encoder and frame-encoder objects, the option bag, the
// orientation metadata writer, and the BMP writer (our own code).
//
// Formats each container's frame takes (SetPixelFormat answers with the nearest):
//   PNG  32bppBGRA, 32bppBGR, 24bppBGR, 8bppGray, 8bppIndexed; anything else becomes 32bppBGRA.
//   JPEG 24bppBGR, or 8bppGray; quality from the option "ImageQuality" (0..1, default 0.9).
//   TIFF 32bppBGRA, 24bppBGR, 8bppGray; anything else becomes 32bppBGRA.
//   GIF  8bppIndexed only, with the frame's or the encoder's palette (at most 256 colours).
//   BMP  24bppBGR only (rows padded to 4 bytes, bottom row first).
// Orientation is written for JPEG ("/app1/ifd/{ushort=274}") and TIFF ("/ifd/{ushort=274}");
// a colour context's profile is embedded by PNG, JPEG and TIFF. Frames are encoded in memory
// at Frame.Commit and handed to the stream in one write.
//
// Index
//   [SECTION] Option bag
//   [SECTION] Metadata writer
//   [SECTION] Frame encoder
//   [SECTION] Encoder
//   [SECTION] BMP writer
#include <algorithm>
#include <cmath>

#include "imaging/Internal.h"

namespace lumora::imaging {

namespace {

enum class Container { Png, Jpeg, Tiff, Gif, Bmp };

// [SECTION] Option bag -------------------------------------------------------------------------

class OptionBag final : public Object<IPropertyBag2> {
public:
    explicit OptionBag(Container c) : c_(c) {}
    HRESULT Write(uint32_t count, const PROPBAG2* bags, const VARIANT* values) override {
        if (count > 0 && (!bags || !values)) return E_INVALIDARG;
        for (uint32_t i = 0; i < count; ++i) {
            const char* name = bags[i].pstrName;
            if (!name) return E_INVALIDARG;
            if (c_ == Container::Jpeg && std::string(name) == "ImageQuality") {
                if (values[i].vt != VT_R4) return WINCODEC_ERR_PROPERTYUNEXPECTEDTYPE;
                float q = values[i].fltVal;
                if (!(q >= 0.f && q <= 1.f)) return WINCODEC_ERR_VALUEOUTOFRANGE;
                quality_ = q;
                continue;
            }
            return WINCODEC_ERR_PROPERTYNOTSUPPORTED;
        }
        return S_OK;
    }
    HRESULT Read(uint32_t count, const PROPBAG2* bags, VARIANT* values, HRESULT* results) override {
        if (count > 0 && (!bags || !values)) return E_INVALIDARG;
        HRESULT all = S_OK;
        for (uint32_t i = 0; i < count; ++i) {
            HRESULT hr = WINCODEC_ERR_PROPERTYNOTFOUND;
            if (c_ == Container::Jpeg && bags[i].pstrName &&
                std::string(bags[i].pstrName) == "ImageQuality") {
                values[i].vt = VT_R4;
                values[i].fltVal = quality_ < 0 ? 0.9f : quality_;
                hr = S_OK;
            }
            if (results) results[i] = hr;
            if (Failed(hr)) all = hr;
        }
        return all;
    }
    float Quality() const { return quality_; }

private:
    Container c_;
    float quality_ = -1;
};

// [SECTION] Metadata writer --------------------------------------------------------------------

struct FrameState;

bool SameText(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

class QueryWriter final : public Object<IWICMetadataQueryWriter> {
public:
    QueryWriter(Container c, GUID container, std::shared_ptr<int> orientation)
        : c_(c), container_(container), orientation_(std::move(orientation)) {}
    HRESULT GetContainerFormat(GUID* format) override {
        if (!format) return E_INVALIDARG;
        *format = container_;
        return S_OK;
    }
    HRESULT GetMetadataByName(const char* name, PROPVARIANT* value) override {
        if (!name) return E_INVALIDARG;
        if (!Accepts(name) || *orientation_ == 0) return WINCODEC_ERR_PROPERTYNOTFOUND;
        if (value) {
            value->vt = VT_UI2;
            value->uiVal = static_cast<uint16_t>(*orientation_);
        }
        return S_OK;
    }
    HRESULT SetMetadataByName(const char* name, const PROPVARIANT* value) override {
        if (!name || !value) return E_INVALIDARG;
        if (!Accepts(name)) return WINCODEC_ERR_INVALIDQUERYREQUEST;
        uint32_t v;
        switch (value->vt) {
            case VT_UI1:
                v = value->bVal;
                break;
            case VT_UI2:
                v = value->uiVal;
                break;
            case VT_UI4:
                v = value->ulVal;
                break;
            default:
                return WINCODEC_ERR_PROPERTYUNEXPECTEDTYPE;
        }
        if (v == 0 || v > 0xFFFF) return WINCODEC_ERR_VALUEOUTOFRANGE;
        *orientation_ = static_cast<int>(v);
        return S_OK;
    }
    HRESULT RemoveMetadataByName(const char* name) override {
        if (!name) return E_INVALIDARG;
        if (!Accepts(name)) return WINCODEC_ERR_PROPERTYNOTFOUND;
        *orientation_ = 0;
        return S_OK;
    }

private:
    bool Accepts(const char* name) const {
        if (c_ == Container::Jpeg)
            return SameText(name, "/app1/ifd/{ushort=274}") ||
                   SameText(name, "System.Photo.Orientation");
        if (c_ == Container::Tiff)
            return SameText(name, "/ifd/{ushort=274}") ||
                   SameText(name, "System.Photo.Orientation");
        return false;
    }
    Container c_;
    GUID container_;
    std::shared_ptr<int> orientation_;
};

// [SECTION] Frame encoder ----------------------------------------------------------------------

class Encoder;

class FrameEncoder final : public Object<IWICBitmapFrameEncode> {
public:
    FrameEncoder(Container c, GUID container, Encoder* owner, OptionBag* bag);
    ~FrameEncoder() override;

    HRESULT Initialize(IPropertyBag2* options) override {
        if (initialized_) return WINCODEC_ERR_WRONGSTATE;
        // The bag this frame handed out is the only one it reads.
        if (options && options == static_cast<IPropertyBag2*>(bag_)) quality_ = bag_->Quality();
        initialized_ = true;
        return S_OK;
    }
    HRESULT SetSize(uint32_t w, uint32_t h) override {
        if (!initialized_ || !pixels_.empty()) return WINCODEC_ERR_WRONGSTATE;
        if (!SizeAllowed(w, h)) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
        if (c_ == Container::Gif && (w > 0xFFFF || h > 0xFFFF))
            return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
        if (c_ == Container::Jpeg && (w > 65500 || h > 65500))
            return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
        w_ = w;
        h_ = h;
        return S_OK;
    }
    HRESULT SetPixelFormat(GUID* format) override {
        if (!format) return E_INVALIDARG;
        if (!initialized_ || !pixels_.empty()) return WINCODEC_ERR_WRONGSTATE;
        const FormatDesc* f = FindFormat(*format);
        Layout want = f ? f->layout : Layout::BGRA32;
        Layout take;
        switch (c_) {
            case Container::Png:
                take = (want == Layout::BGRA32 || want == Layout::BGRX32 || want == Layout::BGR24 ||
                        want == Layout::Gray8 || want == Layout::Indexed8)
                           ? want
                           : Layout::BGRA32;
                break;
            case Container::Jpeg:
                take = want == Layout::Gray8 ? Layout::Gray8 : Layout::BGR24;
                break;
            case Container::Tiff:
                take = (want == Layout::BGR24 || want == Layout::Gray8) ? want : Layout::BGRA32;
                break;
            case Container::Gif:
                take = Layout::Indexed8;
                break;
            default:
                take = Layout::BGR24;
                break;
        }
        layout_ = take;
        formatSet_ = true;
        *format = *Describe(take).id;
        return S_OK;
    }
    HRESULT SetColorContexts(uint32_t count, IWICColorContext** contexts) override {
        if (!initialized_) return WINCODEC_ERR_WRONGSTATE;
        if (count == 0) {
            icc_.clear();
            return S_OK;
        }
        if (!contexts || !contexts[0]) return E_INVALIDARG;
        if (c_ == Container::Gif || c_ == Container::Bmp) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
        uint32_t n = 0;
        HRESULT hr = contexts[0]->GetProfileBytes(0, nullptr, &n);
        if (Failed(hr)) return hr;
        std::vector<uint8_t> bytes(n);
        hr = contexts[0]->GetProfileBytes(n, bytes.data(), &n);
        if (Failed(hr)) return hr;
        icc_ = std::move(bytes);
        return S_OK;
    }
    HRESULT SetPalette(IWICPalette* palette) override {
        if (!palette) return E_INVALIDARG;
        if (!initialized_) return WINCODEC_ERR_WRONGSTATE;
        return ReadPalette(palette, palette_);
    }
    HRESULT WritePixels(uint32_t lines, uint32_t stride, uint32_t size, const uint8_t* px) override;
    HRESULT Commit() override;
    HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter** writer) override {
        if (!writer) return E_INVALIDARG;
        *writer = nullptr;
        if (!initialized_) return WINCODEC_ERR_WRONGSTATE;
        if (c_ != Container::Jpeg && c_ != Container::Tiff)
            return WINCODEC_ERR_UNSUPPORTEDOPERATION;
        return HandOut(New<QueryWriter>(c_, container_, orientation_), writer);
    }

    static HRESULT ReadPalette(IWICPalette* palette, std::vector<WICColor>& out) {
        uint32_t n = 0, got = 0;
        HRESULT hr = palette->GetColorCount(&n);
        if (Failed(hr)) return hr;
        if (n > 256) return E_INVALIDARG;
        std::vector<WICColor> c(n);
        hr = palette->GetColors(n, c.data(), &got);
        if (Failed(hr)) return hr;
        c.resize(std::min(n, got));
        out = std::move(c);
        return S_OK;
    }

private:
    Container c_;
    GUID container_;
    Encoder* owner_;
    OptionBag* bag_;
    bool initialized_ = false, formatSet_ = false, committed_ = false;
    uint32_t w_ = 0, h_ = 0, lines_ = 0;
    Layout layout_ = Layout::BGRA32;
    float quality_ = -1;
    std::vector<uint8_t> icc_;
    std::vector<WICColor> palette_;
    std::shared_ptr<int> orientation_ = std::make_shared<int>(0);
    std::vector<uint8_t> pixels_;
};

// [SECTION] Encoder ----------------------------------------------------------------------------

class Encoder final : public Object<IWICBitmapEncoder> {
public:
    Encoder(Container c, GUID container) : c_(c), container_(container) {}
    HRESULT Initialize(IWICStream* stream, WICBitmapEncoderCacheOption) override {
        if (!stream) return E_INVALIDARG;
        if (stream_) return WINCODEC_ERR_WRONGSTATE;
        stream_ = Ref<IWICStream>::Share(stream);
        return S_OK;
    }
    HRESULT GetContainerFormat(GUID* format) override {
        if (!format) return E_INVALIDARG;
        *format = container_;
        return S_OK;
    }
    HRESULT SetPalette(IWICPalette* palette) override {
        if (!palette) return E_INVALIDARG;
        if (!stream_) return WINCODEC_ERR_NOTINITIALIZED;
        if (c_ != Container::Gif) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
        return FrameEncoder::ReadPalette(palette, palette_);
    }
    HRESULT CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** options) override {
        if (!frame) return E_INVALIDARG;
        *frame = nullptr;
        if (options) *options = nullptr;
        if (!stream_) return WINCODEC_ERR_NOTINITIALIZED;
        // One frame a file: the animated and multi-page writers are not needed here.
        if (frames_ > 0) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
        OptionBag* bag = New<OptionBag>(c_);
        if (!bag) return E_OUTOFMEMORY;
        FrameEncoder* f = New<FrameEncoder>(c_, container_, this, bag);
        if (!f) {
            bag->Release();
            return E_OUTOFMEMORY;
        }
        ++frames_;
        *frame = f;
        if (options)
            *options = bag;
        else
            bag->Release();
        return S_OK;
    }
    HRESULT Commit() override {
        if (!stream_) return WINCODEC_ERR_NOTINITIALIZED;
        if (!frameCommitted_ || committed_) return WINCODEC_ERR_WRONGSTATE;
        committed_ = true;
        return S_OK;
    }

    HRESULT WriteFrame(const std::vector<uint8_t>& bytes) {
        if (frameCommitted_) return WINCODEC_ERR_WRONGSTATE;
        size_t done = 0;
        while (done < bytes.size()) {
            uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(bytes.size() - done, 1u << 30));
            uint32_t written = 0;
            HRESULT hr = stream_->Write(bytes.data() + done, chunk, &written);
            if (Failed(hr)) return hr;
            if (written == 0) return WINCODEC_ERR_STREAMWRITE;
            done += written;
        }
        frameCommitted_ = true;
        return S_OK;
    }
    const std::vector<WICColor>& Palette() const { return palette_; }

private:
    Container c_;
    GUID container_;
    Ref<IWICStream> stream_;
    std::vector<WICColor> palette_;
    int frames_ = 0;
    bool frameCommitted_ = false, committed_ = false;
};

FrameEncoder::FrameEncoder(Container c, GUID container, Encoder* owner, OptionBag* bag)
    : c_(c), container_(container), owner_(owner), bag_(bag) {
    owner_->AddRef();
    bag_->AddRef();
}

FrameEncoder::~FrameEncoder() {
    bag_->Release();
    owner_->Release();
}

HRESULT FrameEncoder::WritePixels(uint32_t lines, uint32_t stride, uint32_t size,
                                  const uint8_t* px) {
    if (!initialized_ || w_ == 0 || committed_) return WINCODEC_ERR_WRONGSTATE;
    if (!formatSet_) {
        GUID bgra = ids::GUID_WICPixelFormat32bppBGRA;
        SetPixelFormat(&bgra);
    }
    if (lines == 0) return S_OK;
    if (!px || uint64_t(lines_) + lines > h_) return E_INVALIDARG;
    uint64_t row = uint64_t(w_) * BytesPerPixel(Describe(layout_));
    if (stride < row || size < uint64_t(stride) * (lines - 1) + row) return E_INVALIDARG;
    if (pixels_.empty()) {
        try {
            pixels_.resize(row * h_);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    for (uint32_t y = 0; y < lines; ++y)
        std::memcpy(pixels_.data() + row * (lines_ + y), px + uint64_t(stride) * y, row);
    lines_ += lines;
    return S_OK;
}

HRESULT FrameEncoder::Commit() {
    if (committed_ || lines_ != h_ || h_ == 0) return WINCODEC_ERR_WRONGSTATE;
    EncodeJob job;
    job.width = w_;
    job.height = h_;
    job.layout = layout_;
    job.stride = size_t(w_) * BytesPerPixel(Describe(layout_));
    job.pixels = pixels_.data();
    job.palette = palette_.empty() ? owner_->Palette() : palette_;
    job.icc = icc_;
    job.orientation = *orientation_;
    job.quality = quality_;
    if (layout_ == Layout::Indexed8 && job.palette.empty()) return WINCODEC_ERR_PALETTEUNAVAILABLE;
    std::vector<uint8_t> bytes;
    HRESULT hr;
    const MemoryWatch watch;
    try {
        switch (c_) {
            case Container::Png:
                hr = EncodePng(job, bytes);
                break;
            case Container::Jpeg:
                hr = EncodeJpeg(job, bytes);
                break;
            case Container::Tiff:
                hr = EncodeTiff(job, bytes);
                break;
            case Container::Gif:
                hr = EncodeGif(job, bytes);
                break;
            default:
                hr = EncodeBmp(job, bytes);
                break;
        }
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    hr = watch.Result(hr);
    if (Failed(hr)) return hr;
    hr = owner_->WriteFrame(bytes);
    if (Succeeded(hr)) committed_ = true;
    return hr;
}

}  // namespace

HRESULT NewEncoder(REFGUID container, IWICBitmapEncoder** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    Container c;
    if (container == ids::GUID_ContainerFormatPng)
        c = Container::Png;
    else if (container == ids::GUID_ContainerFormatJpeg)
        c = Container::Jpeg;
    else if (container == ids::GUID_ContainerFormatTiff)
        c = Container::Tiff;
    else if (container == ids::GUID_ContainerFormatGif)
        c = Container::Gif;
    else if (container == ids::GUID_ContainerFormatBmp)
        c = Container::Bmp;
    else
        return WINCODEC_ERR_COMPONENTNOTFOUND;
    return HandOut(New<Encoder>(c, container), out);
}

// [SECTION] BMP writer -------------------------------------------------------------------------

HRESULT EncodeBmp(const EncodeJob& job, std::vector<uint8_t>& out) {
    if (job.layout != Layout::BGR24) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    uint64_t stride = (uint64_t(job.width) * 3 + 3) & ~uint64_t(3);
    uint64_t image = stride * job.height;
    if (54 + image > 0xFFFFFFFFull) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    out.assign(static_cast<size_t>(54 + image), 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, static_cast<uint32_t>(54 + image));
    put32(10, 54);
    put32(14, 40);
    put32(18, job.width);
    put32(22, job.height);  // positive: bottom row first
    out[26] = 1;
    out[28] = 24;
    put32(34, static_cast<uint32_t>(image));
    put32(38, 2835);  // 72 dpi
    put32(42, 2835);
    for (uint32_t y = 0; y < job.height; ++y)
        std::memcpy(out.data() + 54 + stride * (job.height - 1 - y), job.pixels + job.stride * y,
                    size_t(job.width) * 3);
    return S_OK;
}

}  // namespace lumora::imaging

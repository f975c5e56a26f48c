#include "export/WicEncoder.h"

#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>
#include <unordered_map>

#include "common/Parallel.h"
#include "imaging/WicInterfaces.h"
#include "wic/Wic.h"

namespace lumora {

using namespace wic;

namespace {

// A step that ran out of memory is an allocation that failed, whichever step it was: callers
// tell the user so in a sentence of their own, and never show the step and its code.
void Check(HRESULT hr, const char* step) {
    if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
    if (Failed(hr)) throw WicException(step, hr);
}

// A write stream that collects the encoded file in memory, so an export needs no temporary
// file. Reference counted like any stream the encoder holds; the last Release deletes it.
class GrowingStream final : public IWICStream {
public:
    HRESULT QueryInterface(const com::IID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!(iid == com::IID_IUnknown)) return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IUnknown*>(this);
        return S_OK;
    }
    com::ULONG AddRef() override { return ++refs_; }
    com::ULONG Release() override {
        const com::ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT Read(void*, uint32_t, uint32_t*) override { return E_NOTIMPL; }
    HRESULT Write(const void* data, uint32_t size, uint32_t* written) override {
        if (!data && size) return E_INVALIDARG;
        try {
            const uint64_t end = pos_ + size;
            if (end > bytes_.size()) bytes_.resize(static_cast<size_t>(end));
            if (size) std::memcpy(bytes_.data() + pos_, data, size);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        pos_ += size;
        if (written) *written = size;
        return S_OK;
    }
    HRESULT Seek(int64_t move, StreamSeek origin, uint64_t* position) override {
        const int64_t base = origin == STREAM_SEEK_CUR   ? static_cast<int64_t>(pos_)
                             : origin == STREAM_SEEK_END ? static_cast<int64_t>(bytes_.size())
                                                         : 0;
        if (origin > STREAM_SEEK_END || base + move < 0) return E_INVALIDARG;
        pos_ = static_cast<uint64_t>(base + move);
        if (position) *position = pos_;
        return S_OK;
    }
    HRESULT InitializeFromFilename(const char*, uint32_t) override {
        return WINCODEC_ERR_WRONGSTATE;
    }
    HRESULT InitializeFromMemory(uint8_t*, uint32_t) override { return WINCODEC_ERR_WRONGSTATE; }

    std::vector<uint8_t> Take() { return std::move(bytes_); }

private:
    ~GrowingStream() = default;
    std::atomic<com::ULONG> refs_{1};
    std::vector<uint8_t> bytes_;
    uint64_t pos_ = 0;
};

}  // namespace

std::pair<std::vector<uint8_t>, std::vector<uint32_t>> WicEncoder::Index(
    std::span<const uint8_t> bgra, int64_t count) {
    if (count < 0 || static_cast<uint64_t>(count) * 4 > bgra.size())
        throw std::invalid_argument("count: more pixels than the buffer holds");
    std::vector<uint8_t> index(static_cast<size_t>(count));
    std::vector<uint32_t> palette;
    std::unordered_map<uint32_t, uint8_t> seen;
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* p = bgra.data() + i * 4;
        uint32_t c = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
        auto it = seen.find(c);
        if (it == seen.end()) {
            if (palette.size() == 256)
                throw std::invalid_argument("GIF fixture has more than 256 colours");
            it = seen.emplace(c, static_cast<uint8_t>(palette.size())).first;
            palette.push_back(c);
        }
        index[static_cast<size_t>(i)] = it->second;
    }
    return {std::move(index), std::move(palette)};
}

void WicEncoder::Write(const std::string& path, const GUID& container, int32_t width,
                       int32_t height, std::span<const uint8_t> bgra, float quality,
                       int32_t orientation, std::span<const uint8_t> icc) {
    int64_t need = int64_t(width) * int64_t(height) * 4;
    if (need > static_cast<int64_t>(bgra.size()))
        throw std::invalid_argument("bgra: not enough pixels");

    Wic::EnsureCom();
    IWICImagingFactory* factory = Wic::Factory();
    ComScope scope;
    IWICStream* stream = nullptr;
    Check(factory->CreateStream(&stream), "CreateStream");
    scope.Add(stream);
    Check(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE),
          "Stream.InitializeFromFilename");
    EncodeInto(stream, container, width, height, bgra, false, quality, orientation, icc);
    scope.Release();
}

std::vector<uint8_t> WicEncoder::Encode(const GUID& container, int32_t width, int32_t height,
                                        std::span<const uint8_t> rgba) {
    if (int64_t(width) * int64_t(height) * 4 > static_cast<int64_t>(rgba.size()))
        throw std::invalid_argument("rgba: not enough pixels");
    Wic::EnsureCom();
    GrowingStream* stream = new GrowingStream;
    struct Drop {
        GrowingStream* s;
        ~Drop() { s->Release(); }
    } drop{stream};
    EncodeInto(stream, container, width, height, rgba, true, 0.0f, 0, {});
    return stream->Take();
}

void WicEncoder::EncodeInto(IWICStream* stream, const GUID& container, int32_t width,
                            int32_t height, std::span<const uint8_t> pixelsIn, bool rgbaOrder,
                            float quality, int32_t orientation, std::span<const uint8_t> icc) {
    const std::span<const uint8_t> bgra = pixelsIn;  // red and blue exchanged when rgbaOrder
    IWICImagingFactory* factory = Wic::Factory();
    ComScope scope;
    const bool gif = container == ids::GUID_ContainerFormatGif;
    if (gif && rgbaOrder) throw std::invalid_argument("GIF is written from BGRA rows only");

    IWICBitmapEncoder* encoder = nullptr;
    HRESULT hr = Wic::CreateEncoder(factory, container, encoder);
    scope.Add(encoder);
    Check(hr, "CreateEncoder");
    Check(encoder->Initialize(stream, WICBitmapEncoderNoCache), "Encoder.Initialize");

    std::vector<uint8_t> indexes;
    IWICPalette* palette = nullptr;
    if (gif) {
        auto [idx, colours] = Index(bgra, std::max<int64_t>(0, int64_t(width) * height));
        indexes = std::move(idx);
        Check(factory->CreatePalette(&palette), "CreatePalette");
        scope.Add(palette);
        Check(palette->InitializeCustom(colours.empty() ? nullptr : colours.data(),
                                        static_cast<uint32_t>(colours.size())),
              "Palette.InitializeCustom");
        Check(encoder->SetPalette(palette), "Encoder.SetPalette");
    }

    IWICBitmapFrameEncode* frame = nullptr;
    IPropertyBag2* options = nullptr;
    hr = Wic::EncoderCreateNewFrame(encoder, frame, options);
    scope.Add(frame);
    scope.Add(options);
    Check(hr, "CreateNewFrame");

    if (quality > 0 && options) {
        PROPBAG2 bag;
        bag.pstrName = "ImageQuality";
        VARIANT v;
        v.vt = VT_R4;
        v.fltVal = quality;
        Check(options->Write(1, &bag, &v), "ImageQuality");
    }
    Check(frame->Initialize(options), "Frame.Initialize");
    Check(frame->SetSize(static_cast<uint32_t>(width), static_cast<uint32_t>(height)),
          "Frame.SetSize");
    GUID format = gif ? ids::GUID_WICPixelFormat8bppIndexed : ids::GUID_WICPixelFormat32bppBGRA;
    Check(Wic::FrameSetPixelFormat(frame, format), "Frame.SetPixelFormat");
    if (gif) Check(frame->SetPalette(palette), "Frame.SetPalette");

    if (orientation >= 1) {
        IWICMetadataQueryWriter* writer = nullptr;
        Check(Wic::FrameGetMetadataQueryWriter(frame, writer), "GetMetadataQueryWriter");
        PROPVARIANT v;
        v.vt = VT_UI2;
        v.uiVal = static_cast<uint16_t>(orientation);
        const char* query = container == ids::GUID_ContainerFormatJpeg ? "/app1/ifd/{ushort=274}"
                                                                       : "/ifd/{ushort=274}";
        // The writer serves this one value and is released at once, also when the step fails.
        hr = Wic::SetMetadataByName(writer, query, v);
        Wic::Release(writer);
        Check(hr, "SetMetadataByName(orientation)");
    }

    if (!icc.empty()) {
        IWICColorContext* context = nullptr;
        Check(factory->CreateColorContext(&context), "CreateColorContext");
        scope.Add(context);
        Check(context->InitializeFromMemory(icc.data(), static_cast<uint32_t>(icc.size())),
              "ColorContext.InitializeFromMemory");
        Check(Wic::FrameSetColorContexts(frame, context), "Frame.SetColorContexts");
    }

    // The pixels in the format the frame took: the index bytes, the caller's BGRA rows as they
    // are (no copy: the encoder only reads them), RGBA rows with red and blue exchanged once,
    // or 24-bit rows built once with zeroed padding straight from either order.
    const uint8_t* pixels;
    uint64_t stride;
    std::vector<uint8_t> bgr;
    const int red = rgbaOrder ? 0 : 2, blue = rgbaOrder ? 2 : 0;
    if (format == ids::GUID_WICPixelFormat8bppIndexed && gif) {
        pixels = indexes.data();
        stride = static_cast<uint64_t>(width);
    } else if (format == ids::GUID_WICPixelFormat32bppBGRA ||
               format == ids::GUID_WICPixelFormat32bppBGR) {
        pixels = bgra.data();
        stride = uint64_t(width) * 4;
        if (rgbaOrder) {
            bgr.resize(static_cast<size_t>(stride * height));
            ParallelFor(
                int64_t(width) * height,
                [&](int64_t begin, int64_t end) {
                    const uint8_t* s = bgra.data() + begin * 4;
                    uint8_t* d = bgr.data() + begin * 4;
                    for (int64_t i = begin; i < end; ++i, s += 4, d += 4) {
                        d[0] = s[2];
                        d[1] = s[1];
                        d[2] = s[0];
                        d[3] = s[3];
                    }
                },
                1 << 16);
            pixels = bgr.data();
        }
    } else if (format == ids::GUID_WICPixelFormat24bppBGR) {
        stride = (uint64_t(width) * 3 + 3) & ~uint64_t(3);
        bgr.assign(static_cast<size_t>(stride * height), 0);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* s = bgra.data() + uint64_t(y) * width * 4;
            uint8_t* d = bgr.data() + stride * y;
            for (int32_t x = 0; x < width; ++x, s += 4, d += 3) {
                d[0] = s[blue];
                d[1] = s[1];
                d[2] = s[red];
            }
        }
        pixels = bgr.data();
    } else {
        throw WicException("encoder pixel format " + FormatGuid(format),
                           WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    }

    // One call normally; pictures past 4 GiB of rows go in slices, as the interface counts bytes
    // in 32 bits.
    uint64_t rowsPerCall = std::max<uint64_t>(1, 0xFFFFFFFFull / std::max<uint64_t>(stride, 1));
    for (uint64_t y = 0; y < static_cast<uint64_t>(height); y += rowsPerCall) {
        uint64_t lines = std::min<uint64_t>(rowsPerCall, height - y);
        Check(frame->WritePixels(static_cast<uint32_t>(lines), static_cast<uint32_t>(stride),
                                 static_cast<uint32_t>(stride * lines), pixels + stride * y),
              "Frame.WritePixels");
    }
    Check(frame->Commit(), "Frame.Commit");
    Check(encoder->Commit(), "Encoder.Commit");
}

}  // namespace lumora

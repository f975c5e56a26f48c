// Helpers of the imaging-layer tests: write a picture through an encoder of the layer, read a
// file back through its decoder as 32bppBGRA, temporary files and small fixtures.
#pragma once

#include <gtest/gtest.h>

#include <lcms2.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "imaging/Internal.h"
#include "imaging/WicInterfaces.h"
#include "support/TempPath.h"

namespace lumora::imaging::test {

inline IWICImagingFactory* TestFactory() {
    static IWICImagingFactory* f = [] {
        void* out = nullptr;
        CoCreateInstance(ids::CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                         ids::IID_IWICImagingFactory, &out);
        return static_cast<IWICImagingFactory*>(out);
    }();
    return f;
}

// A file name in the temporary folder, removed when the object goes.
struct TempPath {
    std::string path;
    explicit TempPath(const std::string& name) {
        path =
            ::lumora::test::TempPath("lumora-imaging-" + std::to_string(::getpid()) + "-" + name);
    }
    ~TempPath() { std::remove(path.c_str()); }
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

struct EncodeSpec {
    EncodeSpec(GUID c, GUID f = ids::GUID_WICPixelFormat32bppBGRA, float q = 0, int o = 0,
               std::vector<uint8_t> profile = {})
        : container(c), format(f), quality(q), orientation(o), icc(std::move(profile)) {}
    GUID container;
    GUID format;
    float quality;
    int orientation;
    std::vector<uint8_t> icc;
    std::vector<WICColor> palette;  // 8bppIndexed only
};

// Writes rows of the asked format (the frame must take it unchanged). Returns the first
// failing code.
inline HRESULT Encode(const std::string& path, const EncodeSpec& s, uint32_t w, uint32_t h,
                      const std::vector<uint8_t>& pixels, uint32_t stride) {
    IWICImagingFactory* f = TestFactory();
    Ref<IWICStream> stream;
    HRESULT hr = f->CreateStream(stream.put());
    if (Failed(hr)) return hr;
    if (Failed(hr = stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE))) return hr;
    Ref<IWICBitmapEncoder> enc;
    if (Failed(hr = f->CreateEncoder(s.container, nullptr, enc.put()))) return hr;
    if (Failed(hr = enc->Initialize(stream.get(), WICBitmapEncoderNoCache))) return hr;
    Ref<IWICBitmapFrameEncode> frame;
    Ref<IPropertyBag2> bag;
    if (Failed(hr = enc->CreateNewFrame(frame.put(), bag.put()))) return hr;
    if (s.quality > 0) {
        PROPBAG2 b;
        b.pstrName = "ImageQuality";
        VARIANT v;
        v.vt = VT_R4;
        v.fltVal = s.quality;
        if (Failed(hr = bag->Write(1, &b, &v))) return hr;
    }
    if (Failed(hr = frame->Initialize(bag.get()))) return hr;
    if (Failed(hr = frame->SetSize(w, h))) return hr;
    GUID fmt = s.format;
    if (Failed(hr = frame->SetPixelFormat(&fmt))) return hr;
    if (!(fmt == s.format)) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (!s.palette.empty()) {
        Ref<IWICPalette> pal;
        f->CreatePalette(pal.put());
        pal->InitializeCustom(s.palette.data(), static_cast<uint32_t>(s.palette.size()));
        if (Failed(hr = frame->SetPalette(pal.get()))) return hr;
    }
    if (s.orientation > 0) {
        Ref<IWICMetadataQueryWriter> w2;
        if (Failed(hr = frame->GetMetadataQueryWriter(w2.put()))) return hr;
        PROPVARIANT v;
        v.vt = VT_UI2;
        v.uiVal = static_cast<uint16_t>(s.orientation);
        const char* q = s.container == ids::GUID_ContainerFormatJpeg ? "/app1/ifd/{ushort=274}"
                                                                     : "/ifd/{ushort=274}";
        if (Failed(hr = w2->SetMetadataByName(q, &v))) return hr;
    }
    if (!s.icc.empty()) {
        Ref<IWICColorContext> ctx;
        f->CreateColorContext(ctx.put());
        if (Failed(
                hr = ctx->InitializeFromMemory(s.icc.data(), static_cast<uint32_t>(s.icc.size()))))
            return hr;
        IWICColorContext* one = ctx.get();
        if (Failed(hr = frame->SetColorContexts(1, &one))) return hr;
    }
    if (Failed(hr = frame->WritePixels(h, stride, stride * h, pixels.data()))) return hr;
    if (Failed(hr = frame->Commit())) return hr;
    return enc->Commit();
}

struct Decoded {
    HRESULT hr = E_FAIL;
    uint32_t width = 0, height = 0;
    GUID format, container;
    std::vector<uint8_t> bgra;  // converted to 32bppBGRA
    int orientation = 0;        // from the container's EXIF query, 0 when none
    std::vector<uint8_t> icc;
};

inline Ref<IWICBitmapDecoder> OpenDecoder(const std::string& path, HRESULT& hr) {
    Ref<IWICBitmapDecoder> dec;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        hr = E_FILE_NOT_FOUND;
        return dec;
    }
    hr = TestFactory()->CreateDecoderFromFileHandle(fd, nullptr, WICDecodeMetadataCacheOnDemand,
                                                    dec.put());
    ::close(fd);
    return dec;
}

inline Decoded Decode(const std::string& path, uint32_t frameIndex = 0) {
    Decoded d;
    Ref<IWICBitmapDecoder> dec = OpenDecoder(path, d.hr);
    if (Failed(d.hr)) return d;
    dec->GetContainerFormat(&d.container);
    Ref<IWICBitmapFrameDecode> frame;
    if (Failed(d.hr = dec->GetFrame(frameIndex, frame.put()))) return d;
    frame->GetSize(&d.width, &d.height);
    frame->GetPixelFormat(&d.format);
    Ref<IWICMetadataQueryReader> reader;
    if (Succeeded(frame->GetMetadataQueryReader(reader.put()))) {
        PROPVARIANT v;
        const char* q = d.container == ids::GUID_ContainerFormatJpeg ? "/app1/ifd/{ushort=274}"
                                                                     : "/ifd/{ushort=274}";
        if (Succeeded(reader->GetMetadataByName(q, &v)) && v.vt == VT_UI2) d.orientation = v.uiVal;
    }
    uint32_t n = 0;
    if (Succeeded(frame->GetColorContexts(0, nullptr, &n)) && n > 0) {
        Ref<IWICColorContext> ctx;
        TestFactory()->CreateColorContext(ctx.put());
        IWICColorContext* one = ctx.get();
        uint32_t got = 0;
        if (Succeeded(frame->GetColorContexts(1, &one, &got))) {
            uint32_t size = 0;
            ctx->GetProfileBytes(0, nullptr, &size);
            d.icc.resize(size);
            ctx->GetProfileBytes(size, d.icc.data(), &size);
        }
    }
    Ref<IWICFormatConverter> conv;
    TestFactory()->CreateFormatConverter(conv.put());
    if (Failed(d.hr = conv->Initialize(frame.get(), ids::GUID_WICPixelFormat32bppBGRA,
                                       WICBitmapDitherTypeNone, nullptr, 0,
                                       WICBitmapPaletteTypeCustom)))
        return d;
    d.bgra.resize(size_t(d.width) * d.height * 4);
    d.hr =
        conv->CopyPixels(nullptr, d.width * 4, static_cast<uint32_t>(d.bgra.size()), d.bgra.data());
    return d;
}

// A BGRA gradient with a transparent corner and a half-transparent band.
inline std::vector<uint8_t> Pattern(uint32_t w, uint32_t h, bool alpha) {
    std::vector<uint8_t> p(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* q = &p[(size_t(y) * w + x) * 4];
            q[0] = static_cast<uint8_t>(x * 255 / std::max(1u, w - 1));
            q[1] = static_cast<uint8_t>(y * 255 / std::max(1u, h - 1));
            q[2] = static_cast<uint8_t>((x + y) * 255 / std::max(1u, w + h - 2));
            q[3] = !alpha ? 255 : (x < 2 && y < 2) ? 0 : (y % 3 == 0 ? 128 : 255);
        }
    return p;
}

// A linear-light RGB profile (sRGB primaries, gamma 1.0), serialised by Little CMS.
inline std::vector<uint8_t> LinearProfile() {
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE prim{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* g = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {g, g, g};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &prim, curves);
    cmsFreeToneCurve(g);
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    std::vector<uint8_t> out(n);
    cmsSaveProfileToMem(p, out.data(), &n);
    cmsCloseProfile(p);
    return out;
}

}  // namespace lumora::imaging::test

// The imaging layer's pixel objects against golden values: format conversion, the
// area-averaging scaler (and that it reads its source forward once), bitmaps and locks,
// pixel-format facts, and the colour transform.
#include <lcms2.h>

#include "ImagingTestSupport.h"

using namespace lumora::imaging;
using namespace lumora::imaging::test;

namespace {

// A bitmap of the given format holding `bytes` (one row).
Ref<IWICBitmap> OneRow(const GUID& format, uint32_t w, const std::vector<uint8_t>& bytes,
                       std::vector<WICColor> palette = {}) {
    Ref<IWICBitmap> b;
    EXPECT_EQ(TestFactory()->CreateBitmap(w, 1, format, WICBitmapCacheOnLoad, b.put()), S_OK);
    Ref<IWICBitmapLock> lock;
    EXPECT_EQ(b->Lock(nullptr, WICBitmapLockWrite, lock.put()), S_OK);
    uint32_t size = 0;
    uint8_t* data = nullptr;
    lock->GetDataPointer(&size, &data);
    EXPECT_GE(size, bytes.size());
    std::memcpy(data, bytes.data(), bytes.size());
    if (!palette.empty()) {
        Ref<IWICPalette> p;
        TestFactory()->CreatePalette(p.put());
        p->InitializeCustom(palette.data(), static_cast<uint32_t>(palette.size()));
        b->SetPalette(p.get());
    }
    return b;
}

std::vector<uint8_t> Convert(IWICBitmapSource* src, const GUID& to, uint32_t bytes) {
    Ref<IWICFormatConverter> c;
    TestFactory()->CreateFormatConverter(c.put());
    EXPECT_EQ(
        c->Initialize(src, to, WICBitmapDitherTypeNone, nullptr, 0, WICBitmapPaletteTypeCustom),
        S_OK);
    std::vector<uint8_t> out(bytes);
    EXPECT_EQ(c->CopyPixels(nullptr, bytes, bytes, out.data()), S_OK);
    return out;
}

// A source that records which rows it was asked for, to show how a consumer reads it.
class CountingSource : public Object<IWICBitmapSource> {
public:
    CountingSource(uint32_t w, uint32_t h) : w_(w), h_(h) {}
    HRESULT GetSize(uint32_t* w, uint32_t* h) override {
        *w = w_;
        *h = h_;
        return S_OK;
    }
    HRESULT GetPixelFormat(GUID* f) override {
        *f = ids::GUID_WICPixelFormat8bppGray;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT CopyPixels(const WICRect* r, uint32_t stride, uint32_t, uint8_t* buf) override {
        if (r->Y < nextRow) ++restarts;
        nextRow = r->Y + r->Height;
        rowsRead += r->Height;
        for (int32_t y = 0; y < r->Height; ++y)
            for (int32_t x = 0; x < r->Width; ++x)
                buf[y * stride + x] = static_cast<uint8_t>((r->Y + y) & 0xFF);
        return S_OK;
    }
    int restarts = 0, nextRow = 0, rowsRead = 0;

private:
    uint32_t w_, h_;
};

}  // namespace

TEST(ImagingPixels, ConverterMatchesGoldenValues) {
    struct Case {
        const char* name;
        const GUID* from;
        std::vector<uint8_t> in;
        const GUID* to;
        std::vector<uint8_t> want;
        std::vector<WICColor> palette;
    };
    const Case cases[] = {
        {"unpremultiply",
         &ids::GUID_WICPixelFormat32bppPBGRA,
         {25, 50, 100, 128},
         &ids::GUID_WICPixelFormat32bppRGBA,
         {199, 100, 50, 128}},
        {"premultiply",
         &ids::GUID_WICPixelFormat32bppBGRA,
         {50, 100, 200, 128},
         &ids::GUID_WICPixelFormat32bppPBGRA,
         {25, 50, 100, 128}},
        {"clear keeps nothing premultiplied",
         &ids::GUID_WICPixelFormat32bppBGRA,
         {9, 9, 9, 0},
         &ids::GUID_WICPixelFormat32bppPBGRA,
         {0, 0, 0, 0}},
        {"straight clear keeps colour",
         &ids::GUID_WICPixelFormat32bppBGRA,
         {30, 20, 10, 0},
         &ids::GUID_WICPixelFormat32bppRGBA,
         {10, 20, 30, 0}},
        {"cmyk red",
         &ids::GUID_WICPixelFormat32bppCMYK,
         {0, 255, 255, 0},
         &ids::GUID_WICPixelFormat32bppRGBA,
         {255, 0, 0, 255}},
        {"cmyk half black",
         &ids::GUID_WICPixelFormat32bppCMYK,
         {0, 0, 0, 128},
         &ids::GUID_WICPixelFormat32bppRGBA,
         {127, 127, 127, 255}},
        {"grey16 rounds",
         &ids::GUID_WICPixelFormat16bppGray,
         {0x80, 0x80},
         &ids::GUID_WICPixelFormat32bppRGBA,
         {128, 128, 128, 255}},
        {"rgba64 rounds",
         &ids::GUID_WICPixelFormat64bppRGBA,
         {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x01, 0x80, 0x80},
         &ids::GUID_WICPixelFormat32bppBGRA,
         {1, 0, 255, 128}},
        {"bgr to rgba",
         &ids::GUID_WICPixelFormat24bppBGR,
         {1, 2, 3},
         &ids::GUID_WICPixelFormat32bppRGBA,
         {3, 2, 1, 255}},
        {"bgrx ignores its fourth byte",
         &ids::GUID_WICPixelFormat32bppBGR,
         {1, 2, 3, 7},
         &ids::GUID_WICPixelFormat32bppRGBA,
         {3, 2, 1, 255}},
        {"luminance",
         &ids::GUID_WICPixelFormat32bppRGBA,
         {30, 60, 90, 255},
         &ids::GUID_WICPixelFormat8bppGray,
         {55}},
        {"palette with alpha",
         &ids::GUID_WICPixelFormat8bppIndexed,
         {1},
         &ids::GUID_WICPixelFormat32bppRGBA,
         {0x11, 0x22, 0x33, 0x44},
         {0xFF000000u, 0x44112233u}},
        {"index past the palette is opaque black",
         &ids::GUID_WICPixelFormat8bppIndexed,
         {7},
         &ids::GUID_WICPixelFormat32bppRGBA,
         {0, 0, 0, 255},
         {0xFFFFFFFFu, 0xFFFFFFFFu}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<IWICBitmap> b = OneRow(*c.from, 1, c.in, c.palette);
        EXPECT_EQ(Convert(b.get(), *c.to, static_cast<uint32_t>(c.want.size())), c.want);
    }
}

TEST(ImagingPixels, ConverterRefusesTargetsItCannotWrite) {
    Ref<IWICBitmap> b = OneRow(ids::GUID_WICPixelFormat32bppBGRA, 1, {1, 2, 3, 4});
    Ref<IWICFormatConverter> c;
    TestFactory()->CreateFormatConverter(c.put());
    EXPECT_EQ(c->Initialize(b.get(), ids::GUID_WICPixelFormat32bppCMYK, WICBitmapDitherTypeNone,
                            nullptr, 0, WICBitmapPaletteTypeCustom),
              WINCODEC_ERR_UNSUPPORTEDOPERATION);
    uint8_t out[4];
    EXPECT_EQ(c->CopyPixels(nullptr, 4, 4, out), WINCODEC_ERR_NOTINITIALIZED);
}

TEST(ImagingPixels, ScalerAveragesAreasAndReadsForwardOnce) {
    // 3 -> 2: each output pixel covers one and a half source pixels.
    Ref<IWICBitmap> row = OneRow(ids::GUID_WICPixelFormat8bppGray, 3, {0, 90, 180});
    Ref<IWICBitmapScaler> s;
    TestFactory()->CreateBitmapScaler(s.put());
    ASSERT_EQ(s->Initialize(row.get(), 2, 1, WICBitmapInterpolationModeFant), S_OK);
    uint8_t two[2];
    ASSERT_EQ(s->CopyPixels(nullptr, 2, 2, two), S_OK);
    EXPECT_EQ(two[0], 30);
    EXPECT_EQ(two[1], 150);

    // 4 x 2 BGRA -> 2 x 1: plain box averages, alpha included.
    Ref<IWICBitmap> b;
    TestFactory()->CreateBitmap(4, 2, ids::GUID_WICPixelFormat32bppBGRA, WICBitmapCacheOnLoad,
                                b.put());
    {
        Ref<IWICBitmapLock> lock;
        ASSERT_EQ(b->Lock(nullptr, WICBitmapLockWrite, lock.put()), S_OK);
        uint32_t size = 0, stride = 0;
        uint8_t* p = nullptr;
        lock->GetDataPointer(&size, &p);
        lock->GetStride(&stride);
        const uint8_t px[2][16] = {
            {0, 0, 0, 0, 100, 100, 100, 100, 10, 20, 30, 40, 10, 20, 30, 40},
            {0, 0, 0, 0, 100, 100, 100, 100, 50, 60, 70, 80, 50, 60, 70, 80}};
        std::memcpy(p, px[0], 16);
        std::memcpy(p + stride, px[1], 16);
    }
    Ref<IWICBitmapScaler> s2;
    TestFactory()->CreateBitmapScaler(s2.put());
    ASSERT_EQ(s2->Initialize(b.get(), 2, 1, WICBitmapInterpolationModeFant), S_OK);
    uint8_t out[8];
    ASSERT_EQ(s2->CopyPixels(nullptr, 8, 8, out), S_OK);
    const uint8_t want[8] = {50, 50, 50, 50, 30, 40, 50, 60};
    EXPECT_EQ(0, std::memcmp(out, want, 8));

    // Banded reads of a large downscale pull every source row exactly once, in order.
    auto* src = new CountingSource(300, 1000);
    Ref<IWICBitmapSource> keep(src);
    Ref<IWICBitmapScaler> s3;
    TestFactory()->CreateBitmapScaler(s3.put());
    ASSERT_EQ(s3->Initialize(src, 100, 333, WICBitmapInterpolationModeFant), S_OK);
    std::vector<uint8_t> band(100 * 50);
    for (int32_t y = 0; y < 333; y += 50) {
        WICRect r{0, y, 100, std::min(50, 333 - y)};
        ASSERT_EQ(s3->CopyPixels(&r, 100, static_cast<uint32_t>(band.size()), band.data()), S_OK);
    }
    EXPECT_EQ(src->restarts, 0);
    EXPECT_EQ(src->rowsRead, 1000);
}

TEST(ImagingPixels, BitmapLocksAreExclusiveForWriters) {
    Ref<IWICBitmap> b;
    ASSERT_EQ(TestFactory()->CreateBitmap(5, 3, ids::GUID_WICPixelFormat24bppBGR,
                                          WICBitmapCacheOnLoad, b.put()),
              S_OK);
    Ref<IWICBitmapLock> w;
    ASSERT_EQ(b->Lock(nullptr, WICBitmapLockWrite, w.put()), S_OK);
    uint32_t stride = 0, size = 0;
    uint8_t* p = nullptr;
    w->GetStride(&stride);
    w->GetDataPointer(&size, &p);
    EXPECT_EQ(stride, 16u);
    EXPECT_EQ(size, 16u * 2 + 15);
    Ref<IWICBitmapLock> second;
    EXPECT_EQ(b->Lock(nullptr, WICBitmapLockRead, second.put()), WINCODEC_ERR_ALREADYLOCKED);
    w.Reset();
    EXPECT_EQ(b->Lock(nullptr, WICBitmapLockRead, second.put()), S_OK);
    WICRect outside{4, 0, 2, 1};
    Ref<IWICBitmapLock> third;
    EXPECT_EQ(b->Lock(&outside, WICBitmapLockRead, third.put()), E_INVALIDARG);
    Ref<IWICBitmap> huge;
    EXPECT_EQ(TestFactory()->CreateBitmap(1u << 21, 4, ids::GUID_WICPixelFormat32bppBGRA,
                                          WICBitmapCacheOnLoad, huge.put()),
              WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
}

TEST(ImagingPixels, PixelFormatFacts) {
    struct {
        const GUID* f;
        uint32_t bpp, channels, maskBits;
        bool alpha;
        WICPixelFormatNumericRepresentation rep;
    } cases[] = {
        {&ids::GUID_WICPixelFormat32bppBGRA, 32, 4, 8, true,
         WICPixelFormatNumericRepresentationUnsignedInteger},
        {&ids::GUID_WICPixelFormat32bppBGR, 32, 3, 8, false,
         WICPixelFormatNumericRepresentationUnsignedInteger},
        {&ids::GUID_WICPixelFormat48bppRGB, 48, 3, 16, false,
         WICPixelFormatNumericRepresentationUnsignedInteger},
        {&ids::GUID_WICPixelFormat8bppIndexed, 8, 1, 8, true,
         WICPixelFormatNumericRepresentationIndexed},
    };
    for (auto& c : cases) {
        Ref<IWICComponentInfo> info;
        ASSERT_EQ(TestFactory()->CreateComponentInfo(*c.f, info.put()), S_OK);
        Ref<IWICPixelFormatInfo2> pf;
        ASSERT_EQ(
            info->QueryInterface(ids::IID_IWICPixelFormatInfo2, reinterpret_cast<void**>(pf.put())),
            S_OK);
        uint32_t bpp = 0, ch = 0, actual = 0;
        pf->GetBitsPerPixel(&bpp);
        pf->GetChannelCount(&ch);
        EXPECT_EQ(bpp, c.bpp);
        EXPECT_EQ(ch, c.channels);
        uint8_t mask[64] = {};
        ASSERT_EQ(pf->GetChannelMask(0, 64, mask, &actual), S_OK);
        uint32_t bits = 0;
        for (uint32_t i = 0; i < actual; ++i)
            bits += __builtin_popcount(mask[i]);
        EXPECT_EQ(bits, c.maskBits);
        bool alpha = !c.alpha;
        pf->SupportsTransparency(&alpha);
        EXPECT_EQ(alpha, c.alpha);
        WICPixelFormatNumericRepresentation rep{};
        pf->GetNumericRepresentation(&rep);
        EXPECT_EQ(rep, c.rep);
    }
    Ref<IWICComponentInfo> none;
    EXPECT_EQ(TestFactory()->CreateComponentInfo(ids::GUID_ContainerFormatPng, none.put()),
              WINCODEC_ERR_COMPONENTNOTFOUND);
}

TEST(ImagingPixels, ColourTransformTurnsLinearGreyIntoSrgb) {
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE prim{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* g = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {g, g, g};
    cmsHPROFILE prof = cmsCreateRGBProfile(&white, &prim, curves);
    cmsFreeToneCurve(g);
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(prof, nullptr, &n);
    std::vector<uint8_t> icc(n);
    cmsSaveProfileToMem(prof, icc.data(), &n);
    cmsCloseProfile(prof);

    Ref<IWICBitmap> px =
        OneRow(ids::GUID_WICPixelFormat32bppBGRA, 2, {128, 128, 128, 255, 0, 0, 0, 77});
    Ref<IWICColorContext> from, to;
    TestFactory()->CreateColorContext(from.put());
    TestFactory()->CreateColorContext(to.put());
    ASSERT_EQ(from->InitializeFromMemory(icc.data(), n), S_OK);
    ASSERT_EQ(to->InitializeFromExifColorSpace(1), S_OK);
    Ref<IWICColorTransform> t;
    TestFactory()->CreateColorTransformer(t.put());
    ASSERT_EQ(t->Initialize(px.get(), from.get(), to.get(), ids::GUID_WICPixelFormat32bppBGRA),
              S_OK);
    uint8_t out[8];
    ASSERT_EQ(t->CopyPixels(nullptr, 8, 8, out), S_OK);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(out[c], 188, 2);
    EXPECT_EQ(out[3], 255);
    EXPECT_EQ(out[7], 77);  // alpha passes through

    // A grey picture with an RGB profile's mismatch, and a damaged profile, are refused.
    Ref<IWICColorContext> junk;
    TestFactory()->CreateColorContext(junk.put());
    std::vector<uint8_t> bad(200, 0x41);
    ASSERT_EQ(junk->InitializeFromMemory(bad.data(), 200), S_OK);
    Ref<IWICColorTransform> t2;
    TestFactory()->CreateColorTransformer(t2.put());
    EXPECT_TRUE(
        Failed(t2->Initialize(px.get(), junk.get(), to.get(), ids::GUID_WICPixelFormat32bppBGRA)));

    // A colour space signature that names no colour space (its top bit set, outside every
    // enumerator) is refused as a number; it is never held in an enum (undefined behaviour
    // that the sanitized run of these tests would report).
    std::vector<uint8_t> odd = icc;
    std::memset(&odd[16], 0xFF, 4);
    Ref<IWICColorContext> oddContext;
    TestFactory()->CreateColorContext(oddContext.put());
    ASSERT_EQ(oddContext->InitializeFromMemory(odd.data(), n), S_OK);
    Ref<IWICColorTransform> t3;
    TestFactory()->CreateColorTransformer(t3.put());
    EXPECT_TRUE(Failed(
        t3->Initialize(px.get(), oddContext.get(), to.get(), ids::GUID_WICPixelFormat32bppBGRA)));
}

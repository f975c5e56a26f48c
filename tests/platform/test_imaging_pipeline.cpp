// The imaging layer driven the way the engine's decode pipeline drives it: a reduced JPEG
// decode into a locked bitmap, scaling, a late colour transform and the RGBA converter; and
// premultiplied scaling of a picture with transparency.
#include <lcms2.h>

#include "ImagingTestSupport.h"

using namespace lumora::imaging;
using namespace lumora::imaging::test;

TEST(ImagingPipeline, ReducedJpegScaledAndConvertedToSrgb) {
    const uint32_t w = 1600, h = 1200;
    std::vector<uint8_t> grey(size_t(w) * 3 * h, 128);
    TempPath file("pipe.jpg");
    EncodeSpec spec{ids::GUID_ContainerFormatJpeg, ids::GUID_WICPixelFormat24bppBGR, 0.95f, 0,
                    LinearProfile()};
    ASSERT_EQ(Encode(file.path, spec, w, h, grey, w * 3), S_OK);

    HRESULT hr;
    Ref<IWICBitmapDecoder> dec = OpenDecoder(file.path, hr);
    ASSERT_EQ(hr, S_OK);
    Ref<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(dec->GetFrame(0, frame.put()), S_OK);
    Ref<IWICBitmapSourceTransform> t;
    ASSERT_EQ(frame->QueryInterface(ids::IID_IWICBitmapSourceTransform,
                                    reinterpret_cast<void**>(t.put())),
              S_OK);
    uint32_t rw = 400, rh = 300;
    ASSERT_EQ(t->GetClosestSize(&rw, &rh), S_OK);
    ASSERT_EQ(rw, 400u);
    GUID fmt = ids::GUID_WICPixelFormat24bppBGR;
    ASSERT_EQ(t->GetClosestPixelFormat(&fmt), S_OK);
    Ref<IWICBitmap> reduced;
    ASSERT_EQ(TestFactory()->CreateBitmap(rw, rh, fmt, WICBitmapCacheOnLoad, reduced.put()), S_OK);
    {
        Ref<IWICBitmapLock> lock;
        ASSERT_EQ(reduced->Lock(nullptr, WICBitmapLockWrite, lock.put()), S_OK);
        uint32_t stride = 0, size = 0;
        uint8_t* data = nullptr;
        lock->GetStride(&stride);
        lock->GetDataPointer(&size, &data);
        GUID got = fmt;
        ASSERT_EQ(
            t->CopyPixels(nullptr, rw, rh, &got, WICBitmapTransformRotate0, stride, size, data),
            S_OK);
        EXPECT_TRUE(got == fmt);
    }
    Ref<IWICBitmapScaler> scaler;
    TestFactory()->CreateBitmapScaler(scaler.put());
    ASSERT_EQ(scaler->Initialize(reduced.get(), 300, 225, WICBitmapInterpolationModeFant), S_OK);

    uint32_t count = 0;
    ASSERT_EQ(frame->GetColorContexts(0, nullptr, &count), S_OK);
    ASSERT_EQ(count, 1u);
    Ref<IWICColorContext> embedded, srgb;
    TestFactory()->CreateColorContext(embedded.put());
    TestFactory()->CreateColorContext(srgb.put());
    IWICColorContext* one = embedded.get();
    ASSERT_EQ(frame->GetColorContexts(1, &one, &count), S_OK);
    WICColorContextType type{};
    embedded->GetType(&type);
    EXPECT_EQ(type, WICColorContextProfile);
    ASSERT_EQ(srgb->InitializeFromExifColorSpace(1), S_OK);
    Ref<IWICColorTransform> colour;
    TestFactory()->CreateColorTransformer(colour.put());
    ASSERT_EQ(colour->Initialize(scaler.get(), embedded.get(), srgb.get(),
                                 ids::GUID_WICPixelFormat32bppBGRA),
              S_OK);
    Ref<IWICFormatConverter> rgba;
    TestFactory()->CreateFormatConverter(rgba.put());
    ASSERT_EQ(rgba->Initialize(colour.get(), ids::GUID_WICPixelFormat32bppRGBA,
                               WICBitmapDitherTypeNone, nullptr, 0, WICBitmapPaletteTypeCustom),
              S_OK);
    std::vector<uint8_t> out(300 * 225 * 4);
    ASSERT_EQ(rgba->CopyPixels(nullptr, 1200, static_cast<uint32_t>(out.size()), out.data()), S_OK);
    for (size_t at : {size_t(0), out.size() / 2, out.size() - 4}) {
        EXPECT_NEAR(out[at], 188, 4);
        EXPECT_NEAR(out[at + 1], 188, 4);
        EXPECT_EQ(out[at + 3], 255);
    }
}

TEST(ImagingPipeline, TransparencyScaledPremultipliedStaysStraight) {
    const uint32_t w = 64, h = 64;
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = 50;
        px[i + 1] = 100;
        px[i + 2] = 200;
        px[i + 3] = 128;
    }
    px[0] = 30;  // one clear pixel with colour in the corner
    px[3] = 0;
    TempPath file("alpha.png");
    ASSERT_EQ(Encode(file.path, EncodeSpec{ids::GUID_ContainerFormatPng}, w, h, px, w * 4), S_OK);
    HRESULT hr;
    Ref<IWICBitmapDecoder> dec = OpenDecoder(file.path, hr);
    Ref<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(dec->GetFrame(0, frame.put()), S_OK);
    Ref<IWICFormatConverter> pre, straight;
    TestFactory()->CreateFormatConverter(pre.put());
    TestFactory()->CreateFormatConverter(straight.put());
    ASSERT_EQ(pre->Initialize(frame.get(), ids::GUID_WICPixelFormat32bppPBGRA,
                              WICBitmapDitherTypeNone, nullptr, 0, WICBitmapPaletteTypeCustom),
              S_OK);
    Ref<IWICBitmapScaler> scaler;
    TestFactory()->CreateBitmapScaler(scaler.put());
    ASSERT_EQ(scaler->Initialize(pre.get(), 16, 16, WICBitmapInterpolationModeFant), S_OK);
    ASSERT_EQ(straight->Initialize(scaler.get(), ids::GUID_WICPixelFormat32bppRGBA,
                                   WICBitmapDitherTypeNone, nullptr, 0, WICBitmapPaletteTypeCustom),
              S_OK);
    std::vector<uint8_t> out(16 * 16 * 4);
    ASSERT_EQ(straight->CopyPixels(nullptr, 64, static_cast<uint32_t>(out.size()), out.data()),
              S_OK);
    const uint8_t want[4] = {200, 100, 50, 128};
    for (size_t at : {size_t(8 * 64 + 8 * 4), size_t(15 * 64 + 15 * 4)})
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(out[at + c], want[c], 2) << at << " " << c;
}

// The imaging layer's codecs: round trips through its encoders and decoders, hand-built icons,
// WebP, the streaming JPEG frame and its reduced-size transform, and hostile files.
//
// Index
//   [SECTION] Round trips
//   [SECTION] Icons
//   [SECTION] WebP
//   [SECTION] JPEG streaming and reduced decoding
//   [SECTION] Memory that ran out
//   [SECTION] Files without a decoder and hostile files
#include <lcms2.h>
#include <sys/stat.h>
#include <webp/encode.h>

#include <cmath>
#include <random>

#include "ImagingTestSupport.h"

using namespace lumora::imaging;
using namespace lumora::imaging::test;

namespace {

// Rows of `bgra` as the asked format would store them (for the encoders' input).
std::vector<uint8_t> Pack(const std::vector<uint8_t>& bgra, uint32_t w, uint32_t h, Layout l,
                          uint32_t& stride) {
    uint32_t bpp = BytesPerPixel(Describe(l));
    stride = (w * bpp + 3) & ~3u;
    std::vector<uint8_t> out(size_t(stride) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* s = &bgra[(size_t(y) * w + x) * 4];
            uint8_t* d = &out[size_t(y) * stride + x * bpp];
            if (bpp == 1)
                d[0] = s[1];
            else
                for (uint32_t c = 0; c < bpp; ++c)
                    d[c] = s[c];
        }
    return out;
}

int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 999;
    int m = 0;
    for (size_t i = 0; i < a.size(); ++i)
        m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

}  // namespace

// [SECTION] Round trips ----------------------------------------------------------------------

TEST(ImagingCodecs, RoundTripsThroughEncoderAndDecoder) {
    struct Case {
        const char* name;
        const GUID* container;
        Layout layout;
        uint32_t w, h;
        bool alpha;
        int orientation;
        bool icc;
        int tolerance;
        float quality;
    };
    const Case cases[] = {
        {"png-rgba-icc", &ids::GUID_ContainerFormatPng, Layout::BGRA32, 33, 17, true, 0, true, 0,
         0},
        {"png-grey", &ids::GUID_ContainerFormatPng, Layout::Gray8, 9, 4, false, 0, false, 0, 0},
        {"bmp-24-odd-width", &ids::GUID_ContainerFormatBmp, Layout::BGR24, 5, 3, false, 0, false, 0,
         0},
        {"tiff-alpha-o1", &ids::GUID_ContainerFormatTiff, Layout::BGRA32, 12, 7, true, 1, false, 0,
         0},
        {"tiff-alpha-o5", &ids::GUID_ContainerFormatTiff, Layout::BGRA32, 12, 7, true, 5, false, 0,
         0},
        {"tiff-alpha-o8-icc", &ids::GUID_ContainerFormatTiff, Layout::BGRA32, 12, 7, true, 8, true,
         0, 0},
        {"tiff-bgr", &ids::GUID_ContainerFormatTiff, Layout::BGR24, 13, 6, false, 3, false, 0, 0},
        {"jpeg-q95-o6-icc", &ids::GUID_ContainerFormatJpeg, Layout::BGR24, 64, 48, false, 6, true,
         12, 0.95f},
        {"jpeg-grey", &ids::GUID_ContainerFormatJpeg, Layout::Gray8, 40, 24, false, 0, false, 8,
         0.9f},
    };
    const std::vector<uint8_t> icc = LinearProfile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempPath file(c.name);
        std::vector<uint8_t> bgra = Pattern(c.w, c.h, c.alpha);
        uint32_t stride = 0;
        std::vector<uint8_t> packed = Pack(bgra, c.w, c.h, c.layout, stride);
        EncodeSpec spec{*c.container, *Describe(c.layout).id, c.quality, c.orientation,
                        c.icc ? icc : std::vector<uint8_t>{}};
        ASSERT_EQ(Encode(file.path, spec, c.w, c.h, packed, stride), S_OK);
        Decoded d = Decode(file.path);
        ASSERT_EQ(d.hr, S_OK);
        EXPECT_TRUE(d.container == *c.container);
        EXPECT_EQ(d.width, c.w);
        EXPECT_EQ(d.height, c.h);
        EXPECT_EQ(d.orientation, c.orientation);
        EXPECT_EQ(d.icc, c.icc ? icc : std::vector<uint8_t>{});
        // What the decoder must give back: the stored channels, grey as grey, alpha only where
        // kept.
        std::vector<uint8_t> want = bgra;
        for (size_t i = 0; i < want.size(); i += 4) {
            if (c.layout == Layout::Gray8) want[i] = want[i + 2] = want[i + 1];
            if (!c.alpha) want[i + 3] = 255;
        }
        EXPECT_LE(MaxDiff(d.bgra, want), c.tolerance);
    }
}

TEST(ImagingCodecs, BmpRowsArePaddedWithZeros) {
    TempPath file("pad.bmp");
    std::vector<uint8_t> rows(16 * 2, 0xAB);  // 5 pixels of 3 bytes, stride 16
    EncodeSpec spec{ids::GUID_ContainerFormatBmp, ids::GUID_WICPixelFormat24bppBGR};
    ASSERT_EQ(Encode(file.path, spec, 5, 2, rows, 16), S_OK);
    std::vector<uint8_t> bytes = ReadBytes(file.path);
    ASSERT_EQ(bytes.size(), 54u + 32u);
    EXPECT_EQ(bytes[54 + 15], 0);  // the padding byte of the first stored row
    EXPECT_EQ(bytes[54 + 14], 0xAB);
}

TEST(ImagingCodecs, GifKeepsPaletteIndexesAndTransparency) {
    TempPath file("p.gif");
    std::vector<WICColor> palette = {0xFFFF0000u, 0xFF00FF00u, 0x000000FFu, 0xFF123456u,
                                     0xFFFFFFFFu};
    std::vector<uint8_t> idx(7 * 3);
    for (size_t i = 0; i < idx.size(); ++i)
        idx[i] = static_cast<uint8_t>(i % 5);
    EncodeSpec spec{ids::GUID_ContainerFormatGif, ids::GUID_WICPixelFormat8bppIndexed};
    spec.palette = palette;
    ASSERT_EQ(Encode(file.path, spec, 7, 3, idx, 7), S_OK);
    Decoded d = Decode(file.path);
    ASSERT_EQ(d.hr, S_OK);
    EXPECT_TRUE(d.format == ids::GUID_WICPixelFormat8bppIndexed);
    for (size_t i = 0; i < idx.size(); ++i) {
        WICColor c = palette[idx[i]];
        EXPECT_EQ(d.bgra[i * 4 + 2], uint8_t(c >> 16));
        EXPECT_EQ(d.bgra[i * 4 + 3], uint8_t(c >> 24)) << i;  // entry 2 is the transparent one
    }
}

// [SECTION] Icons ----------------------------------------------------------------------------

namespace {
void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v[at + i] = uint8_t(x >> (8 * i));
}
}  // namespace

TEST(ImagingCodecs, DecodesHandBuilt32BitIconAndPngInIcon) {
    const uint32_t w = 20, h = 6;
    std::vector<uint8_t> bgra = Pattern(w, h, true);
    uint32_t mask = ((w + 31) / 32) * 4 * h, image = w * h * 4 + mask;
    std::vector<uint8_t> ico(62 + image, 0);
    Put16(ico, 2, 1);
    Put16(ico, 4, 1);
    ico[6] = w;
    ico[7] = h;
    Put16(ico, 10, 1);
    Put16(ico, 12, 32);
    Put32(ico, 14, image + 40);
    Put32(ico, 18, 22);
    Put32(ico, 22, 40);
    Put32(ico, 26, w);
    Put32(ico, 30, 2 * h);
    Put16(ico, 34, 1);
    Put16(ico, 36, 32);
    Put32(ico, 42, image);
    for (uint32_t r = 0; r < h; ++r)
        std::memcpy(&ico[62 + r * w * 4], &bgra[(h - 1 - r) * w * 4], w * 4);
    TempPath file("a.ico");
    WriteBytes(file.path, ico);
    Decoded d = Decode(file.path);
    ASSERT_EQ(d.hr, S_OK);
    EXPECT_TRUE(d.container == ids::GUID_ContainerFormatIco);
    EXPECT_EQ(d.bgra, bgra);

    // A second icon: a PNG entry after the directory.
    TempPath png("entry.png");
    uint32_t stride = 0;
    EncodeSpec spec{ids::GUID_ContainerFormatPng};
    std::vector<uint8_t> packed = Pack(bgra, w, h, Layout::BGRA32, stride);
    ASSERT_EQ(Encode(png.path, spec, w, h, packed, stride), S_OK);
    std::vector<uint8_t> pngBytes = ReadBytes(png.path);
    std::vector<uint8_t> ico2(22, 0);
    Put16(ico2, 2, 1);
    Put16(ico2, 4, 1);
    Put32(ico2, 14, static_cast<uint32_t>(pngBytes.size()));
    Put32(ico2, 18, 22);
    ico2.insert(ico2.end(), pngBytes.begin(), pngBytes.end());
    TempPath file2("b.ico");
    WriteBytes(file2.path, ico2);
    Decoded d2 = Decode(file2.path);
    ASSERT_EQ(d2.hr, S_OK);
    EXPECT_EQ(d2.bgra, bgra);
}

TEST(ImagingCodecs, IconBelow32BitsTakesAlphaFromMask) {
    // 2 x 2, 24-bit, the AND mask marks the top-left pixel (stored last row, first bit).
    const uint32_t w = 2, h = 2, stride = 8, mask = 4 * h;
    std::vector<uint8_t> ico(22 + 40 + stride * h + mask, 0);
    Put16(ico, 2, 1);
    Put16(ico, 4, 1);
    Put32(ico, 14, 40 + stride * h + mask);
    Put32(ico, 18, 22);
    Put32(ico, 22, 40);
    Put32(ico, 26, w);
    Put32(ico, 30, 2 * h);
    Put16(ico, 34, 1);
    Put16(ico, 36, 24);
    for (size_t i = 0; i < stride * h; ++i)
        ico[62 + i] = 0x40;
    ico[62 + stride * h + 4] = 0x80;  // mask row of picture row 0 (stored second), pixel 0
    TempPath file("m.ico");
    WriteBytes(file.path, ico);
    Decoded d = Decode(file.path);
    ASSERT_EQ(d.hr, S_OK);
    EXPECT_EQ(d.bgra[3], 0);
    EXPECT_EQ(d.bgra[7], 255);
    EXPECT_EQ(d.bgra[0], 0x40);
}

// [SECTION] WebP -----------------------------------------------------------------------------

TEST(ImagingCodecs, WebpLosslessDecodesExactly) {
    const uint32_t w = 31, h = 9;
    std::vector<uint8_t> bgra = Pattern(w, h, true);
    for (size_t i = 0; i < bgra.size(); i += 4)
        if (bgra[i + 3] == 0)
            bgra[i] = bgra[i + 1] = bgra[i + 2] = 0;  // lossless may drop hidden colour
    uint8_t* out = nullptr;
    size_t n = WebPEncodeLosslessBGRA(bgra.data(), w, h, w * 4, &out);
    ASSERT_GT(n, 0u);
    TempPath file("l.webp");
    WriteBytes(file.path, std::vector<uint8_t>(out, out + n));
    WebPFree(out);
    Decoded d = Decode(file.path);
    ASSERT_EQ(d.hr, S_OK);
    EXPECT_TRUE(d.container == ids::GUID_ContainerFormatWebp);
    EXPECT_EQ(MaxDiff(d.bgra, bgra), 0);
}

// [SECTION] JPEG streaming and reduced decoding ----------------------------------------------

namespace {
std::string MakeJpeg(TempPath& file, uint32_t w, uint32_t h) {
    std::vector<uint8_t> bgra = Pattern(w, h, false);
    uint32_t stride = 0;
    EncodeSpec spec{ids::GUID_ContainerFormatJpeg, ids::GUID_WICPixelFormat24bppBGR, 0.9f};
    std::vector<uint8_t> packed = Pack(bgra, w, h, Layout::BGR24, stride);
    EXPECT_EQ(Encode(file.path, spec, w, h, packed, stride), S_OK);
    return file.path;
}
}  // namespace

TEST(ImagingCodecs, JpegBandsMatchOneCopyAndRestartWhenGoingBack) {
    TempPath file("bands.jpg");
    const uint32_t w = 301, h = 203, stride = (w * 3 + 3) & ~3u;
    MakeJpeg(file, w, h);
    HRESULT hr;
    Ref<IWICBitmapDecoder> dec = OpenDecoder(file.path, hr);
    ASSERT_EQ(hr, S_OK);
    Ref<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(dec->GetFrame(0, frame.put()), S_OK);
    std::vector<uint8_t> whole(size_t(stride) * h), bands(whole.size());
    ASSERT_EQ(frame->CopyPixels(nullptr, stride, uint32_t(whole.size()), whole.data()), S_OK);
    for (uint32_t y = 0; y < h; y += 37) {
        WICRect r{0, int32_t(y), int32_t(w), int32_t(std::min(37u, h - y))};
        ASSERT_EQ(
            frame->CopyPixels(&r, stride, uint32_t(stride * r.Height), &bands[size_t(y) * stride]),
            S_OK);
    }
    EXPECT_EQ(bands, whole);
    // Back to the top, and a part of a row: both come from a restarted decode.
    WICRect r{10, 5, 20, 3};
    std::vector<uint8_t> part(60 * 3);
    ASSERT_EQ(frame->CopyPixels(&r, 60, uint32_t(part.size()), part.data()), S_OK);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(0, std::memcmp(&part[y * 60], &whole[(5 + y) * stride + 30], 60));
    // Out of range and too small a buffer are refused.
    WICRect bad{0, 200, int32_t(w), 4};
    EXPECT_EQ(frame->CopyPixels(&bad, stride, stride * 4, whole.data()), E_INVALIDARG);
    EXPECT_EQ(frame->CopyPixels(nullptr, stride, stride, whole.data()),
              WINCODEC_ERR_INSUFFICIENTBUFFER);
}

TEST(ImagingCodecs, CutJpegShowsItsTopAndStopsThere) {
    // A photo cut in half decodes its top half as it is; the rows after the data ended are not
    // decoded from inserted zeros but read as mid grey.
    TempPath full("uncut.jpg"), cut("cut.jpg");
    const uint32_t w = 320, h = 480, stride = w * 3;
    MakeJpeg(full, w, h);
    std::vector<uint8_t> bytes = ReadBytes(full.path);
    bytes.resize(bytes.size() / 2);
    WriteBytes(cut.path, bytes);
    auto rows = [&](const std::string& path, std::vector<uint8_t>& px) {
        HRESULT hr;
        Ref<IWICBitmapDecoder> dec = OpenDecoder(path, hr);
        if (Failed(hr)) return hr;
        Ref<IWICBitmapFrameDecode> frame;
        if (Failed(hr = dec->GetFrame(0, frame.put()))) return hr;
        px.resize(size_t(stride) * h);
        return frame->CopyPixels(nullptr, stride, uint32_t(px.size()), px.data());
    };
    std::vector<uint8_t> whole, half;
    ASSERT_EQ(rows(full.path, whole), S_OK);
    ASSERT_EQ(rows(cut.path, half), S_OK);
    // The top third is certainly inside the first half of the data: identical.
    EXPECT_EQ(0, std::memcmp(whole.data(), half.data(), size_t(stride) * (h / 3)));
    // The bottom rows are grey.
    const uint8_t* last = &half[size_t(stride) * (h - 1)];
    EXPECT_TRUE(std::all_of(last, last + stride, [](uint8_t v) { return v == 128; }));
}

TEST(ImagingCodecs, JpegTooSmallForItsPictureIsDamaged) {
    // The header of a 64 x 64 grey photo patched to claim 6184 x 27392, cut after its header:
    // far fewer bytes than one bit per block, refused before any decoding.
    TempPath small("small.jpg"), claim("claim.jpg");
    MakeJpeg(small, 64, 64);
    std::vector<uint8_t> b = ReadBytes(small.path);
    for (size_t i = 0; i + 8 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            b[i + 5] = 27392 >> 8;
            b[i + 6] = 27392 & 0xFF;
            b[i + 7] = 6184 >> 8;
            b[i + 8] = 6184 & 0xFF;
            break;
        }
    WriteBytes(claim.path, b);
    HRESULT hr;
    OpenDecoder(claim.path, hr);
    EXPECT_EQ(hr, WINCODEC_ERR_BADIMAGE);
}

TEST(ImagingCodecs, JpegSourceTransformDecodesReduced) {
    TempPath file("scaled.jpg");
    const uint32_t w = 640, h = 480;
    MakeJpeg(file, w, h);
    HRESULT hr;
    Ref<IWICBitmapDecoder> dec = OpenDecoder(file.path, hr);
    Ref<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(dec->GetFrame(0, frame.put()), S_OK);
    Ref<IWICBitmapSourceTransform> t;
    ASSERT_EQ(frame->QueryInterface(ids::IID_IWICBitmapSourceTransform,
                                    reinterpret_cast<void**>(t.put())),
              S_OK);
    struct {
        uint32_t askW, askH, wantW, wantH;
    } sizes[] = {{80, 60, 80, 60}, {81, 60, 160, 120}, {200, 150, 320, 240}, {641, 10, 640, 480}};
    for (auto s : sizes) {
        uint32_t cw = s.askW, ch = s.askH;
        ASSERT_EQ(t->GetClosestSize(&cw, &ch), S_OK);
        EXPECT_EQ(cw, s.wantW);
        EXPECT_EQ(ch, s.wantH);
    }
    GUID fmt = ids::GUID_WICPixelFormat32bppBGRA;
    ASSERT_EQ(t->GetClosestPixelFormat(&fmt), S_OK);
    EXPECT_TRUE(fmt == ids::GUID_WICPixelFormat24bppBGR);
    std::vector<uint8_t> half(320 * 3 * 240);
    ASSERT_EQ(t->CopyPixels(nullptr, 320, 240, &fmt, WICBitmapTransformRotate0, 960,
                            uint32_t(half.size()), half.data()),
              S_OK);
    // Compared with the full decode averaged down by the scaler: the same picture.
    Ref<IWICBitmapScaler> scaler;
    TestFactory()->CreateBitmapScaler(scaler.put());
    ASSERT_EQ(scaler->Initialize(frame.get(), 320, 240, WICBitmapInterpolationModeFant), S_OK);
    std::vector<uint8_t> ref(half.size());
    ASSERT_EQ(scaler->CopyPixels(nullptr, 960, uint32_t(ref.size()), ref.data()), S_OK);
    double sum = 0;
    for (size_t i = 0; i < ref.size(); ++i)
        sum += std::abs(int(ref[i]) - int(half[i]));
    EXPECT_LT(sum / ref.size(), 2.0);
    EXPECT_EQ(t->CopyPixels(nullptr, 300, 240, &fmt, WICBitmapTransformRotate0, 960,
                            uint32_t(half.size()), half.data()),
              E_INVALIDARG);
}

// [SECTION] Memory that ran out

// The libraries' error messages that mean memory ran out, against those that mean a damaged
// file or a limit of the layer's own; and an entry point's failure while a library ran out is
// E_OUTOFMEMORY, never the damage the codec would otherwise report.
TEST(ImagingCodecs, ALibraryThatRanOutOfMemoryIsNotADamagedFile) {
    const struct {
        const char* message;
        bool outOfMemory;
    } cases[] = {
        {"Out of memory", true},                 // libpng, libtiff
        {"Insufficient memory (case 4)", true},  // libjpeg
        {"No space for strip arrays", true},     // libtiff
        {"Failed to allocate memory for to read TIFF directory", true},
        {"Memory allocation of 2000000000 bytes is beyond the 1073741824 byte limit defined in "
         "open options",
         false},
        {"Not a TIFF file, bad magic number 0 (0x0)", false},
        // A cut file's tag that points past its end.
        {"Requested memory size for tag 273 (0x111) 4000 is greater than filesize 1200. Memory "
         "not allocated, tag not read",
         false},
        {"IDAT: CRC error", false},
        {nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.outOfMemory, SaysOutOfMemory(c.message)) << (c.message ? c.message : "null");

    const struct {
        const char* message;  // noted during the call; null: none
        HRESULT result, expected;
    } calls[] = {
        {"Out of memory", WINCODEC_ERR_BADIMAGE, E_OUTOFMEMORY},
        {"Out of memory", E_FAIL, E_OUTOFMEMORY},
        {"Out of memory", S_OK, S_OK},  // a library that recovered
        {"IDAT: CRC error", WINCODEC_ERR_BADIMAGE, WINCODEC_ERR_BADIMAGE},
        {nullptr, WINCODEC_ERR_BADIMAGE, WINCODEC_ERR_BADIMAGE},
    };
    NoteLibraryError("Out of memory");  // an earlier entry point's: not this one's
    for (const auto& c : calls) {
        const MemoryWatch watch;
        if (c.message) NoteLibraryError(c.message);
        EXPECT_EQ(c.expected, watch.Result(c.result)) << (c.message ? c.message : "null");
    }
}

// [SECTION] Files without a decoder and hostile files ----------------------------------------

TEST(ImagingCodecs, TiffAndBmpDecodeReducedBandByBand) {
    // The source transform of a streaming frame averages d x d blocks (premultiplied, so a
    // transparent pixel lends no colour) straight from the rows: it matches a box average of
    // the whole picture.
    struct Case {
        const char* name;
        GUID container, format;
        bool alpha;
    } cases[] = {
        {"tiff bgr", ids::GUID_ContainerFormatTiff, ids::GUID_WICPixelFormat24bppBGR, false},
        {"tiff bgra", ids::GUID_ContainerFormatTiff, ids::GUID_WICPixelFormat32bppBGRA, true},
        {"bmp bgr", ids::GUID_ContainerFormatBmp, ids::GUID_WICPixelFormat24bppBGR, false},
    };
    const uint32_t w = 301, h = 203;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempPath file("reduced.img");
        const std::vector<uint8_t> bgra = Pattern(w, h, c.alpha);
        uint32_t stride = 0;
        const Layout layout = c.alpha ? Layout::BGRA32 : Layout::BGR24;
        const std::vector<uint8_t> packed = Pack(bgra, w, h, layout, stride);
        ASSERT_EQ(Encode(file.path, EncodeSpec(c.container, c.format), w, h, packed, stride), S_OK);
        Decoded whole = Decode(file.path);
        ASSERT_EQ(whole.hr, S_OK);
        HRESULT hr;
        Ref<IWICBitmapDecoder> dec = OpenDecoder(file.path, hr);
        ASSERT_EQ(hr, S_OK);
        Ref<IWICBitmapFrameDecode> frame;
        ASSERT_EQ(dec->GetFrame(0, frame.put()), S_OK);
        Ref<IWICBitmapSourceTransform> t;
        ASSERT_EQ(frame->QueryInterface(ids::IID_IWICBitmapSourceTransform,
                                        reinterpret_cast<void**>(t.put())),
                  S_OK);
        for (uint32_t d : {2u, 4u}) {
            uint32_t rw = (w + d - 1) / d + 1, rh = (h + d - 1) / d;
            ASSERT_EQ(t->GetClosestSize(&rw, &rh), S_OK);
            EXPECT_EQ(rw, (w + d / 2 - 1) / (d / 2));  // the next larger reduction covers it
            rw = (w + d - 1) / d;
            rh = (h + d - 1) / d;
            std::vector<uint8_t> out(size_t(rw) * rh * 4);
            GUID got = ids::GUID_WICPixelFormat32bppBGRA;
            ASSERT_EQ(t->CopyPixels(nullptr, rw, rh, &got, WICBitmapTransformRotate0, rw * 4,
                                    uint32_t(out.size()), out.data()),
                      S_OK);
            EXPECT_TRUE(got == ids::GUID_WICPixelFormat32bppBGRA);
            int worst = 0;
            for (uint32_t oy = 0; oy < rh; ++oy)
                for (uint32_t ox = 0; ox < rw; ++ox) {
                    uint64_t sum[4] = {};
                    uint32_t n = 0;
                    for (uint32_t y = oy * d; y < std::min(h, oy * d + d); ++y)
                        for (uint32_t x = ox * d; x < std::min(w, ox * d + d); ++x, ++n) {
                            const uint8_t* p = &whole.bgra[(size_t(y) * w + x) * 4];
                            for (int k = 0; k < 3; ++k)
                                sum[k] += uint64_t(p[k]) * p[3];
                            sum[3] += p[3];
                        }
                    const uint8_t* q = &out[(size_t(oy) * rw + ox) * 4];
                    worst = std::max(worst, std::abs(int(q[3]) - int((sum[3] + n / 2) / n)));
                    if (sum[3] > 0)
                        for (int k = 0; k < 3; ++k)
                            worst = std::max(worst, std::abs(int(q[k]) - int(sum[k] / sum[3])));
                }
            EXPECT_LE(worst, 1) << "1/" << d;
        }
    }
}

TEST(ImagingCodecs, UnknownAndDdsFilesHaveNoDecoder) {
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {{"dds", {'D', 'D', 'S', ' ', 124, 0, 0, 0}},
                 {"text", {'h', 'e', 'l', 'l', 'o'}},
                 {"empty", {}}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempPath file(c.name);
        WriteBytes(file.path, c.bytes);
        HRESULT hr;
        OpenDecoder(file.path, hr);
        EXPECT_EQ(hr, WINCODEC_ERR_COMPONENTNOTFOUND);
    }
}

// A FIFO named like a picture: every way of opening it by name refuses it at once (opening for
// reading does not wait for a writer), and so does a decoder handed its descriptor.
TEST(ImagingCodecs, PipesAreRefusedWithoutWaiting) {
    TempPath fifo("pipe.png");
    ASSERT_EQ(0, ::mkfifo(fifo.path.c_str(), 0600));
    Ref<IWICBitmapDecoder> dec;
    EXPECT_EQ(E_INVALIDARG,
              TestFactory()->CreateDecoderFromFilename(fifo.path.c_str(), nullptr, GENERIC_READ,
                                                       WICDecodeMetadataCacheOnDemand, dec.put()));
    EXPECT_EQ(dec.get(), nullptr);

    Ref<IWICStream> stream;
    ASSERT_EQ(S_OK, TestFactory()->CreateStream(stream.put()));
    EXPECT_EQ(E_INVALIDARG, stream->InitializeFromFilename(fifo.path.c_str(), GENERIC_READ));

    const int fd = ::open(fifo.path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(E_INVALIDARG, TestFactory()->CreateDecoderFromFileHandle(
                                fd, nullptr, WICDecodeMetadataCacheOnDemand, dec.put()));
    ::close(fd);
}

TEST(ImagingCodecs, OversizedHeadersAreRefusedBeforeAllocating) {
    // BMP claiming 1 << 30 x 2 pixels; PNG claiming 2^21 x 1 (past the side limit).
    std::vector<uint8_t> bmp(54, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    Put32(bmp, 10, 54);
    Put32(bmp, 14, 40);
    Put32(bmp, 18, 1u << 30);
    Put32(bmp, 22, 2);
    Put16(bmp, 26, 1);
    Put16(bmp, 28, 24);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 13,  10, 26,   10, 0, 0, 0,
                                13,   'I', 'H', 'D', 'R', 0,  0x20, 0,  0, 0, 0,
                                0,    1,   8,   2,   0,   0,  0,    0,  0, 0, 0};
    for (auto* bytes : {&bmp, &png}) {
        TempPath file("big");
        WriteBytes(file.path, *bytes);
        Decoded d = Decode(file.path);
        EXPECT_TRUE(Failed(d.hr));
        EXPECT_TRUE(d.bgra.empty());
    }
}

TEST(ImagingCodecs, DamagedFilesFailCleanly) {
    // Valid files of every format, then cut and scrambled copies of them: each decode either
    // succeeds or returns a failure code; none crashes or reads outside its input (run this
    // test under ASan to see the second half).
    std::vector<std::vector<uint8_t>> seeds;
    const uint32_t w = 24, h = 16;
    std::vector<uint8_t> bgra = Pattern(w, h, true);
    struct {
        const GUID* c;
        Layout l;
    } kinds[] = {{&ids::GUID_ContainerFormatPng, Layout::BGRA32},
                 {&ids::GUID_ContainerFormatJpeg, Layout::BGR24},
                 {&ids::GUID_ContainerFormatTiff, Layout::BGRA32},
                 {&ids::GUID_ContainerFormatBmp, Layout::BGR24}};
    for (auto k : kinds) {
        TempPath f("seed");
        uint32_t stride = 0;
        EncodeSpec spec{*k.c, *Describe(k.l).id};
        std::vector<uint8_t> packed = Pack(bgra, w, h, k.l, stride);
        ASSERT_EQ(Encode(f.path, spec, w, h, packed, stride), S_OK);
        seeds.push_back(ReadBytes(f.path));
    }
    {
        TempPath f("seed.gif");
        EncodeSpec spec{ids::GUID_ContainerFormatGif, ids::GUID_WICPixelFormat8bppIndexed};
        spec.palette = {0xFF000000u, 0xFFFFFFFFu, 0xFF808080u};
        std::vector<uint8_t> idx(w * h);
        for (size_t i = 0; i < idx.size(); ++i)
            idx[i] = uint8_t(i % 3);
        ASSERT_EQ(Encode(f.path, spec, w, h, idx, w), S_OK);
        seeds.push_back(ReadBytes(f.path));
    }
    {
        uint8_t* out = nullptr;
        size_t n = WebPEncodeBGRA(bgra.data(), w, h, w * 4, 80, &out);
        seeds.emplace_back(out, out + n);
        WebPFree(out);
    }
    std::mt19937 rng(7);
    TempPath file("hostile");
    for (const auto& seed : seeds) {
        ASSERT_EQ(Decode((WriteBytes(file.path, seed), file.path)).hr, S_OK);
        for (size_t cut : {seed.size() / 2, seed.size() / 5, size_t(40), size_t(9)}) {
            WriteBytes(file.path, std::vector<uint8_t>(seed.begin(),
                                                       seed.begin() + std::min(cut, seed.size())));
            Decode(file.path);
        }
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> bad = seed;
            int flips = 1 + int(rng() % 8);
            for (int i = 0; i < flips; ++i)
                bad[rng() % bad.size()] = uint8_t(rng());
            WriteBytes(file.path, bad);
            Decode(file.path);
        }
    }
}

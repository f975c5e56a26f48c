// WicEncoder: what it writes reads back through the imaging layer's decoders (exact for the
// lossless containers, with orientation and profile), its argument and palette errors, and the
// step names of its failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "export/WicEncoder.h"
#include "imaging/Internal.h"
#include "support/TempPath.h"
#include "wic/Wic.h"

using namespace lumora;
using namespace lumora::imaging;

namespace {

std::string Temp(const std::string& name) {
    return ::lumora::test::TempPath("lumora-wicenc-" + std::to_string(::getpid()) + "-" + name);
}

struct ReadBack {
    int32_t w = 0, h = 0;
    GUID container;
    std::vector<uint8_t> bgra;
    int orientation = 0;
    std::vector<uint8_t> icc;
};

ReadBack Read(const std::string& path) {
    ReadBack r;
    Wic::EnsureCom();
    IWICImagingFactory* f = Wic::Factory();
    ComScope scope;
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    IWICBitmapDecoder* dec = nullptr;
    HRESULT hr = Wic::CreateDecoderFromFileHandle(f, fd, dec);
    ::close(fd);
    scope.Add(dec);
    EXPECT_EQ(hr, S_OK);
    if (Failed(hr)) return r;
    Wic::GetContainerFormat(dec, r.container);
    IWICBitmapFrameDecode* frame = nullptr;
    EXPECT_EQ(dec->GetFrame(0, &frame), S_OK);
    scope.Add(frame);
    Wic::GetSize(frame, r.w, r.h);
    IWICMetadataQueryReader* q = nullptr;
    if (Succeeded(Wic::GetMetadataQueryReader(frame, q))) {
        scope.Add(q);
        PROPVARIANT v;
        const char* name = r.container == ids::GUID_ContainerFormatJpeg ? "/app1/ifd/{ushort=274}"
                                                                        : "/ifd/{ushort=274}";
        if (Succeeded(q->GetMetadataByName(name, &v))) r.orientation = v.uiVal;
    }
    IWICColorContext* ctx = nullptr;
    f->CreateColorContext(&ctx);
    scope.Add(ctx);
    int32_t count = 0;
    if (Succeeded(Wic::GetColorContexts(frame, 1, &ctx, count)) && count > 0) {
        uint32_t n = 0;
        ctx->GetProfileBytes(0, nullptr, &n);
        r.icc.resize(n);
        ctx->GetProfileBytes(n, r.icc.data(), &n);
    }
    IWICFormatConverter* conv = nullptr;
    f->CreateFormatConverter(&conv);
    scope.Add(conv);
    EXPECT_EQ(Wic::ConverterInitialize(conv, frame, ids::GUID_WICPixelFormat32bppBGRA), S_OK);
    r.bgra.resize(size_t(r.w) * r.h * 4);
    EXPECT_EQ(
        conv->CopyPixels(nullptr, r.w * 4, static_cast<uint32_t>(r.bgra.size()), r.bgra.data()),
        S_OK);
    return r;
}

std::vector<uint8_t> Gradient(int w, int h, bool alpha) {
    std::vector<uint8_t> p(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* q = &p[(size_t(y) * w + x) * 4];
            q[0] = uint8_t(x * 255 / (w - 1));
            q[1] = uint8_t(y * 255 / (h - 1));
            q[2] = 128;
            q[3] = alpha ? uint8_t((x + y) % 3 == 0 ? 0 : (x % 2 ? 128 : 255)) : 255;
        }
    return p;
}

bool FileExists(const std::string& p) {
    return ::access(p.c_str(), F_OK) == 0;
}

// A version 2.1 display profile with straight-line curves and sRGB's D50 colorants, laid out
// as the self-test builds it (9 tags, description text of the given name).
std::vector<uint8_t> LinearProfile(const std::string& desc) {
    auto be32 = [](std::vector<uint8_t>& v, uint32_t x) {
        for (int i = 3; i >= 0; --i)
            v.push_back(uint8_t(x >> (8 * i)));
    };
    auto xyz = [&](int32_t a, int32_t b, int32_t c) {
        std::vector<uint8_t> v = {'X', 'Y', 'Z', ' ', 0, 0, 0, 0};
        be32(v, a);
        be32(v, b);
        be32(v, c);
        return v;
    };
    std::vector<uint8_t> d = {'d', 'e', 's', 'c', 0, 0, 0, 0};
    be32(d, uint32_t(desc.size() + 1));
    d.insert(d.end(), desc.begin(), desc.end());
    d.resize((desc.size() + 94) & ~size_t(3), 0);
    std::vector<uint8_t> cprt = {'t', 'e', 'x', 't', 0, 0, 0, 0};
    for (char ch : std::string("No copyright"))
        cprt.push_back(uint8_t(ch));
    std::vector<uint8_t> curv = {'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0};
    std::vector<std::pair<const char*, std::vector<uint8_t>>> tags = {
        {"desc", d},
        {"cprt", cprt},
        {"wtpt", xyz(63190, 65536, 54061)},
        {"rXYZ", xyz(28580, 14582, 911)},
        {"gXYZ", xyz(25238, 46983, 6364)},
        {"bXYZ", xyz(9378, 3971, 46799)},
        {"rTRC", curv},
        {"gTRC", curv},
        {"bTRC", curv}};
    std::vector<uint8_t> p(132, 0);
    uint32_t at = 132 + 12 * 9;
    std::vector<uint8_t> table, data;
    for (auto& [sig, bytes] : tags) {
        table.insert(table.end(), sig, sig + 4);
        be32(table, at);
        be32(table, uint32_t(bytes.size()));
        data.insert(data.end(), bytes.begin(), bytes.end());
        at += uint32_t(bytes.size());
    }
    p.insert(p.end(), table.begin(), table.end());
    p.insert(p.end(), data.begin(), data.end());
    std::vector<uint8_t> len;
    be32(len, uint32_t(p.size()));
    std::copy(len.begin(), len.end(), p.begin());
    p[8] = 2;
    p[9] = 0x10;
    std::memcpy(&p[12], "mntrRGB XYZ ", 12);
    std::memcpy(&p[36], "acsp", 4);
    std::vector<uint8_t> ill;
    be32(ill, 63190);
    be32(ill, 65536);
    be32(ill, 54061);
    std::copy(ill.begin(), ill.end(), p.begin() + 68);
    p[131] = 9;
    return p;
}

}  // namespace

TEST(WicEncoder, LosslessContainersReadBackExactly) {
    struct Case {
        const char* name;
        const GUID* container;
        int w, h;
        bool alpha;
        int orientation;
    };
    const Case cases[] = {
        {"a.png", &ids::GUID_ContainerFormatPng, 33, 21, true, 0},
        {"a.bmp", &ids::GUID_ContainerFormatBmp, 5, 7, false, 0},
        {"a.tif", &ids::GUID_ContainerFormatTiff, 33, 21, true, 0},
        {"o2.tif", &ids::GUID_ContainerFormatTiff, 9, 4, true, 2},
        {"o7.tif", &ids::GUID_ContainerFormatTiff, 9, 4, true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Temp(c.name);
        std::vector<uint8_t> px = Gradient(c.w, c.h, c.alpha);
        WicEncoder::Write(path, *c.container, c.w, c.h, px, 0, c.orientation, {});
        ReadBack r = Read(path);
        EXPECT_EQ(r.w, c.w);
        EXPECT_EQ(r.h, c.h);
        EXPECT_EQ(r.orientation, c.orientation);
        EXPECT_EQ(r.bgra, px);
        std::remove(path.c_str());
    }
}

TEST(WicEncoder, PngKeepsTheSelfTestsLinearProfile) {
    for (const char* desc : {"Lumora Linear Test", "sRGB IEC61966-2.1 (Lumora test)"}) {
        std::vector<uint8_t> icc = LinearProfile(desc);
        ASSERT_EQ(icc.size(), std::string(desc).size() == 18 ? 500u : 512u);
        std::string path = Temp("linear.png");
        std::vector<uint8_t> grey(32 * 32 * 4, 128);
        WicEncoder::Write(path, ids::GUID_ContainerFormatPng, 32, 32, grey, 0, 0, icc);
        EXPECT_EQ(Read(path).icc, icc) << desc;
        std::remove(path.c_str());
    }
}

TEST(WicEncoder, BmpRowsArePaddedToFourBytes) {
    std::string path = Temp("pad.bmp");
    std::vector<uint8_t> px = Gradient(5, 3, false);
    WicEncoder::Write(path, ids::GUID_ContainerFormatBmp, 5, 3, px, 0, 0, {});
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> bytes(200);
    bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    ASSERT_EQ(bytes.size(), 54u + 16u * 3);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(bytes[54 + 16 * row + 15], 0) << row;
    std::remove(path.c_str());
}

TEST(WicEncoder, JpegKeepsQualityOrientationAndProfile) {
    // The profile: any bytes that the container stores are handed back unchanged.
    std::vector<uint8_t> icc(512);
    for (size_t i = 0; i < icc.size(); ++i)
        icc[i] = uint8_t(i * 7);
    icc[0] = 0;
    icc[1] = 0;
    icc[2] = 2;
    icc[3] = 0;  // length 512, big-endian
    for (auto container : {&ids::GUID_ContainerFormatJpeg, &ids::GUID_ContainerFormatTiff}) {
        std::string path = Temp("o6");
        std::vector<uint8_t> px = Gradient(64, 48, false);
        // Only the JPEG encoder has a quality option.
        float quality = container == &ids::GUID_ContainerFormatJpeg ? 0.95f : 0.0f;
        WicEncoder::Write(path, *container, 64, 48, px, quality, 6, icc);
        ReadBack r = Read(path);
        EXPECT_EQ(r.orientation, 6);
        EXPECT_EQ(r.icc, icc);
        int worst = 0;
        for (size_t i = 0; i < px.size(); ++i)
            worst = std::max(worst, std::abs(int(px[i]) - int(r.bgra[i])));
        EXPECT_LE(worst, 12);
        std::remove(path.c_str());
    }
}

TEST(WicEncoder, GifTakesUpTo256ColoursAndIgnoresAlpha) {
    std::vector<uint8_t> px(256 * 4);
    for (int i = 0; i < 256; ++i) {
        px[i * 4] = uint8_t(i);
        px[i * 4 + 1] = uint8_t(255 - i);
        px[i * 4 + 2] = uint8_t(i / 2);
        px[i * 4 + 3] = 255;
    }
    std::string path = Temp("256.gif");
    WicEncoder::Write(path, ids::GUID_ContainerFormatGif, 16, 16, px, 0, 0, {});
    EXPECT_EQ(Read(path).bgra, px);

    std::vector<uint8_t> more = px;
    more.insert(more.end(), {1, 1, 1, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    try {
        WicEncoder::Write(path, ids::GUID_ContainerFormatGif, 260, 1, more, 0, 0, {});
        ADD_FAILURE() << "257 colours accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "GIF fixture has more than 256 colours");
    }
    std::remove(path.c_str());

    const std::vector<uint8_t> twoAlphas = {10, 20, 30, 255, 10, 20, 30, 7};
    auto [index, palette] = WicEncoder::Index(twoAlphas, 2);
    EXPECT_EQ(index, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(palette, (std::vector<uint32_t>{0xFF1E140Au}));
}

TEST(WicEncoder, FailuresNameTheirStep) {
    std::string path = Temp("short.png");
    std::vector<uint8_t> fifteen(15);
    EXPECT_THROW(WicEncoder::Write(path, ids::GUID_ContainerFormatPng, 2, 2, fifteen, 0, 0, {}),
                 std::invalid_argument);
    EXPECT_FALSE(FileExists(path));

    struct {
        std::string path;
        const GUID* container;
        float quality;
        int orientation;
        const char* step;
        HRESULT code;
    } cases[] = {
        {"/nonexistent-folder/x.png", &ids::GUID_ContainerFormatPng, 0, 0,
         "Stream.InitializeFromFilename", E_FILE_NOT_FOUND},
        {Temp("x.dds"), &ids::GUID_ContainerFormatDds, 0, 0, "CreateEncoder",
         WINCODEC_ERR_COMPONENTNOTFOUND},
        {Temp("q.png"), &ids::GUID_ContainerFormatPng, 0.5f, 0, "ImageQuality",
         WINCODEC_ERR_PROPERTYNOTSUPPORTED},
        {Temp("o.png"), &ids::GUID_ContainerFormatPng, 0, 3, "GetMetadataQueryWriter",
         WINCODEC_ERR_UNSUPPORTEDOPERATION},
    };
    std::vector<uint8_t> px = Gradient(4, 4, false);
    for (auto& c : cases) {
        SCOPED_TRACE(c.step);
        try {
            WicEncoder::Write(c.path, *c.container, 4, 4, px, c.quality, c.orientation, {});
            ADD_FAILURE() << "no exception";
        } catch (const WicException& e) {
            EXPECT_EQ(e.Step(), c.step);
            EXPECT_EQ(e.Code(), c.code);
        }
        std::remove(c.path.c_str());
    }
}

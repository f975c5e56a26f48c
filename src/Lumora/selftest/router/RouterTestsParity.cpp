// Parity groups of the "router" suite: the codec library (mode Native) against the imaging
// layer (mode Wic) on the same PNG, JPEG and WebP files, at full size and into a box, with
// orientations and wide-gamut profiles. The tolerances are what the library's results must meet
// against the imaging layer; how that layer itself scales and converts is its own affair.
//
// A buffer handed to WicEncoder::Write is read as B, G, R, A: the stored colours are the
// suite's buffer with its first and third bytes exchanged. Both decoders read the same file, so
// only comparisons against the suite's own buffer go through ToRgba.
#include <algorithm>
#include <stdexcept>

#include "codec/NativeColor.h"
#include "codec/NativeJpeg.h"
#include "codec/NativeWebP.h"
#include "common/FileRead.h"
#include "export/WicEncoder.h"
#include "image/ImageDecodeException.h"
#include "selftest/SelfTest.h"
#include "selftest/decode/DecodeTests.h"
#include "selftest/router/RouterTests.h"

namespace lumora {

namespace {

namespace ids = imaging::ids;

std::string Size(int32_t w, int32_t h) {
    return std::to_string(w) + "x" + std::to_string(h);
}

void PutLe32(std::vector<uint8_t>& s, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// [SECTION] Helpers

std::vector<uint8_t> RouterTests::Exif(int32_t orientation) {
    return {0x49,
            0x49,
            0x2A,
            0x00,
            0x08,
            0x00,
            0x00,
            0x00,
            0x01,
            0x00,
            0x12,
            0x01,
            0x03,
            0x00,
            0x01,
            0x00,
            0x00,
            0x00,
            static_cast<uint8_t>(orientation & 0xFF),
            0x00,
            0x00,
            0x00,
            0x00,
            0x00,
            0x00,
            0x00};
}

std::vector<uint8_t> RouterTests::ToRgba(std::span<const uint8_t> pixels) {
    // The exchange is its own inverse: the decode suite's BGRA helper does the same swap.
    return DecodeTests::ToBgra(pixels);
}

std::vector<uint8_t> RouterTests::Rotate90(std::span<const uint8_t> pixels, int32_t width,
                                           int32_t height) {
    std::vector<uint8_t> out(pixels.size());
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            std::copy_n(&pixels[(static_cast<size_t>(y) * width + x) * 4], 4,
                        &out[(static_cast<size_t>(x) * height + (height - 1 - y)) * 4]);
    return out;
}

int32_t RouterTests::MaxDiffOpaque(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    int32_t m = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
        if (i + 3 >= b.size()) throw std::out_of_range("second picture is shorter");
        if (a[i + 3] != b[i + 3]) return 255;
        if (a[i + 3] == 0) continue;
        for (size_t c = 0; c < 3; ++c)
            m = std::max(m, std::abs(int32_t{a[i + c]} - int32_t{b[i + c]}));
    }
    return m;
}

void RouterTests::Riff(const std::string& fourcc, std::span<const uint8_t> data,
                       std::vector<uint8_t>& stream) {
    stream.insert(stream.end(), fourcc.begin(), fourcc.end());
    PutLe32(stream, static_cast<uint32_t>(data.size()));
    stream.insert(stream.end(), data.begin(), data.end());
    if (data.size() % 2) stream.push_back(0);
}

std::vector<uint8_t> RouterTests::WebPWithMeta(std::span<const uint8_t> simple,
                                               std::span<const uint8_t> icc,
                                               std::span<const uint8_t> exif, int32_t width,
                                               int32_t height, bool alpha) {
    if (simple.size() <= 15) throw std::invalid_argument("simple WebP file too short");
    const bool hasVp8x =
        simple.size() >= 16 && std::equal(simple.begin() + 12, simple.begin() + 16, "VP8X");
    const size_t skip = hasVp8x ? 30 : 12;
    if (simple.size() < skip) throw std::invalid_argument("simple WebP file too short");
    std::vector<uint8_t> body = {'W', 'E', 'B', 'P'};
    std::vector<uint8_t> vp8x(10, 0);
    vp8x[0] = static_cast<uint8_t>((!icc.empty() ? 0x20 : 0) | (alpha ? 0x10 : 0) |
                                   (!exif.empty() ? 0x08 : 0));
    for (int i = 0; i < 3; ++i) {
        vp8x[4 + i] = static_cast<uint8_t>((width - 1) >> (8 * i));
        vp8x[7 + i] = static_cast<uint8_t>((height - 1) >> (8 * i));
    }
    Riff("VP8X", vp8x, body);
    if (!icc.empty()) Riff("ICCP", icc, body);
    body.insert(body.end(), simple.begin() + static_cast<ptrdiff_t>(skip), simple.end());
    if (!exif.empty()) Riff("EXIF", exif, body);
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
    PutLe32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// [SECTION] PNG against the imaging layer

void RouterTests::PngAgainstWic() {
    const std::vector<uint8_t> P = NoisyGradient(300, 200);
    const std::string alpha = Path_("alpha-wic.png");
    WicEncoder::Write(alpha, ids::GUID_ContainerFormatPng, 300, 200, P, 0, 0, {});
    const DecodedImage w = Decode(alpha, RouteMode::Wic, 0, 0);
    const DecodedImage n = Decode(alpha, RouteMode::Native, 0, 0);
    SameSize(w, n, "png rgba");
    DiffResult d = Diff(w, n);
    SelfTest::Check(d.max <= 1 && d.alpha <= 1, "png full size native equals WIC (mean " +
                                                    F(d.mean) + ", max " + std::to_string(d.max) +
                                                    ", alpha " + std::to_string(d.alpha) + ")");
    SelfTest::Check(n.Info().HasAlpha == w.Info().HasAlpha && n.Info().Format == "PNG",
                    "png info flags");

    const DecodedImage wb = Decode(alpha, RouteMode::Wic, 120, 120);
    const DecodedImage nb = Decode(alpha, RouteMode::Native, 120, 120);
    SameSize(wb, nb, "png box");
    d = Diff(wb, nb);
    SelfTest::Check(d.mean < 2.5 && d.alpha <= 10,
                    "png box native close to WIC (mean " + F(d.mean) + ", max " +
                        std::to_string(d.max) + ", alpha " + std::to_string(d.alpha) + ")");

    {
        const std::vector<uint8_t> icc = NativeColor::CreateProfile(StandardProfile::DisplayP3);
        std::vector<uint8_t> Q(300 * 200 * 4);
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 300; ++x) {
                uint8_t* q = &Q[(static_cast<size_t>(y) * 300 + x) * 4];
                q[0] = static_cast<uint8_t>(x * 255 / 300);
                q[1] = static_cast<uint8_t>((y + 60) % 256);
                q[2] = 40;
                q[3] = 255;
            }
        const std::string path = Path_("p3.png");
        WicEncoder::Write(path, ids::GUID_ContainerFormatPng, 300, 200, Q, 0, 0, icc);
        const DecodedImage pw = Decode(path, RouteMode::Wic, 0, 0);
        const DecodedImage pn = Decode(path, RouteMode::Native, 0, 0);
        const DiffResult pd = Diff(pw, pn);
        const DecodedImage raw = Picture(ToRgba(Q), pn.Info(), 300, 200);
        const double shift = Diff(raw, pn).mean;
        SelfTest::Check(
            pn.Info().ColorProfile && pw.Info().ColorProfile && shift > 3 && pd.mean < 4,
            "png display p3 converted like WIC (mean " + F(pd.mean) + ", max " +
                std::to_string(pd.max) + ", shift from raw " + F(shift) + ", profile '" +
                pn.Info().ColorProfile.value_or("") + "')");
    }

    {
        const std::vector<uint8_t> png = BuildPng(64, 40, 6, 8, RandomSamples(10240, 8, -1, 31), {},
                                                  {}, 0, {{"eXIf", Exif(6)}}, 0, {});
        const std::string path = Path_("rot.png");
        WriteFile(path, png);
        const DecodedImage rn = Decode(path, RouteMode::Native, 0, 0);
        SelfTest::Check(rn.Width() == 40 && rn.Height() == 64 && rn.Info().Orientation == 6 &&
                            rn.SourceWidth() == 40,
                        "png eXIf orientation 6 applied natively");
        const DecodedImage rw = Decode(path, RouteMode::Wic, 0, 0);
        if (rw.Info().Orientation != 6) {
            SelfTest::Line("router: this WIC ignores eXIf orientation in PNG; parity skipped");
        } else {
            const DiffResult rd = Diff(rw, rn);
            SelfTest::Check(rw.Width() == 40 && rd.mean < 0.5,
                            "png orientation matches WIC (mean " + F(rd.mean) + ")");
        }
    }
}

// [SECTION] JPEG against the imaging layer

void RouterTests::JpegAgainstWic() {
    const std::vector<uint8_t> P = Photo(640, 480);
    const std::string photo = Path_("photo-wic.jpg");
    WicEncoder::Write(photo, ids::GUID_ContainerFormatJpeg, 640, 480, P, 0.9f, 0, {});
    const DecodedImage w = Decode(photo, RouteMode::Wic, 0, 0);
    const DecodedImage n = Decode(photo, RouteMode::Native, 0, 0);
    SameSize(w, n, "jpeg full");
    DiffResult d = Diff(w, n);
    SelfTest::Check(d.mean < 1.6, "jpeg full size native close to WIC (mean " + F(d.mean) +
                                      ", max " + std::to_string(d.max) + ")");
    SelfTest::Equal("JPEG", n.Info().Format, "jpeg format name");

    {
        const ReadOnlyFile file(photo);
        int32_t width = 0, height = 0;
        const bool ok = FormatRouter::TryJpegSize(file.Fd(), file.Length(), width, height) &&
                        width == 640 && height == 480;
        SelfTest::Check(ok, "jpeg size read from the header (" + Size(width, height) + ")");
    }

    const DecodedImage wb = Decode(photo, RouteMode::Wic, 200, 200);
    const DecodedImage nb = Decode(photo, RouteMode::Native, 200, 200);
    SameSize(wb, nb, "jpeg box");
    d = Diff(wb, nb);
    SelfTest::Check(d.mean < 2.5, "jpeg box native close to WIC (mean " + F(d.mean) + ", max " +
                                      std::to_string(d.max) + ")");

    std::vector<uint8_t> R = Photo(96, 64);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            uint8_t* q = &R[(static_cast<size_t>(y) * 96 + x) * 4];
            q[0] = 255;
            q[1] = 0;
            q[2] = 0;
        }
    for (int32_t o = 1; o <= 8; ++o) {
        const std::string on = std::to_string(o);
        const std::string byWic = "orient" + on + "-w.jpg", byLibrary = "orient" + on + "-t.jpg";
        WicEncoder::Write(Path_(byWic), ids::GUID_ContainerFormatJpeg, 96, 64, R, 0.95f, o, {});
        WriteFile(Path_(byLibrary),
                  NativeJpeg::Encode(R, 96, 64, 92, JpegSubsampling::S444, {}, Exif(o)));
        for (const std::string& name : {byWic, byLibrary}) {
            const DecodedImage ow = Decode(Path_(name), RouteMode::Wic, 0, 0);
            const DecodedImage onat = Decode(Path_(name), RouteMode::Native, 0, 0);
            const DiffResult od = Diff(ow, onat);
            const bool ok = onat.Width() == (o >= 5 ? 64 : 96) && onat.Info().Orientation == o &&
                            ow.Width() == onat.Width() && od.mean < 3.5;
            SelfTest::Check(ok, "jpeg orientation " + on + " (router-" + name + "): native " +
                                    Size(onat.Width(), onat.Height()) +
                                    " o=" + std::to_string(onat.Info().Orientation) + ", WIC " +
                                    Size(ow.Width(), ow.Height()) + ", mean " + F(od.mean));
        }
    }

    {
        const DecodedImage r = Decode(Path_("orient6-t.jpg"), RouteMode::Native, 32, 48);
        SelfTest::Check(
            r.Width() == 32 && r.Height() == 48 && r.SourceWidth() == 64 && r.SourceHeight() == 96,
            "jpeg box on a rotated image (" + Size(r.Width(), r.Height()) + ", source " +
                Size(r.SourceWidth(), r.SourceHeight()) + ")");
    }

    std::vector<uint8_t> S(640 * 480 * 4);
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x) {
            uint8_t* q = &S[(static_cast<size_t>(y) * 640 + x) * 4];
            q[0] = static_cast<uint8_t>(x * 220 / 640 + 30);
            q[1] = static_cast<uint8_t>(y * 180 / 480 + 40);
            q[2] = static_cast<uint8_t>(200 - x * 150 / 640);
            q[3] = 255;
        }
    const std::pair<StandardProfile, const char*> profiles[] = {
        {StandardProfile::DisplayP3, "DisplayP3"}, {StandardProfile::AdobeRgb, "AdobeRgb"}};
    for (const auto& [pr, name] : profiles) {
        const std::string path = Path_(std::string(name) + ".jpg");
        WicEncoder::Write(path, ids::GUID_ContainerFormatJpeg, 640, 480, S, 0.95f, 0,
                          NativeColor::CreateProfile(pr));
        const DecodedImage gw = Decode(path, RouteMode::Wic, 0, 0);
        const DecodedImage gn = Decode(path, RouteMode::Native, 0, 0);
        const DiffResult gd = Diff(gw, gn);
        const DecodedImage src = Picture(ToRgba(S), gn.Info(), 640, 480);
        const double shift = Diff(gn, src).mean;
        SelfTest::Check(gn.Info().ColorProfile && gw.Info().ColorProfile && gd.mean < 4,
                        "jpeg " + std::string(name) + ": native close to WIC (mean " + F(gd.mean) +
                            ", max " + std::to_string(gd.max) + "), profile '" +
                            gn.Info().ColorProfile.value_or("") + "', shift from source " +
                            F(shift));
    }

    {
        const std::string path = Path_("grey.jpg");
        WriteFile(path, NativeJpeg::Encode(P, 640, 480, 90, JpegSubsampling::Gray, {}, {}));
        const DecodedImage gw = Decode(path, RouteMode::Wic, 0, 0);
        const DecodedImage gn = Decode(path, RouteMode::Native, 0, 0);
        const DiffResult gd = Diff(gw, gn);
        SelfTest::Check(gd.mean < 1.6, "jpeg grey native close to WIC (mean " + F(gd.mean) +
                                           ", max " + std::to_string(gd.max) + ")");
    }
}

// [SECTION] WebP against the imaging layer

void RouterTests::WebPAgainstWic() {
    const std::vector<uint8_t> P = NoisyGradient(200, 120);
    const std::vector<uint8_t> webp = NativeWebP::Encode(P, 200, 120, 80, true);
    const std::string alpha = Path_("alpha.webp");
    WriteFile(alpha, webp);
    const DecodedImage n = Decode(alpha, RouteMode::Native, 0, 0);
    SelfTest::Check(
        n.Width() == 200 && n.Height() == 120 && n.Info().Format == "WebP" && n.Info().HasAlpha,
        "webp native decode");
    SelfTest::Check(MaxDiffOpaque(n.Pixels(), P) == 0,
                    "webp lossless round trip through the router is exact");

    const DecodedImage b = Decode(alpha, RouteMode::Native, 100, 100);
    SelfTest::Check(b.Width() == 100 && b.Height() == 60 && b.SourceWidth() == 200,
                    "webp scaled decode into a box");

    {
        const std::string path = Path_("p3-rot.webp");
        WriteFile(path, WebPWithMeta(webp, NativeColor::CreateProfile(StandardProfile::DisplayP3),
                                     Exif(6), 200, 120, true));
        const DecodedImage m = Decode(path, RouteMode::Native, 0, 0);
        const DecodedImage ref = Picture(Rotate90(P, 200, 120), m.Info(), 120, 200);
        const DiffResult d = Diff(m, ref);
        SelfTest::Check(m.Width() == 120 && m.Height() == 200 && m.Info().Orientation == 6 &&
                            m.SourceWidth() == 120 && m.Info().ColorProfile && d.mean > 1.0,
                        "webp ICC profile and EXIF orientation applied (size " +
                            Size(m.Width(), m.Height()) + ", profile '" +
                            m.Info().ColorProfile.value_or("") + "', colour shift " + F(d.mean) +
                            ")");
    }

    try {
        const DecodedImage w = Decode(alpha, RouteMode::Wic, 0, 0);
        SameSize(w, n, "webp");
        DiffResult d = Diff(w, n);
        SelfTest::Check(d.mean < 1.5 && d.alpha <= 1,
                        "webp native close to WIC (mean " + F(d.mean) + ", max " +
                            std::to_string(d.max) + ", alpha " + std::to_string(d.alpha) + ")");
        const DecodedImage wb = Decode(alpha, RouteMode::Wic, 100, 100);
        d = Diff(wb, b);
        SelfTest::Check(wb.Width() == b.Width() && d.mean < 4,
                        "webp box native close to WIC (mean " + F(d.mean) + ", max " +
                            std::to_string(d.max) + ")");
    } catch (const ImageDecodeException&) {
        SelfTest::Line("router: WIC has no WebP codec on this machine; WebP parity skipped");
    }
}

}  // namespace lumora

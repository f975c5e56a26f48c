// The imaging layer's loadable codecs (HEIF and AVIF, JPEG XL, camera raw) through the layer's
// factory: pictures made by the libraries' own encoders decode to the expected pixels, size,
// orientation, alpha and container; a raw file's preview serves reduced sizes; cut files fail
// and oversized headers are refused; the EXIF block reaches the metadata side.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <tuple>

#include "ImagingTestSupport.h"
#include "imaging/CodecModules.h"
#include "seeds_modules.h"
#include "support/IsoBoxes.h"

namespace lumora::imaging::test {
namespace {

using fuzz::Quadrants;

int PhotoOrientation(IWICBitmapFrameDecode* frame) {
    Ref<IWICMetadataQueryReader> reader;
    if (Failed(frame->GetMetadataQueryReader(reader.put()))) return 0;
    PROPVARIANT v;
    if (Failed(reader->GetMetadataByName("System.Photo.Orientation", &v)) || v.vt != VT_UI2)
        return 0;
    return v.uiVal;
}

// The BGRA pixel at (x, y) of a decoded picture.
const uint8_t* At(const Decoded& d, uint32_t x, uint32_t y) {
    return &d.bgra[(size_t(y) * d.width + x) * 4];
}

// Whether the pixel is the RGBA colour within a tolerance.
::testing::AssertionResult Near(const uint8_t* bgra, std::array<int, 4> rgba, int tol) {
    const int got[4] = {bgra[2], bgra[1], bgra[0], bgra[3]};
    for (int c = 0; c < 4; ++c)
        if (std::abs(got[c] - rgba[c]) > tol)
            return ::testing::AssertionFailure()
                   << "got " << got[0] << "," << got[1] << "," << got[2] << "," << got[3]
                   << " want " << rgba[0] << "," << rgba[1] << "," << rgba[2] << "," << rgba[3];
    return ::testing::AssertionSuccess();
}

struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    const GUID* container;
    uint32_t width, height;  // the frame as handed out
    int orientation;         // reported for the caller to apply (0: none, HEIF turns itself)
    bool alpha;
    int tolerance;
    // Where the quadrants' colours are in the frame: the stored picture turned 90 degrees
    // clockwise by the file's own transform puts red at the top right.
    bool turned;
};

constexpr uint32_t W = 64, H = 48;

std::vector<Case> Cases() {
    const auto px = Quadrants(W, H, 128);
    std::vector<Case> c;
#ifdef LUMORA_HAVE_HEIF
    c.push_back({"heic", [=] { return fuzz::EncodeHeif(px, W, H, {}); },
                 &ids::GUID_ContainerFormatHeif, W, H, 0, false, 14, false});
    c.push_back({"heic 10-bit",
                 [=] {
                     return fuzz::EncodeHeif(px, W, H, {false, false, false, 1, 0, 10});
                 },
                 &ids::GUID_ContainerFormatHeif, W, H, 0, false, 14, false});
    // irot turns the picture as libheif decodes it; the EXIF orientation beside it describes
    // the stored picture and is not applied a second time.
    c.push_back({"heic irot 90",
                 [=] {
                     return fuzz::EncodeHeif(px, W, H, {false, false, false, 6, 6});
                 },
                 &ids::GUID_ContainerFormatHeif, H, W, 0, false, 14, true});
    // libheif codes 101 x 75 as one tile of 102 x 76 (x265 codes 104 x 80 and crops it with a
    // conformance window) in a grid of one cell cut by its canvas.
    c.push_back({"heic 101 x 75", [] { return fuzz::EncodeHeif(Quadrants(101, 75), 101, 75, {}); },
                 &ids::GUID_ContainerFormatHeif, 101, 75, 0, false, 14, false});
    c.push_back({"avif alpha",
                 [=] {
                     return fuzz::EncodeHeif(px, W, H, {true, true});
                 },
                 &ids::GUID_ContainerFormatHeif, W, H, 0, true, 14, false});
    c.push_back({"avif lossless",
                 [=] {
                     return fuzz::EncodeHeif(px, W, H, {true, true, true});
                 },
                 &ids::GUID_ContainerFormatHeif, W, H, 0, true, 1, false});
#endif
#ifdef LUMORA_HAVE_JXL
    c.push_back({"jxl lossless", [=] { return fuzz::EncodeJxl(px, W, H, {}); },
                 &ids::GUID_ContainerFormatJpegXL, W, H, 1, false, 0, false});
    c.push_back({"jxl lossy alpha",
                 [=] {
                     return fuzz::EncodeJxl(px, W, H, {true, false});
                 },
                 &ids::GUID_ContainerFormatJpegXL, W, H, 1, true, 12, false});
    // The codestream's orientation is left to the caller, like a JPEG's EXIF orientation.
    c.push_back({"jxl orientation 6",
                 [=] {
                     return fuzz::EncodeJxl(px, W, H, {false, true, 6, true});
                 },
                 &ids::GUID_ContainerFormatJpegXL, W, H, 6, false, 0, false});
#endif
#ifdef LUMORA_HAVE_RAW
    // Whole decodes demosaic: grey samples, so only the halves' brightness is checked below.
    c.push_back({"dng",
                 [] {
                     return fuzz::MakeRaw({W, H, true, 6});
                 },
                 &ids::GUID_ContainerFormatAdng, W, H, 6, false, -1, false});
    // A Nikon-shaped file, cropped as LibRaw knows the camera: its size is not checked.
    c.push_back({"nikon raw",
                 [] {
                     return fuzz::MakeRaw({2 * W, 2 * H, false});
                 },
                 &ids::GUID_ContainerFormatRaw, 0, 0, 1, false, -1, false});
#endif
    return c;
}

TEST(ImagingModules, DecodeToExpectedPixels) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        TempPath path(std::string("module-") + c.name);
        WriteBytes(path.path, c.make());
        Decoded d = Decode(path.path);
        ASSERT_TRUE(Succeeded(d.hr)) << std::hex << d.hr;
        EXPECT_TRUE(d.container == *c.container);
        if (c.width) {
            EXPECT_EQ(d.width, c.width);
            EXPECT_EQ(d.height, c.height);
        }
        HRESULT hr;
        Ref<IWICBitmapDecoder> dec = OpenDecoder(path.path, hr);
        Ref<IWICBitmapFrameDecode> frame;
        ASSERT_TRUE(Succeeded(dec->GetFrame(0, frame.put())));
        EXPECT_EQ(PhotoOrientation(frame.get()), c.orientation);
        GUID format;
        frame->GetPixelFormat(&format);
        EXPECT_TRUE(format == (c.alpha ? ids::GUID_WICPixelFormat32bppBGRA
                                       : ids::GUID_WICPixelFormat32bppBGR));
        if (c.tolerance < 0) {
            // A grey scene brighter on its left half, neutral as the DNG's colour matrix and
            // white balance say. A camera maker's file is cropped and tinted as LibRaw knows
            // the camera: it must only come out as a picture.
            const uint8_t* l = At(d, d.width / 4, d.height / 2);
            const uint8_t* r = At(d, d.width * 3 / 4, d.height / 2);
            if (c.container == &ids::GUID_ContainerFormatAdng) {
                EXPECT_GT(l[1], r[1] + 40);
                EXPECT_NEAR(l[0], l[2], 8);
                EXPECT_NEAR(r[0], r[2], 8);
            } else {
                EXPECT_GT(l[0] + l[1] + l[2] + r[0] + r[1] + r[2], 100);
            }
            continue;
        }
        const int a = c.alpha ? 128 : 255;
        const uint32_t qx = d.width / 4, qy = d.height / 4;
        // Quadrant centres of the frame: for the turned picture, the stored top left (red)
        // lands at the top right, the stored top right (green) at the bottom right.
        const std::array<int, 4> red{220, 30, 30, 255}, green{30, 200, 40, a},
            blue{30, 40, 210, 255}, white{235, 235, 235, a};
        if (!c.turned) {
            EXPECT_TRUE(Near(At(d, qx, qy), red, c.tolerance));
            EXPECT_TRUE(Near(At(d, 3 * qx, qy), green, c.tolerance));
            EXPECT_TRUE(Near(At(d, qx, 3 * qy), blue, c.tolerance));
            EXPECT_TRUE(Near(At(d, 3 * qx, 3 * qy), white, c.tolerance));
        } else {
            EXPECT_TRUE(Near(At(d, 3 * qx, qy), red, c.tolerance));
            EXPECT_TRUE(Near(At(d, 3 * qx, 3 * qy), green, c.tolerance));
            EXPECT_TRUE(Near(At(d, qx, qy), blue, c.tolerance));
        }
    }
}

#ifdef LUMORA_HAVE_RAW
// Reduced sizes, and the source a scaler works from, come from the preview JPEG (the
// quadrants) while a preview of another shape is never used: the closest size is then the whole
// picture, which demosaics.
TEST(ImagingModules, RawPreviewServesReducedSizes) {
    struct {
        uint32_t previewW, previewH;
        bool served;        // reduced sizes come from it
        bool servesScaler;  // it covers the scaler's 400 x 300
    } rows[] = {{512, 384, true, true}, {256, 192, true, false}, {200, 200, false, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.previewW);
        TempPath path("preview.dng");
        WriteBytes(path.path, fuzz::MakeRaw({512, 384, true, 1, true, row.previewW, row.previewH}));
        HRESULT hr;
        Ref<IWICBitmapDecoder> dec = OpenDecoder(path.path, hr);
        ASSERT_TRUE(Succeeded(hr));
        Ref<IWICBitmapFrameDecode> frame;
        ASSERT_TRUE(Succeeded(dec->GetFrame(0, frame.put())));
        Ref<IWICBitmapSourceTransform> t;
        ASSERT_TRUE(Succeeded(frame->QueryInterface(ids::IID_IWICBitmapSourceTransform,
                                                    reinterpret_cast<void**>(t.put()))));
        // A view between one and two times the box: the scaler takes the preview too (red top
        // left), or demosaics the grey samples when there is no usable preview.
        {
            Ref<IWICBitmapScaler> scaler;
            ASSERT_TRUE(Succeeded(TestFactory()->CreateBitmapScaler(scaler.put())));
            ASSERT_TRUE(Succeeded(
                scaler->Initialize(frame.get(), 400, 300, WICBitmapInterpolationModeFant)));
            Decoded d;
            d.width = 400;
            d.height = 300;
            d.bgra.resize(400 * 300 * 4);
            ASSERT_TRUE(Succeeded(
                scaler->CopyPixels(nullptr, 1600, uint32_t(d.bgra.size()), d.bgra.data())));
            const uint8_t* p = At(d, 100, 75);
            if (row.servesScaler)
                EXPECT_TRUE(Near(p, {220, 30, 30, 255}, 16));
            else
                EXPECT_NEAR(p[0], p[2], 8);
        }
        uint32_t w = 100, h = 70;
        ASSERT_TRUE(Succeeded(t->GetClosestSize(&w, &h)));
        if (!row.served) {
            EXPECT_EQ(w, 512u);
            EXPECT_EQ(h, 384u);
            continue;
        }
        EXPECT_EQ(w, 128u);  // the preview at 1/4 or 1/2: the smallest that covers 100 x 70
        EXPECT_EQ(h, 96u);
        std::vector<uint8_t> px(size_t(w) * h * 4);
        GUID format;
        ASSERT_TRUE(Succeeded(t->CopyPixels(nullptr, w, h, &format, WICBitmapTransformRotate0,
                                            w * 4, uint32_t(px.size()), px.data())));
        Decoded d;
        d.width = w;
        d.height = h;
        d.bgra = px;
        EXPECT_TRUE(Near(At(d, w / 4, h / 4), {220, 30, 30, 255}, 12));
        EXPECT_TRUE(Near(At(d, 3 * w / 4, 3 * h / 4), {235, 235, 235, 255}, 12));
    }
}
#endif

#ifdef LUMORA_HAVE_HEIF
// A HEIF file made by hand around one coded tile: its primary item is a grid of that one tile,
// whose canvas the grid item's own data declares; its spatial extent says the tile's size.
std::vector<uint8_t> GridHeif(const std::vector<uint8_t>& tileFile, uint32_t tileW, uint32_t tileH,
                              uint16_t canvasW, uint16_t canvasH) {
    using namespace lumora::test::iso;
    auto text = [](const char* s) { return Bytes(s, s + std::strlen(s) + 1); };
    // The encoder's decoder configuration and coded data, taken whole.
    auto payloadOf = [&](const char* type) {
        const auto at = std::search(tileFile.begin(), tileFile.end(), type, type + 4);
        const size_t size = (size_t(at[-4]) << 24) | (size_t(at[-3]) << 16) |
                            (size_t(at[-2]) << 8) | size_t(at[-1]);
        return Bytes(at + 4, at - 4 + size);
    };
    const Bytes hvcc = payloadOf("hvcC"), coded = payloadOf("mdat");
    auto ispe = [&](uint32_t w, uint32_t h) {
        Bytes b;
        PutBe(b, w, 4);
        PutBe(b, h, 4);
        return Box("ispe", b, 0);
    };
    Bytes gridData = {0, 0, 0, 0};
    PutBe(gridData, canvasW, 2);
    PutBe(gridData, canvasH, 2);
    auto meta = [&](uint32_t codedAt) {
        Bytes hdlr(4, 0), pitm, iinf, iloc = {0x44, 0x00}, ipma, dimg;
        hdlr.insert(hdlr.end(), {'p', 'i', 'c', 't'});
        hdlr.insert(hdlr.end(), 12, 0);
        hdlr.push_back(0);
        PutBe(pitm, 2, 2);
        PutBe(iinf, 2, 2);
        for (auto [id, type] : {std::pair{1, "hvc1"}, std::pair{2, "grid"}}) {
            Bytes e;
            PutBe(e, id, 2);
            PutBe(e, 0, 2);
            e.insert(e.end(), type, type + 4);
            const Bytes name = text("");
            e.insert(e.end(), name.begin(), name.end());
            iinf = Cat({iinf, Box("infe", e, 2)});
        }
        PutBe(iloc, 2, 2);
        for (auto [id, method, at, len] : {std::tuple{1, 0, codedAt, uint32_t(coded.size())},
                                           std::tuple{2, 1, 0u, uint32_t(gridData.size())}}) {
            PutBe(iloc, id, 2);
            PutBe(iloc, method, 2);
            PutBe(iloc, 0, 2);  // this file
            PutBe(iloc, 1, 2);  // one extent
            PutBe(iloc, at, 4);
            PutBe(iloc, len, 4);
        }
        PutBe(ipma, 2, 4);
        ipma.insert(ipma.end(), {0, 1, 2, 0x81, 0x02, 0, 2, 1, 0x83});
        PutBe(dimg, 2, 2);
        PutBe(dimg, 1, 2);
        PutBe(dimg, 1, 2);
        const Bytes ipco =
            Box("ipco", Cat({Box("hvcC", hvcc), ispe(tileW, tileH), ispe(tileW, tileH)}));
        return Box("meta",
                   Cat({Box("hdlr", hdlr, 0), Box("pitm", pitm, 0), Box("iinf", iinf, 0),
                        Box("iloc", iloc, 1), Box("idat", gridData),
                        Box("iprp", Cat({ipco, Box("ipma", ipma, 0)})),
                        Box("iref", Box("dimg", dimg), 0)}),
                   0);
    };
    const Bytes ftyp =
        Box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'});
    const uint32_t codedAt = uint32_t(ftyp.size() + meta(0).size() + 8);
    return Cat({ftyp, meta(codedAt), Box("mdat", coded)});
}

// A grid picture decodes; a grid whose own data declares a canvas beyond its spatial extent
// (one 64 x 48 tile standing for 4000 x 4000, or 60000 x 60000) is refused when it is opened,
// before anything is allocated for it.
TEST(ImagingModules, GridCanvasesAreHeldToTheirExtent) {
    const std::vector<uint8_t> tile = fuzz::EncodeHeif(Quadrants(W, H), W, H, {});
    struct {
        uint16_t w, h;
        bool opens;
    } rows[] = {{W, H, true}, {60000, 60000, false}, {4000, 4000, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.w);
        const std::vector<uint8_t> file = GridHeif(tile, W, H, row.w, row.h);
        TempPath path("grid.heic");
        WriteBytes(path.path, file);
        if (!row.opens) {
            HRESULT hr;
            Ref<IWICBitmapDecoder> dec = OpenDecoder(path.path, hr);
            Ref<IWICBitmapFrameDecode> frame;
            EXPECT_TRUE(Failed(hr) || Failed(dec->GetFrame(0, frame.put())));
            continue;
        }
        const Decoded d = Decode(path.path);
        ASSERT_TRUE(Succeeded(d.hr));
        ASSERT_EQ(d.width, W);
        EXPECT_TRUE(Near(At(d, W / 4, H / 4), {220, 30, 30, 255}, 14));
    }
}

// Bytes asked of operator new, process-wide, while a count is armed (libheif allocates its
// canvases and planes with it); an allocation past the budget fails as memory that ran out, so
// a hollow canvas costs the test a failed expectation, not gigabytes.
std::atomic<bool> gCounting{false};
std::atomic<uint64_t> gAsked{0};
constexpr uint64_t kBudget = uint64_t(64) << 20;

// Grids and overlays made of coded tiles: a grid whose tiles fall short of its canvas, or whose
// references are fewer than its cells, and an overlay whose pictures do not reach its canvas's
// edges are damaged, refused when opened for little more than the file's bytes; so is any
// picture, tile, inner grid or plain picture, that states a larger size than its coded stream
// or canvas holds, even in the second of two extents. Valid ones open with every tile in its
// place (4 x 4 grids cut at their right and bottom edges as cameras cut theirs, one tile named
// in every cell, an overlay showing its background between pictures, a grid of grids).
TEST(ImagingModules, DerivedPicturesAreHeldToWhatCoversThem) {
    // Tile k of 64 x 64 (square, as cameras cut theirs), of one colour: red rises along the rows,
    // green along the columns.
    constexpr uint32_t T = 64;
    auto colour = [](uint32_t k) {
        return std::array<int, 4>{int(20 + 60 * (k / 4)), int(20 + 60 * (k % 4)), 128, 255};
    };
    auto tiles = [&](bool av1, uint32_t count) {
        std::vector<std::vector<uint8_t>> t;
        for (uint32_t k = 0; k < count; ++k) {
            std::vector<uint8_t> px;
            const auto c = colour(k);
            for (uint32_t i = 0; i < T * T; ++i)
                px.insert(px.end(), {uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]), 255});
            t.push_back(fuzz::EncodeHeif(px, T, T, {av1}));
        }
        return t;
    };
    struct Probe {
        uint32_t x, y;
        std::array<int, 4> rgba;
    };
    struct Row {
        const char* name;
        bool av1;
        uint32_t tiles;
        fuzz::DerivedSpec spec;
        HRESULT want;
        std::vector<Probe> probes;
        // The file is the first tile's own, each of its spatial extents stating the canvas.
        bool plain = false;
    };
    std::vector<uint32_t> sixteen;
    std::vector<Probe> everyTile;
    for (uint32_t k = 0; k < 16; ++k) {
        sixteen.push_back(k);
        everyTile.push_back({(k % 4) * T + T / 2, (k / 4) * T + T / 2, colour(k)});
    }
    const auto damaged = WINCODEC_ERR_BADHEADER;
    // clang-format off
    const std::vector<Row> rows = {
        {"2 x 2 grid of one tile on a 16384 x 16384 canvas", false, 1,
         {false, 2, 2, 16384, 16384, {0, 0, 0, 0}}, damaged, {}},
        {"the same in AV1", true, 1, {false, 2, 2, 16384, 16384, {0, 0, 0, 0}}, damaged, {}},
        {"2 x 2 grid of one reference", false, 1, {false, 2, 2, 2 * T, 2 * T, {0}}, damaged, {}},
        {"2 x 2 grid one column short", false, 1,
         {false, 2, 2, 2 * T + 1, 2 * T, {0, 0, 0, 0}}, damaged, {}},
        {"overlay of one tile on a 16384 x 16384 canvas", false, 1,
         {true, 1, 1, 16384, 16384, {0}, {{0, 0}}}, damaged, {}},
        {"overlay of no pictures", false, 1, {true, 1, 1, 16384, 16384, {}, {}}, damaged, {}},
        {"overlay whose tiles start inside its canvas", false, 2,
         {true, 1, 1, 2 * T, T, {0, 1}, {{T, 0}, {10, 0}}}, damaged, {}},
        {"4 x 4 grid cut at its edges", false, 16,
         {false, 4, 4, 4 * T - 6, 4 * T - 2, sixteen}, S_OK, everyTile},
        {"2 x 2 grid naming one tile in every cell", false, 1,
         {false, 2, 2, 2 * T, 2 * T, {0, 0, 0, 0}}, S_OK,
         {{T / 2, T / 2, colour(0)}, {T + T / 2, T + T / 2, colour(0)}}},
        {"overlay with its background between two tiles", false, 2,
         {true, 1, 1, 2 * T + 40, 2 * T, {0, 1}, {{0, 0}, {T + 40, T}}}, S_OK,
         {{T / 2, T / 2, colour(0)}, {T + 40 + T / 2, T + T / 2, colour(1)},
          {T + 20, T / 2, {0, 0, 0, 255}}}},
        // Pictures that state more than their coded streams hold: the canvas libheif would
        // make from the stated sizes is hollow.
        {"2 x 2 grid of one tile stating 8192 x 8192", false, 1,
         {false, 2, 2, 16384, 16384, {0, 0, 0, 0}, {}, {{8192, 8192}}}, damaged, {}},
        {"the same in AV1", true, 1,
         {false, 2, 2, 16384, 16384, {0, 0, 0, 0}, {}, {{8192, 8192}}}, damaged, {}},
        {"2 x 2 grid of four tiles stating 8192 x 8192", false, 4,
         {false, 2, 2, 16384, 16384, {0, 1, 2, 3}, {},
          {{8192, 8192}, {8192, 8192}, {8192, 8192}, {8192, 8192}}}, damaged, {}},
        {"a tile stating 8192 x 8192, then its own size", false, 1,
         {false, 2, 2, 16384, 16384, {0, 0, 0, 0}, {}, {{8192, 8192}}, true}, damaged, {}},
        {"inner grids on 128 x 128 stating 8192 x 8192", false, 4,
         {false, 2, 2, 16384, 16384, {4, 4, 4, 4}, {}, {}, false, 2, 2, 2 * T, 2 * T,
          {8192, 8192}}, damaged, {}},
        {"overlay of a tile stating 16384 x 16384", false, 1,
         {true, 1, 1, 16384, 16384, {0}, {{0, 0}}, {{16384, 16384}}}, damaged, {}},
        {"plain picture stating 16385 x 16385", false, 1, {false, 1, 1, 16385, 16385}, damaged,
         {}, true},
        {"the same in AV1", true, 1, {false, 1, 1, 16385, 16385}, damaged, {}, true},
        // Valid ones that the same check must let through.
        {"2 x 2 grid of an inner 2 x 2 grid", false, 4,
         {false, 2, 2, 4 * T, 4 * T, {4, 4, 4, 4}, {}, {}, false, 2, 2, 2 * T, 2 * T,
          {2 * T, 2 * T}}, S_OK,
         {{T / 2, T / 2, colour(0)}, {T + T / 2, T / 2, colour(1)},
          {T / 2, T + T / 2, colour(2)}, {3 * T + T / 2, 3 * T + T / 2, colour(3)}}},
        {"1 x 1 grid cutting its tile, as libheif writes odd sizes", false, 1,
         {false, 1, 1, T - 5, T - 3, {0}}, S_OK, {{T / 2, T / 2, colour(0)}}},
        // A stray parameter set for 8192 x 8192 leaves the tile's size in doubt: it is decoded
        // alone to learn it, then held to it.
        {"2 x 2 grid of a tile with a stray parameter set", false, 1,
         {false, 2, 2, 2 * T, 2 * T, {0, 0, 0, 0}, {}, {}, false, 0, 0, 0, 0, {0, 0}, true}, S_OK,
         {{T / 2, T / 2, colour(0)}, {T + T / 2, T + T / 2, colour(0)}}},
        {"the same tile stating 8192 x 8192", false, 1,
         {false, 2, 2, 16384, 16384, {0, 0, 0, 0}, {}, {{8192, 8192}}, false, 0, 0, 0, 0, {0, 0},
          true}, damaged, {}},
        {"4 x 4 AV1 grid cut at its edges", true, 16,
         {false, 4, 4, 4 * T - 6, 4 * T - 2, sixteen}, S_OK, everyTile},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> file;
        if (row.plain) {
            file = tiles(row.av1, 1).front();
            const uint8_t ispe[] = {'i', 's', 'p', 'e'};
            for (auto at = std::search(file.begin(), file.end(), std::begin(ispe), std::end(ispe));
                 at != file.end();
                 at = std::search(at + 4, file.end(), std::begin(ispe), std::end(ispe))) {
                const size_t v = size_t(at - file.begin()) + 8;  // after the version and flags
                for (int i = 0; i < 4; ++i) {
                    file[v + i] = uint8_t(row.spec.canvasW >> (24 - 8 * i));
                    file[v + 4 + i] = uint8_t(row.spec.canvasH >> (24 - 8 * i));
                }
            }
        } else {
            file = fuzz::DerivedHeif(tiles(row.av1, row.tiles), row.spec);
        }
        TempPath path(row.av1 ? "derived.avif" : "derived.heic");
        WriteBytes(path.path, file);
        gAsked = 0;
        gCounting = true;
        const Decoded d = Decode(path.path);
        gCounting = false;
        EXPECT_LT(gAsked.load(), kBudget);
        ASSERT_EQ(d.hr, row.want);
        if (Failed(row.want)) continue;
        ASSERT_EQ(d.width, row.spec.canvasW);
        ASSERT_EQ(d.height, row.spec.canvasH);
        for (const Probe& p : row.probes)
            EXPECT_TRUE(Near(At(d, p.x, p.y), p.rgba, 14)) << p.x << "," << p.y;
    }
}
#endif

// A file cut in half fails (when the decoder is made or when its pixels are copied), never
// decodes as a picture; a header claiming 100000 x 100000 is refused at once.
TEST(ImagingModules, CutFilesFailAndHugeHeadersAreRefused) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.make();
        bytes.resize(bytes.size() / 2);
        TempPath path("cut");
        WriteBytes(path.path, bytes);
        EXPECT_TRUE(Failed(Decode(path.path).hr));
    }
    std::vector<std::pair<const char*, std::vector<uint8_t>>> huge;
#ifdef LUMORA_HAVE_HEIF
    {
        // The image's spatial extent property says 100000 x 100000.
        std::vector<uint8_t> b = fuzz::EncodeHeif(Quadrants(W, H), W, H, {});
        const uint8_t ispe[] = {'i', 's', 'p', 'e'};
        // Every one of them (the coded picture's and the cropped one's).
        for (auto at = std::search(b.begin(), b.end(), std::begin(ispe), std::end(ispe));
             at != b.end(); at = std::search(at + 4, b.end(), std::begin(ispe), std::end(ispe))) {
            const size_t v = size_t(at - b.begin()) + 8;  // after the version and flags
            for (size_t k : {v, v + 4})
                b[k] = 0, b[k + 1] = 0x01, b[k + 2] = 0x86, b[k + 3] = 0xA0;
        }
        huge.push_back({"heic", b});
    }
#endif
#ifdef LUMORA_HAVE_JXL
    {
        // A bare codestream: its size header (height and width 100000, 18-bit fields) and
        // all-default metadata, LSB first.
        std::vector<uint8_t> b = {0xFF, 0x0A};
        uint64_t bits = 0;
        int n = 0;
        auto put = [&](uint64_t v, int count) {
            bits |= v << n;
            n += count;
        };
        put(0, 1);  // not a multiple of 8
        put(2, 2);  // height: 18 bits + 1
        put(99999, 18);
        put(0, 3);  // no ratio: the width follows
        put(2, 2);
        put(99999, 18);
        put(1, 1);  // all_default metadata
        for (int i = 0; i < 8; ++i)
            b.push_back(uint8_t(bits >> (8 * i)));
        b.resize(b.size() + 64, 0);
        huge.push_back({"jxl", b});
    }
#endif
    for (const auto& [name, bytes] : huge) {
        SCOPED_TRACE(name);
        TempPath path("huge");
        WriteBytes(path.path, bytes);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Decode(path.path).hr, WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
}

// The EXIF block of each kind of file reaches the metadata side; a plain TIFF gives none.
TEST(ImagingModules, ExifBlocksAreHandedOut) {
    std::vector<std::pair<const char*, std::vector<uint8_t>>> files;
#ifdef LUMORA_HAVE_HEIF
    files.push_back({"heic", fuzz::EncodeHeif(Quadrants(W, H), W, H, {false, false, false, 1, 3})});
#endif
#ifdef LUMORA_HAVE_JXL
    files.push_back({"jxl", fuzz::EncodeJxl(Quadrants(W, H), W, H, {false, true, 1, true})});
#endif
#ifdef LUMORA_HAVE_RAW
    files.push_back({"dng", fuzz::MakeRaw({})});
#endif
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        TempPath path("exif");
        WriteBytes(path.path, bytes);
        const int fd = ::open(path.path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        const std::vector<uint8_t> block = ModuleExifBlock(fd);
        ::close(fd);
        ASSERT_GE(block.size(), 8u);
        EXPECT_EQ(block[0], 'I');
        // Every fixture names its maker "Lumora" (the raw file's make tag).
        const std::string text(block.begin(), block.end());
        EXPECT_NE(text.find("Lumora"), std::string::npos);
    }
    TempPath tif("plain.tif");
    ASSERT_TRUE(Succeeded(Encode(tif.path, EncodeSpec(ids::GUID_ContainerFormatTiff), 4, 4,
                                 Pattern(4, 4, true), 16)));
    const int fd = ::open(tif.path.c_str(), O_RDONLY);
    EXPECT_TRUE(ModuleExifBlock(fd).empty());
    ::close(fd);
}

}  // namespace
}  // namespace lumora::imaging::test

// The count of DerivedPicturesAreHeldToWhatCoversThem. Every plain form of operator new and
// delete is replaced, so that each allocation is freed by the same allocator under ASan too.
namespace {
void* Allocate(size_t n) {
    using namespace lumora::imaging::test;
    if (gCounting.load(std::memory_order_relaxed) &&
        gAsked.fetch_add(n, std::memory_order_relaxed) + n > kBudget)
        return nullptr;
    return std::malloc(n ? n : 1);
}
}  // namespace

void* operator new(size_t n) {
    if (void* p = Allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    if (void* p = Allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return Allocate(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return Allocate(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

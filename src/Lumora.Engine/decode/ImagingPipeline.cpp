// The imaging-layer decode pipeline: every file the routing does not give to the codec library.
// It opens the first frame, learns its size, pixel format, EXIF orientation and colour profile,
// and delivers an upright sRGB RGBA8 picture fitted into the box. Steps that serve only speed
// or colour (a reduced decode, a format chosen for the scaler, a colour transform) are
// optional: when one breaks, Decode runs the pipeline again with `safe`, which leaves them out.
//
// Index: [SECTION] Facts of the frame, [SECTION] Rendering, [SECTION] Copying out,
// [SECTION] Names and sentences, [SECTION] Banded copy, [SECTION] Float pictures,
// [SECTION] The pipeline.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

#include "codec/NativeCore.h"
#include "common/BoxFit.h"
#include "common/BufferPool.h"
#include "common/FileRead.h"
#include "common/PathText.h"
#include "decode/FileIntegrity.h"
#include "decode/FormatRouter.h"
#include "decode/ImageDecoder.h"
#include "decode/ImagingCopy.h"
#include "formats/DecodeFormats.h"
#include "metadata/MetadataReaders.h"
#include "pixels/PixelOps.h"
#include "wic/Wic.h"

namespace lumora {

namespace {

namespace ids = wic::ids;
using wic::GUID;
using wic::HRESULT;

constexpr int64_t kLargestPixelBuffer = 2147483591;
constexpr uint32_t kMaxColorContexts = 8;
constexpr uint32_t kMinProfile = 128;
constexpr uint32_t kMaxProfile = 67108864;
constexpr int64_t kBgrBandBudget = 524288;

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
using MallocPtr = std::unique_ptr<uint8_t, FreeDeleter>;

MallocPtr Allocate(size_t n) {
    MallocPtr p(static_cast<uint8_t*>(std::malloc(n ? n : 1)));
    if (!p) throw std::bad_alloc();
    return p;
}

void Must(HRESULT hr, const char* step) {
    if (wic::Failed(hr)) throw WicException(step, hr);
}

template <class T>
T* Add(ComScope& scope, T* p) {
    scope.Add(p);
    return p;
}

// [SECTION] Facts of the frame

struct ColorFacts {
    std::optional<std::string> Description;
    wic::IWICColorContext* Context = nullptr;  // owned by the decode's scope
    bool Convert = false;
};

bool PaletteHasAlpha(wic::IWICImagingFactory* factory, wic::IWICBitmapSource* frame) {
    wic::Ref<wic::IWICPalette> palette;
    if (wic::Failed(factory->CreatePalette(palette.put())) || !palette) return false;
    if (wic::Failed(frame->CopyPalette(palette.get()))) return false;
    bool alpha = false;
    return wic::Succeeded(Wic::PaletteHasAlpha(palette.get(), alpha)) && alpha;
}

std::pair<int32_t, bool> PixelInfo(wic::IWICImagingFactory* factory, wic::IWICBitmapSource* frame,
                                   const GUID& format) {
    wic::IWICComponentInfo* raw = nullptr;
    if (wic::Failed(Wic::CreateComponentInfo(factory, format, raw)) || !raw) return {0, false};
    wic::Ref<wic::IWICComponentInfo> info(raw);
    auto bitsOf = [](wic::IWICPixelFormatInfo* pf) {
        uint32_t bpp = 0, channels = 0;
        Wic::GetBitsPerPixel(pf, bpp);
        Wic::GetChannelCount(pf, channels);
        int32_t bits = Wic::GetBitsPerChannel(pf, static_cast<int32_t>(channels));
        if (bits == 0) bits = channels ? static_cast<int32_t>(bpp / channels) : 0;
        return bits;
    };
    void* p = nullptr;
    if (wic::Succeeded(Wic::QueryInterface(info.get(), ids::IID_IWICPixelFormatInfo2, p)) && p) {
        wic::Ref<wic::IWICPixelFormatInfo2> pf(static_cast<wic::IWICPixelFormatInfo2*>(p));
        uint32_t rep = 0;
        Wic::GetNumericRepresentation(pf.get(), rep);
        if (rep == wic::WICPixelFormatNumericRepresentationIndexed)
            return {8, PaletteHasAlpha(factory, frame)};
        bool alpha = false;
        Wic::SupportsTransparency(pf.get(), alpha);
        return {bitsOf(pf.get()), alpha};
    }
    p = nullptr;
    if (wic::Succeeded(Wic::QueryInterface(info.get(), ids::IID_IWICPixelFormatInfo, p)) && p) {
        wic::Ref<wic::IWICPixelFormatInfo> pf(static_cast<wic::IWICPixelFormatInfo*>(p));
        return {bitsOf(pf.get()), false};
    }
    return {0, false};
}

int32_t ReadOrientation(wic::IWICBitmapFrameDecode* frame) {
    wic::IWICMetadataQueryReader* raw = nullptr;
    if (wic::Failed(Wic::GetMetadataQueryReader(frame, raw)) || !raw) return 1;
    wic::Ref<wic::IWICMetadataQueryReader> reader(raw);
    for (const char* query :
         {"/app1/ifd/{ushort=274}", "/ifd/{ushort=274}", "System.Photo.Orientation"}) {
        wic::PROPVARIANT v;
        if (wic::Failed(reader->GetMetadataByName(query, &v))) continue;
        uint32_t value = 0;
        switch (v.vt) {
            case wic::VT_UI1:
                value = v.bVal;
                break;
            case wic::VT_I2:
            case wic::VT_UI2:
                value = v.uiVal;
                break;
            case wic::VT_I4:
            case wic::VT_UI4:
            case wic::VT_INT:
            case wic::VT_UINT:
                value = std::min<uint32_t>(v.ulVal, 99);
                break;
            default:
                value = 0;
                break;
        }
        wic::PropVariantClear(&v);
        if (value >= 1 && value <= 8) return static_cast<int32_t>(value);
    }
    return 1;
}

// The bits per channel the file stores, when its frame says it stores more than its pixel
// format carries (the loadable codecs' 8-bit pixels of deeper files); 0 otherwise.
int32_t ReadStoredBits(wic::IWICBitmapFrameDecode* frame) {
    wic::IWICMetadataQueryReader* raw = nullptr;
    if (wic::Failed(Wic::GetMetadataQueryReader(frame, raw)) || !raw) return 0;
    wic::Ref<wic::IWICMetadataQueryReader> reader(raw);
    wic::PROPVARIANT v;
    if (wic::Failed(reader->GetMetadataByName(wic::kStoredBitsQuery, &v))) return 0;
    const int32_t bits = v.vt == wic::VT_UI2 ? v.uiVal : 0;
    wic::PropVariantClear(&v);
    return bits;
}

ColorFacts ReadColor(wic::IWICImagingFactory* factory, wic::IWICBitmapFrameDecode* frame,
                     ComScope& scope) {
    uint32_t count = 0;
    if (wic::Failed(frame->GetColorContexts(0, nullptr, &count)) || count == 0) return {};
    const uint32_t n = std::min(count, kMaxColorContexts);
    std::vector<wic::IWICColorContext*> contexts(n, nullptr);
    for (auto& c : contexts) {
        if (wic::Failed(factory->CreateColorContext(&c)) || !c) return {};
        scope.Add(c);
    }
    int32_t actual = 0;
    if (wic::Failed(Wic::GetColorContexts(frame, n, contexts.data(), actual))) return {};
    for (uint32_t i = 0; i < n && static_cast<int32_t>(i) < actual; ++i) {
        wic::WICColorContextType type = wic::WICColorContextUninitialized;
        if (wic::Failed(contexts[i]->GetType(&type)) || type != wic::WICColorContextProfile)
            continue;
        uint32_t size = 0;
        if (wic::Failed(contexts[i]->GetProfileBytes(0, nullptr, &size)) || size < kMinProfile ||
            size > kMaxProfile)
            continue;
        std::vector<uint8_t> bytes(size);
        uint32_t got = 0;
        if (wic::Failed(contexts[i]->GetProfileBytes(size, bytes.data(), &got))) continue;
        bytes.resize(std::min<size_t>(got, bytes.size()));
        ColorFacts facts;
        facts.Description = IccProfile::Description(bytes);
        facts.Context = contexts[i];
        const uint32_t space = bytes.size() >= 20
                                   ? (uint32_t{bytes[16]} << 24 | uint32_t{bytes[17]} << 16 |
                                      uint32_t{bytes[18]} << 8 | bytes[19])
                                   : 0;
        const bool known = space == 0x434D594B /* CMYK */ || space == 0x47524159 /* GRAY */ ||
                           space == 0x52474220 /* RGB  */;
        facts.Convert = known && !IccProfile::NamesSrgb(facts.Description);
        return facts;
    }
    return {};
}

// [SECTION] Rendering

struct RenderState {
    wic::IWICImagingFactory* factory;
    ComScope& scope;
    bool safe;
    bool flag = false;  // an optional step is in place
    wic::IWICBitmapSource* source;
    GUID format;
    uint32_t cw, ch;
};

wic::IWICBitmapSource* Convert(RenderState& s, const GUID& format) {
    wic::IWICFormatConverter* conv = nullptr;
    Must(s.factory->CreateFormatConverter(&conv), "CreateFormatConverter");
    Add(s.scope, conv);
    Must(Wic::ConverterInitialize(conv, s.source, format), "FormatConverter.Initialize");
    s.format = format;
    return conv;
}

// Best effort: any failure leaves the source as it was.
void ApplyColor(RenderState& s, const ColorFacts& colour) {
    wic::IWICColorContext* srgb = nullptr;
    if (wic::Failed(s.factory->CreateColorContext(&srgb)) || !srgb) return;
    s.scope.Add(srgb);
    if (wic::Failed(srgb->InitializeFromExifColorSpace(1))) return;
    wic::IWICColorTransform* t = nullptr;
    if (wic::Failed(s.factory->CreateColorTransformer(&t)) || !t) return;
    s.scope.Add(t);
    if (wic::Failed(Wic::ColorTransformInitialize(t, s.source, colour.Context, srgb,
                                                  ids::GUID_WICPixelFormat32bppBGRA)))
        return;
    s.flag = true;
    s.format = ids::GUID_WICPixelFormat32bppBGRA;
    s.source = t;
}

bool TryScaledDecode(RenderState& s, uint32_t dw, uint32_t dh) {
    void* p = nullptr;
    if (wic::Failed(Wic::QueryInterface(s.source, ids::IID_IWICBitmapSourceTransform, p)) || !p)
        return false;
    wic::Ref<wic::IWICBitmapSourceTransform> transform(
        static_cast<wic::IWICBitmapSourceTransform*>(p));
    uint32_t rw = 0, rh = 0;
    bool found = false;
    for (uint32_t d : {8u, 4u, 2u}) {
        const uint32_t cw = (s.cw + d - 1) / d, ch = (s.ch + d - 1) / d;
        if (cw < dw || ch < dh) continue;
        uint32_t w = cw, h = ch;
        if (wic::Failed(transform->GetClosestSize(&w, &h))) return false;
        w = std::min<uint32_t>(w, INT32_MAX);
        h = std::min<uint32_t>(h, INT32_MAX);
        if (w < dw || h < dh) continue;
        if (w >= s.cw && h >= s.ch) continue;
        rw = w;
        rh = h;
        found = true;
        break;
    }
    if (!found) return false;
    GUID format = s.format;
    if (wic::Failed(Wic::GetClosestPixelFormat(transform.get(), format))) return false;
    s.flag = true;
    wic::IWICBitmap* bitmap = nullptr;
    Must(s.factory->CreateBitmap(rw, rh, format, wic::WICBitmapCacheOnLoad, &bitmap),
         "CreateBitmap");
    Add(s.scope, bitmap);
    const wic::WICRect whole{0, 0, static_cast<int32_t>(rw), static_cast<int32_t>(rh)};
    wic::Ref<wic::IWICBitmapLock> lock;
    Must(bitmap->Lock(&whole, wic::WICBitmapLockWrite, lock.put()), "Bitmap.Lock");
    uint32_t stride = 0;
    Must(lock->GetStride(&stride), "Lock.GetStride");
    int32_t size = 0;
    uint8_t* data = nullptr;
    Must(Wic::LockGetDataPointer(lock.get(), size, data), "Lock.GetDataPointer");
    GUID got = format;
    Must(transform->CopyPixels(nullptr, rw, rh, &got, wic::WICBitmapTransformRotate0, stride,
                               static_cast<uint32_t>(size), data),
         "SourceTransform.CopyPixels");
    if (!(got == format))
        throw WicException("SourceTransform.CopyPixels format",
                           wic::WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    lock.Reset();
    s.source = bitmap;
    s.cw = rw;
    s.ch = rh;
    s.format = format;
    return true;
}

// [SECTION] Copying out

void CopyOut(wic::IWICBitmapSource* source, uint32_t width, uint32_t height, int32_t o,
             uint8_t* pixels) {
    const uint32_t stride = width * 4;
    const size_t bytes = static_cast<size_t>(stride) * height;
    if (o == 1) {
        Must(source->CopyPixels(nullptr, stride, static_cast<uint32_t>(bytes), pixels),
             "CopyPixels");
        return;
    }
    // The unturned copy is scratch from the pool: a phone photo (orientation 6) opened after
    // another reuses the same warm buffer instead of faulting in a fresh picture's worth.
    const auto temp = BufferPool::Take(bytes);
    Must(source->CopyPixels(nullptr, stride, static_cast<uint32_t>(bytes), temp->data()),
         "CopyPixels");
    Orientation::Apply(temp->data(), static_cast<int32_t>(width), static_cast<int32_t>(height), o,
                       pixels);
}

// Where stored pixel (x, y) of a width x height picture lands in the upright picture of
// EXIF orientation o: index base + x * ax + y * ay, in pixels.
struct TurnMap {
    int64_t base, ax, ay;
};

TurnMap TurnOf(int32_t o, int64_t W, int64_t H) {
    switch (o) {
        case 2:
            return {W - 1, -1, W};
        case 3:
            return {(H - 1) * W + W - 1, -1, -W};
        case 4:
            return {(H - 1) * W, 1, -W};
        case 5:
            return {0, H, 1};
        case 6:
            return {H - 1, H, -1};
        case 7:
            return {(W - 1) * H + H - 1, -H, -1};
        case 8:
            return {(W - 1) * H, -H, 1};
        default:
            return {0, 1, W};
    }
}

void Render(RenderState& s, uint32_t dw, uint32_t dh, bool hasAlpha, const ColorFacts& colour,
            int32_t o, uint8_t* pixels) {
    if ((dw != s.cw || dh != s.ch) && !s.safe) TryScaledDecode(s, dw, dh);
    if (colour.Convert && !s.safe && hasAlpha) ApplyColor(s, colour);
    if (s.cw != dw || s.ch != dh) {
        if (s.safe) {
            s.source = Convert(s, ids::GUID_WICPixelFormat32bppRGBA);
        } else if (hasAlpha) {
            s.source = Convert(s, ids::GUID_WICPixelFormat32bppPBGRA);
            s.flag = true;
        } else if (!(s.format == ids::GUID_WICPixelFormat24bppBGR ||
                     s.format == ids::GUID_WICPixelFormat32bppBGR ||
                     s.format == ids::GUID_WICPixelFormat32bppBGRA ||
                     s.format == ids::GUID_WICPixelFormat8bppGray)) {
            s.source = Convert(s, ids::GUID_WICPixelFormat32bppBGR);
            s.flag = true;
        }
        wic::IWICBitmapScaler* scaler = nullptr;
        Must(s.factory->CreateBitmapScaler(&scaler), "CreateBitmapScaler");
        Add(s.scope, scaler);
        Must(scaler->Initialize(s.source, dw, dh, wic::WICBitmapInterpolationModeFant),
             "Scaler.Initialize");
        s.source = scaler;
        s.cw = dw;
        s.ch = dh;
    }
    if (colour.Convert && !s.safe && !hasAlpha) ApplyColor(s, colour);
    if (s.format == ids::GUID_WICPixelFormat24bppBGR) {
        CopyOutBgr(s.source, dw, dh, o, pixels);
        return;
    }
    if (!(s.format == ids::GUID_WICPixelFormat32bppRGBA))
        s.source = Convert(s, ids::GUID_WICPixelFormat32bppRGBA);
    CopyOut(s.source, dw, dh, o, pixels);
}

// [SECTION] Names and sentences

std::string FormatName(wic::IWICBitmapDecoder* decoder, const GUID& container,
                       const std::string& path) {
    const std::string ext = AsciiLower(ExtensionOf(path));
    static const std::pair<const GUID*, FormatId> kContainers[] = {
        {&ids::GUID_ContainerFormatJpeg, FormatId::Jpeg},
        {&ids::GUID_ContainerFormatPng, FormatId::Png},
        {&ids::GUID_ContainerFormatGif, FormatId::Gif},
        {&ids::GUID_ContainerFormatBmp, FormatId::Bmp},
        {&ids::GUID_ContainerFormatTiff, FormatId::Tiff},
        {&ids::GUID_ContainerFormatIco, FormatId::Ico},
        {&ids::GUID_ContainerFormatWmp, FormatId::JpegXr},
        {&ids::GUID_ContainerFormatWebp, FormatId::WebP},
        {&ids::GUID_ContainerFormatDds, FormatId::Dds},
        {&ids::GUID_ContainerFormatAdng, FormatId::Dng},
        // Every camera maker's raw format has the one name of the raw rows ("RAW").
        {&ids::GUID_ContainerFormatRaw, FormatId::Nef},
    };
    for (const auto& [id, format] : kContainers)
        if (container == *id) return std::string(DecodeFormats::Of(format).Name);
    // One container holds AVIF and HEIF pictures, told apart by the file's extension (any of
    // the AVIF row's: a sequence is AVIF too).
    if (container == ids::GUID_ContainerFormatHeif) {
        const DecodeFormat* named = DecodeFormats::OfPath(path);
        const bool avif = named && named->Id == FormatId::Avif;
        return std::string(DecodeFormats::Of(avif ? FormatId::Avif : FormatId::Heif).Name);
    }
    wic::IWICBitmapDecoderInfo* info = nullptr;
    if (wic::Succeeded(Wic::GetDecoderInfo(decoder, info)) && info) {
        wic::Ref<wic::IWICBitmapDecoderInfo> owned(info);
        if (auto name = Wic::GetFriendlyName(info)) {
            std::string n = *name;
            if (n.size() >= 8 && AsciiLower(n.substr(n.size() - 8)) == " decoder")
                n.resize(n.size() - 8);
            if (!std::all_of(n.begin(), n.end(), [](unsigned char c) { return std::isspace(c); }))
                return n;
        }
    }
    std::string bare = ext;
    bare.erase(std::remove(bare.begin(), bare.end(), '.'), bare.end());
    for (char& c : bare)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return bare.empty() ? "Image" : bare;
}

}  // namespace

// [SECTION] Banded copy

// 24-bit BGR output (JPEG decoders, many TIFFs) is copied in bands of about 512 KiB through a
// ring of three buffers; from four bands on, decoding (this thread) and expanding to RGBA (a
// worker) overlap.
void CopyOutBgr(wic::IWICBitmapSource* source, uint32_t width, uint32_t height, int32_t o,
                uint8_t* pixels) {
    const int64_t stride = (static_cast<int64_t>(width) * 3 + 3) / 4 * 4;
    const int64_t rowsPerBand =
        std::clamp<int64_t>(kBgrBandBudget / stride, 1, static_cast<int64_t>(height));
    const int64_t bands = (height + rowsPerBand - 1) / rowsPerBand;
    const int64_t bandBytes = stride * rowsPerBand;
    const int64_t slots = std::min<int64_t>(3, bands);
    MallocPtr ring = Allocate(static_cast<size_t>(bandBytes * slots));
    // A turned picture is expanded straight into its place in the upright picture, band by
    // band: no unturned copy of the whole picture is ever made.
    uint8_t* dest = pixels;
    const TurnMap turn = TurnOf(o, width, height);
    auto rowsOf = [&](int64_t band) {
        return std::min<int64_t>(rowsPerBand, height - band * rowsPerBand);
    };
    auto decode = [&](int64_t band) {
        const wic::WICRect r{0, static_cast<int32_t>(band * rowsPerBand),
                             static_cast<int32_t>(width), static_cast<int32_t>(rowsOf(band))};
        return source->CopyPixels(&r, static_cast<uint32_t>(stride),
                                  static_cast<uint32_t>(bandBytes),
                                  ring.get() + (band % 3) * bandBytes);
    };
    auto expand = [&](int64_t band) {
        const uint8_t* slot = ring.get() + (band % 3) * bandBytes;
        const int64_t rows = rowsOf(band), y0 = band * rowsPerBand;
        if (o == 1) {
            for (int64_t y = 0; y < rows; ++y)
                Swizzle::BgrToRgba(slot + y * stride,
                                   dest + (y0 + y) * static_cast<int64_t>(width) * 4, width);
            return;
        }
        // Columns of 64 source pixels at a time, so the band's reads and the scattered writes
        // both stay within cache.
        static_assert(std::endian::native == std::endian::little, "RGBA packed as little-endian");
        auto* out = reinterpret_cast<uint32_t*>(dest);
        for (int64_t x0 = 0; x0 < width; x0 += 64) {
            const int64_t x1 = std::min<int64_t>(width, x0 + 64);
            for (int64_t y = 0; y < rows; ++y) {
                const uint8_t* s = slot + y * stride + x0 * 3;
                int64_t at = turn.base + x0 * turn.ax + (y0 + y) * turn.ay;
                for (int64_t x = x0; x < x1; ++x, s += 3, at += turn.ax)
                    out[at] = 0xFF000000u | (uint32_t{s[0]} << 16) | (uint32_t{s[1]} << 8) | s[2];
            }
        }
    };
    if (bands < 4) {
        for (int64_t b = 0; b < bands; ++b) {
            Must(decode(b), "CopyPixels");
            expand(b);
        }
    } else {
        std::counting_semaphore<> freeSlots(3), filled(0);
        std::atomic<bool> stop{false};
        std::exception_ptr workerError;
        std::thread worker([&] {
            try {
                for (int64_t b = 0; b < bands; ++b) {
                    filled.acquire();
                    if (stop.load()) break;
                    expand(b);
                    freeSlots.release();
                }
            } catch (...) {
                workerError = std::current_exception();
            }
            // Whatever ended the worker, the decoder must never wait for a slot for ever.
            stop.store(true);
            freeSlots.release(3);
        });
        HRESULT failed = wic::S_OK;
        std::exception_ptr decodeError;
        try {
            for (int64_t b = 0; b < bands; ++b) {
                freeSlots.acquire();
                if (stop.load()) break;
                const HRESULT hr = decode(b);
                if (wic::Failed(hr)) {
                    failed = hr;
                    stop.store(true);
                }
                filled.release();
                if (wic::Failed(hr)) break;
            }
        } catch (...) {
            // A decode that throws (out of memory inside a codec) must still stop and join the
            // worker: a thread destroyed while joinable ends the process.
            decodeError = std::current_exception();
            stop.store(true);
            filled.release();
        }
        worker.join();
        if (decodeError) std::rethrow_exception(decodeError);
        if (workerError) std::rethrow_exception(workerError);
        Must(failed, "CopyPixels");
    }
}

namespace {

// Whether the file begins as its extension's format does; false when it cannot be read. AVIF
// and HEIF files are one container, told apart by brands that writers set either way and that
// need not be the major one (a VVC picture's major brand is its own, with "mif1" among the
// compatible ones): each brand of the file type box is put to both formats' tests.
bool BeginsAsItsFormat(const DecodeFormat& f, const std::string& path) {
    uint8_t head[64];
    int64_t n = 0;
    try {
        ReadOnlyFile file(path);
        n = ReadAt(file.Fd(), head, sizeof head, 0);
    } catch (const std::system_error&) {
        return false;
    }
    if (f.Magic(std::span<const uint8_t>(head, std::min<size_t>(size_t(n), kMagicWindow))))
        return true;
    if (f.Id != FormatId::Avif && f.Id != FormatId::Heif) return false;
    if (n < 16 || std::memcmp(head + 4, "ftyp", 4) != 0) return false;
    const uint32_t boxSize =
        uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    const size_t box = std::min<size_t>(size_t(n), boxSize);
    for (size_t at = 8; at + 4 <= box; at += at == 8 ? 8 : 4) {  // major brand, then the list
        uint8_t probe[12] = {0, 0, 0, 12, 'f', 't', 'y', 'p'};
        std::memcpy(probe + 8, head + at, 4);
        const std::span<const uint8_t> brand(probe);
        if (DecodeFormats::Of(FormatId::Avif).Magic(brand) ||
            DecodeFormats::Of(FormatId::Heif).Magic(brand))
            return true;
    }
    return false;
}

}  // namespace

// [SECTION] Float pictures

namespace {

// A frame of linear-light float samples (a float TIFF) is toned to 8 bits by the codec library,
// as float textures are, so a float picture looks the same whichever reader opened it; then it
// is turned upright and fitted into the box. The samples are taken as linear sRGB light, as
// float pictures hold them: an embedded profile is not applied.
DecodedImage DecodeFloatFrame(wic::IWICBitmapFrameDecode* frame, int32_t w, int32_t h, int32_t o,
                              const DecodeRequest& request, ImageInfo info) {
    const int64_t floatBytes = static_cast<int64_t>(w) * h * 16;
    if (floatBytes > kLargestPixelBuffer)
        throw ImageDecodeException("This image is too large to open at full size (" +
                                   std::to_string(w) + " x " + std::to_string(h) + ").");
    if (!NativeCore::IsAvailable()) {
        NativeCore::ThrowIfShortOfMemory();
        throw FormatRouter::MissingLibrary(".tiff");
    }
    PixelBytes rgba;
    {
        std::vector<float> samples(static_cast<size_t>(w) * h * 4);
        Must(frame->CopyPixels(nullptr, static_cast<uint32_t>(w) * 16,
                               static_cast<uint32_t>(floatBytes),
                               reinterpret_cast<uint8_t*>(samples.data())),
             "CopyPixels");
        rgba = NativePixels::FloatToRgba8(samples, w, h);
    }
    // The float layout always carries alpha; the picture has some when a pixel is not opaque
    // (an RGB file's pixels all are).
    bool translucent = false;
    for (size_t i = 3; i < rgba.size() && !translucent; i += 4)
        translucent = rgba[i] != 255;
    info.HasAlpha = translucent;
    const int32_t sw = o >= 5 ? h : w, sh = o >= 5 ? w : h;
    if (o > 1 && o <= 8) {
        auto upright = BufferPool::Take(rgba.size());
        Orientation::Apply(rgba.data(), w, h, o, upright->data());
        rgba = PixelBytes(std::move(upright));
    }
    const FitSize fit = Fit(sw, sh, request.MaxWidth, request.MaxHeight);
    if (fit.Width != sw || fit.Height != sh)
        rgba = NativePixels::ResizeAdopted(rgba, sw, sh, fit.Width, fit.Height);
    return DecodedImage(std::make_shared<const PixelBytes>(std::move(rgba)), std::move(info),
                        fit.Width, fit.Height, sw, sh);
}

}  // namespace

std::string ImageDecoder::Friendly(int32_t hr, const std::string& path) {
    std::string sentence;
    switch (static_cast<uint32_t>(hr)) {
        case 0x80070002u:
        case 0x80070003u:
            sentence = "The file was not found.";
            break;
        case 0x80070005u:
            sentence = "Lumora is not allowed to read this file.";
            break;
        case 0x8007000Eu:
            sentence = "Not enough memory to open this image.";
            break;
        case 0x80070020u:
        case 0x80070021u:
            sentence = "The file is in use by another program.";
            break;
        case 0x88982F51u:
            sentence = "This image is too large to open.";
            break;
        case 0x88982F80u:
            // A pixel format no reader here takes (a float TIFF in tiles, say): a valid file,
            // which must not be called damaged.
            sentence = "This image's pixel format is not supported.";
            break;
        case 0x88982F07u:
        case 0x88982F50u: {
            // No decoder on this system for the file: say so plainly, by its kind, when the
            // file is of that kind. Any bytes named .avif are not an AVIF picture.
            const DecodeFormat* f = DecodeFormats::OfPath(path);
            if (f && !f->NoDecoderKind.empty() && BeginsAsItsFormat(*f, path))
                sentence = "This system has no decoder for this " + std::string(f->NoDecoderKind) +
                           " file.";
            else
                sentence = "This file is not an image Lumora can read, or it is damaged.";
            break;
        }
        default:
            sentence = "The image is damaged or incomplete and cannot be decoded.";
            break;
    }
    return sentence + " (error 0x" + WicException::Hex(hr) + ")";
}

// [SECTION] The pipeline

DecodedImage ImageDecoder::DecodeCore(const std::string& path, const DecodeRequest& request,
                                      bool safe) {
    Wic::EnsureCom();
    wic::IWICImagingFactory* factory = Wic::Factory();
    ReadOnlyFile file(path);
    if (file.Length() == 0) throw ImageDecodeException("The file is empty.");
    ComScope scope;
    wic::IWICBitmapDecoder* decoder = nullptr;
    // A JPEG or PNG cut off inside its headers fails here with a code that only says the
    // header is bad; the likely cause for the user is a cut-off download or copy, which the
    // completeness check tells apart. A decoder that refuses the content itself keeps its code.
    auto header = [&](HRESULT hr, const char* step) {
        if (hr == wic::WINCODEC_ERR_BADHEADER && !FileIntegrity::Complete(file.Fd(), file.Length()))
            throw ImageDecodeException(FileIntegrity::kIncomplete);
        Must(hr, step);
    };
    header(Wic::CreateDecoderFromFileHandle(factory, file.Fd(), decoder), "CreateDecoder");
    Add(scope, decoder);
    wic::IWICBitmapFrameDecode* frame = nullptr;
    header(decoder->GetFrame(0, &frame), "GetFrame");
    Add(scope, frame);
    int32_t w = 0, h = 0;
    header(Wic::GetSize(frame, w, h), "GetSize");
    if (w < 1 || h < 1) throw ImageDecodeException("The image has no pixels.");
    GUID format;
    Must(Wic::GetPixelFormat(frame, format), "GetPixelFormat");
    GUID container;
    Wic::GetContainerFormat(decoder, container);
    if ((container == ids::GUID_ContainerFormatJpeg &&
         !FileIntegrity::JpegComplete(file.Fd(), file.Length())) ||
        (container == ids::GUID_ContainerFormatPng &&
         !FileIntegrity::PngComplete(file.Fd(), file.Length())))
        throw ImageDecodeException(FileIntegrity::kIncomplete);

    auto [bits, hasAlpha] = PixelInfo(factory, frame, format);
    if (const int32_t stored = ReadStoredBits(frame); stored > bits) bits = stored;
    const int32_t o = ReadOrientation(frame);
    if (format == ids::GUID_WICPixelFormat128bppRGBAFloat)
        return DecodeFloatFrame(frame, w, h, o, request,
                                ImageInfo{FormatName(decoder, container, path), bits, hasAlpha, o,
                                          std::nullopt, file.Length(), std::nullopt});
    const ColorFacts colour = ReadColor(factory, frame, scope);
    const int32_t sw = o >= 5 ? h : w, sh = o >= 5 ? w : h;
    const FitSize fit = Fit(sw, sh, request.MaxWidth, request.MaxHeight);
    if (static_cast<int64_t>(fit.Width) * fit.Height * 4 > kLargestPixelBuffer)
        throw ImageDecodeException("This image is too large to open at full size (" +
                                   std::to_string(w) + " x " + std::to_string(h) + ").");
    const uint32_t dw = static_cast<uint32_t>(o >= 5 ? fit.Height : fit.Width);
    const uint32_t dh = static_cast<uint32_t>(o >= 5 ? fit.Width : fit.Height);
    // Every byte is written by the copy-out: the buffer is not cleared first.
    auto pixels = BufferPool::Take(static_cast<size_t>(fit.Width) * fit.Height * 4);

    RenderState s{factory,
                  scope,
                  safe,
                  false,
                  frame,
                  format,
                  static_cast<uint32_t>(w),
                  static_cast<uint32_t>(h)};
    try {
        Render(s, dw, dh, hasAlpha, colour, o, pixels->data());
    } catch (const WicException& e) {
        if (s.flag && !safe) throw OptionalStepFailed(e);
        throw;
    }
    ImageInfo info{FormatName(decoder, container, path),
                   bits,
                   hasAlpha,
                   o,
                   colour.Description,
                   file.Length(),
                   std::nullopt};
    return DecodedImage(std::make_shared<const PixelBytes>(std::move(pixels)), std::move(info),
                        fit.Width, fit.Height, sw, sh);
}

}  // namespace lumora

// The decoding side of the imaging layer (Encode.cpp is the other): frames decoded whole,
// metadata readers, decoders and component information, with the tables both sides use:
// identifiers, result codes, the pixel-format table, large buffers, rectangle copies and
// whole-file reads.
//
// Index
//   [SECTION] Identifiers and codes
//   [SECTION] Pixel formats
//   [SECTION] Large buffers
//   [SECTION] Rectangles and files
//   [SECTION] EXIF block
//   [SECTION] Metadata reader
//   [SECTION] Buffered frames
//   [SECTION] Decoders and component information
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "imaging/Internal.h"

namespace lumora::imaging {

// [SECTION] Identifiers and codes --------------------------------------------------------------

namespace {

// Reads "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", bare or in braces; false for anything else, and
// `out` is then left alone. Also run by the compiler for the identifiers' table below.
constexpr bool ReadGuid(std::string_view t, GUID& out) {
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
    bool ok = true;
    // `digits` hexadecimal digits from text position `at`.
    const auto hex = [&](size_t at, size_t digits) {
        uint32_t v = 0;
        for (size_t i = at; i < at + digits; ++i) {
            const char c = t[i];
            uint32_t d = 0;
            if (c >= '0' && c <= '9')
                d = static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<uint32_t>(c - 'A' + 10);
            else
                ok = false;
            v = v << 4 | d;
        }
        return v;
    };
    GUID g;
    g.Data1 = hex(0, 8);
    g.Data2 = static_cast<uint16_t>(hex(9, 4));
    g.Data3 = static_cast<uint16_t>(hex(14, 4));
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<uint8_t>(hex(i < 2 ? 19 + 2 * i : 24 + 2 * (i - 2), 2));
    if (!ok) return false;
    out = g;
    return true;
}

}  // namespace

bool ParseGuid(const std::string& text, GUID& out) {
    return ReadGuid(text, out);
}

std::string FormatGuid(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

namespace {
// The tables' identifiers are read from their text when the program is compiled: a malformed one
// fails the build instead of costing every start a parse.
constexpr GUID G(const char* text) {
    GUID g;
    if (!ReadGuid(text, g)) throw "not an identifier";
    return g;
}
}  // namespace

namespace ids {
constinit const GUID CLSID_WICImagingFactory2 = G("317d06e8-5f24-433d-bdf7-79ce68d8abc2");
constinit const GUID CLSID_WICImagingFactory = G("cacaf262-9370-4615-a13b-9f5539da4c0a");
constinit const GUID IID_IWICImagingFactory = G("ec5ec8a9-c395-4314-9c77-54d7a935ff70");
constinit const GUID IID_IWICBitmapSource = G("00000120-a8f2-4877-ba0a-fd2b6645fb94");
constinit const GUID IID_IWICBitmapSourceTransform = G("3b16811b-6a43-4ec9-b713-3d5a0c13b940");
constinit const GUID IID_IWICComponentInfo = G("23bc3f0a-698b-4357-886b-f24d50671334");
constinit const GUID IID_IWICBitmapDecoderInfo = G("d8cd007f-d08f-4191-9bfc-236ea7f0e4b5");
constinit const GUID IID_IWICPixelFormatInfo = G("e8eda601-3d48-431a-ab44-69059be88bbe");
constinit const GUID IID_IWICPixelFormatInfo2 = G("a9db33a2-af5f-43c7-b679-74f5984b5aa4");

constinit const GUID GUID_ContainerFormatBmp = G("0af1d87e-fcfe-4188-bdeb-a7906471cbe3");
constinit const GUID GUID_ContainerFormatPng = G("1b7cfaf4-713f-473c-bbcd-6137425faeaf");
constinit const GUID GUID_ContainerFormatIco = G("a3a860c4-338f-4c17-919a-fba4b5628f21");
constinit const GUID GUID_ContainerFormatJpeg = G("19e4a5aa-5662-4fc5-a0c0-1758028e1057");
constinit const GUID GUID_ContainerFormatTiff = G("163bcc30-e2e9-4f0b-961d-a3e9fdb788a3");
constinit const GUID GUID_ContainerFormatGif = G("1f8a5601-7d4d-4cbd-9c82-1bc8d4eeb9a5");
constinit const GUID GUID_ContainerFormatWmp = G("57a37caa-367a-4540-916b-f183c5093a4b");
constinit const GUID GUID_ContainerFormatDds = G("9967cb95-2e85-4ac8-8ca2-83d7ccd425c9");
constinit const GUID GUID_ContainerFormatWebp = G("e094b0e2-67f2-45b3-b0ea-115337ca7cf3");
constinit const GUID GUID_ContainerFormatHeif = G("e1e62521-6787-405b-a339-500715b5763f");
constinit const GUID GUID_ContainerFormatAdng = G("f3ff6d0d-38c0-41c4-b1fe-1f3824f17b84");
constinit const GUID GUID_ContainerFormatRaw = G("fe99ce60-f19c-433c-a3ae-00acefa9ca21");
constinit const GUID GUID_ContainerFormatJpegXL = G("fec14e3f-427a-4736-aae6-27ed84f69322");

constinit const GUID GUID_WICPixelFormatDontCare = G("6fddc324-4e03-4bfe-b185-3d77768dc900");
constinit const GUID GUID_WICPixelFormat8bppIndexed = G("6fddc324-4e03-4bfe-b185-3d77768dc904");
constinit const GUID GUID_WICPixelFormat8bppGray = G("6fddc324-4e03-4bfe-b185-3d77768dc908");
constinit const GUID GUID_WICPixelFormat16bppGray = G("6fddc324-4e03-4bfe-b185-3d77768dc90b");
constinit const GUID GUID_WICPixelFormat24bppBGR = G("6fddc324-4e03-4bfe-b185-3d77768dc90c");
constinit const GUID GUID_WICPixelFormat24bppRGB = G("6fddc324-4e03-4bfe-b185-3d77768dc90d");
constinit const GUID GUID_WICPixelFormat32bppBGR = G("6fddc324-4e03-4bfe-b185-3d77768dc90e");
constinit const GUID GUID_WICPixelFormat32bppBGRA = G("6fddc324-4e03-4bfe-b185-3d77768dc90f");
constinit const GUID GUID_WICPixelFormat32bppPBGRA = G("6fddc324-4e03-4bfe-b185-3d77768dc910");
constinit const GUID GUID_WICPixelFormat32bppRGBA = G("f5c7ad2d-6a8d-43dd-a7a8-a29935261ae9");
constinit const GUID GUID_WICPixelFormat32bppCMYK = G("6fddc324-4e03-4bfe-b185-3d77768dc91c");
constinit const GUID GUID_WICPixelFormat48bppRGB = G("6fddc324-4e03-4bfe-b185-3d77768dc915");
constinit const GUID GUID_WICPixelFormat64bppRGBA = G("6fddc324-4e03-4bfe-b185-3d77768dc916");
constinit const GUID GUID_WICPixelFormat128bppRGBAFloat = G("6fddc324-4e03-4bfe-b185-3d77768dc919");
}  // namespace ids

// The layer's own interface (Internal.h), never asked for outside it.
constinit const GUID IID_ICheaperSource = G("5d2c6f0e-4a1b-4c77-9e8a-6b1f3d2e9a40");

HRESULT HrFromErrno(int err) {
    switch (err) {
        case ENOENT:
            return E_FILE_NOT_FOUND;
        case ENOTDIR:
            return E_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return E_ACCESSDENIED;
        case ENOMEM:
            return E_OUTOFMEMORY;
        case EBADF:
            return E_HANDLE;
        case ETXTBSY:
        case EBUSY:
            return E_SHARING_VIOLATION;
        case ENOSPC:
            return E_DISK_FULL;
        case 0:
            return E_FAIL;
        default:
            return Hr(0x80070000u | (static_cast<uint32_t>(err) & 0xFFFF));
    }
}

// [SECTION] Pixel formats ----------------------------------------------------------------------

namespace {
using namespace ids;
constexpr auto kUInt = WICPixelFormatNumericRepresentationUnsignedInteger;
const FormatDesc kFormats[] = {
    {&GUID_WICPixelFormat8bppIndexed, Layout::Indexed8, "8bpp Indexed", 8, 1, 8, true,
     WICPixelFormatNumericRepresentationIndexed},
    {&GUID_WICPixelFormat8bppGray, Layout::Gray8, "8bpp Gray", 8, 1, 8, false, kUInt},
    {&GUID_WICPixelFormat16bppGray, Layout::Gray16, "16bpp Gray", 16, 1, 16, false, kUInt},
    {&GUID_WICPixelFormat24bppBGR, Layout::BGR24, "24bpp BGR", 24, 3, 8, false, kUInt},
    {&GUID_WICPixelFormat24bppRGB, Layout::RGB24, "24bpp RGB", 24, 3, 8, false, kUInt},
    {&GUID_WICPixelFormat32bppBGR, Layout::BGRX32, "32bpp BGR", 32, 3, 8, false, kUInt},
    {&GUID_WICPixelFormat32bppBGRA, Layout::BGRA32, "32bpp BGRA", 32, 4, 8, true, kUInt},
    {&GUID_WICPixelFormat32bppPBGRA, Layout::PBGRA32, "32bpp PBGRA", 32, 4, 8, true, kUInt},
    {&GUID_WICPixelFormat32bppRGBA, Layout::RGBA32, "32bpp RGBA", 32, 4, 8, true, kUInt},
    {&GUID_WICPixelFormat32bppCMYK, Layout::CMYK32, "32bpp CMYK", 32, 4, 8, false, kUInt},
    {&GUID_WICPixelFormat48bppRGB, Layout::RGB48, "48bpp RGB", 48, 3, 16, false, kUInt},
    {&GUID_WICPixelFormat64bppRGBA, Layout::RGBA64, "64bpp RGBA", 64, 4, 16, true, kUInt},
    // Linear light, straight alpha. No converter or scaler of this layer takes it: the caller
    // tones it to 8 bits the way it tones every float picture.
    {&GUID_WICPixelFormat128bppRGBAFloat, Layout::RGBA128Float, "128bpp RGBA Float", 128, 4, 32,
     true, WICPixelFormatNumericRepresentationFloat},
};
}  // namespace

const FormatDesc* FindFormat(REFGUID id) {
    for (const auto& f : kFormats)
        if (*f.id == id) return &f;
    return nullptr;
}

const FormatDesc& Describe(Layout layout) {
    for (const auto& f : kFormats)
        if (f.layout == layout) return f;
    return kFormats[0];
}

// [SECTION] Large buffers ----------------------------------------------------------------------

namespace {
constexpr size_t kPoolMin = 1u << 20;
constexpr size_t kPoolMaxEntries = 4;
constexpr size_t kPoolMaxBytes = size_t(512) << 20;
struct Pool {
    std::mutex mutex;
    std::vector<std::pair<uint8_t*, size_t>> items;
};
// Never destroyed: buffers may still come back while the process shuts down, and the pool
// keeps what it holds reachable until the very end.
Pool& ThePool() {
    static Pool* pool = new Pool;
    return *pool;
}
}  // namespace

PooledBuffer::PooledBuffer(size_t bytes) {
    if (bytes >= kPoolMin) {
        Pool& pool = ThePool();
        std::lock_guard<std::mutex> lock(pool.mutex);
        auto& items = pool.items;
        // The smallest pooled buffer that fits without wasting more than half of itself.
        size_t best = items.size();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].second >= bytes && items[i].second / 2 <= bytes &&
                (best == items.size() || items[i].second < items[best].second))
                best = i;
        if (best < items.size()) {
            p_ = items[best].first;
            cap_ = items[best].second;
            items.erase(items.begin() + static_cast<ptrdiff_t>(best));
            return;
        }
    }
    p_ = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
    cap_ = p_ ? bytes : 0;
}

PooledBuffer::~PooledBuffer() {
    if (!p_) return;
    if (cap_ >= kPoolMin) {
        Pool& pool = ThePool();
        std::lock_guard<std::mutex> lock(pool.mutex);
        auto& items = pool.items;
        size_t total = cap_;
        for (auto& e : items)
            total += e.second;
        if (items.size() < kPoolMaxEntries && total <= kPoolMaxBytes) {
            items.emplace_back(p_, cap_);
            return;
        }
    }
    std::free(p_);
}

// [SECTION] Rectangles and files ---------------------------------------------------------------

HRESULT CheckCopy(const WICRect* rect, uint32_t w, uint32_t h, uint32_t bpp, uint32_t stride,
                  uint32_t bufferSize, const uint8_t* buffer, WICRect& out) {
    WICRect r{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
    if (rect) r = *rect;
    if (r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 ||
        static_cast<uint64_t>(r.X) + static_cast<uint64_t>(r.Width) > w ||
        static_cast<uint64_t>(r.Y) + static_cast<uint64_t>(r.Height) > h)
        return E_INVALIDARG;
    out = r;
    if (r.Width == 0 || r.Height == 0) return S_OK;
    if (!buffer) return E_INVALIDARG;
    uint64_t row = static_cast<uint64_t>(r.Width) * bpp;
    if (stride < row) return E_INVALIDARG;
    uint64_t need = static_cast<uint64_t>(stride) * (static_cast<uint64_t>(r.Height) - 1) + row;
    if (bufferSize < need) return WINCODEC_ERR_INSUFFICIENTBUFFER;
    return S_OK;
}

void CopyRect(const uint8_t* pixels, size_t srcStride, uint32_t bpp, const WICRect& r,
              uint32_t stride, uint8_t* buffer) {
    size_t row = static_cast<size_t>(r.Width) * bpp;
    for (int32_t y = 0; y < r.Height; ++y)
        std::memcpy(
            buffer + static_cast<size_t>(y) * stride,
            pixels + static_cast<size_t>(r.Y + y) * srcStride + static_cast<size_t>(r.X) * bpp,
            row);
}

HRESULT RegularFileOnly(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return HrFromErrno(errno);
    if (S_ISDIR(st.st_mode)) return E_ACCESSDENIED;
    return S_ISREG(st.st_mode) ? S_OK : E_INVALIDARG;
}

HRESULT ReadWholeFile(int fd, FileBytes& out) {
    if (const HRESULT hr = RegularFileOnly(fd); hr != S_OK) return hr;
    struct stat st;
    if (fstat(fd, &st) != 0) return HrFromErrno(errno);
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxFileBytes)
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    try {
        bytes->resize(static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    size_t done = 0;
    while (done < bytes->size()) {
        ssize_t n = pread(fd, bytes->data() + done, bytes->size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return HrFromErrno(errno);
        }
        if (n == 0) break;  // the file shrank meanwhile: decode what is there
        done += static_cast<size_t>(n);
    }
    bytes->resize(done);
    out = std::move(bytes);
    return S_OK;
}

// [SECTION] EXIF block -------------------------------------------------------------------------

std::vector<uint8_t> ExifBlock(int orientation) {
    std::vector<uint8_t> b = {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                              0,   1,   0,    0, 0, 0, 0, 0, 0, 0, 0,    0,    0};
    b[18] = static_cast<uint8_t>(orientation & 0xFF);
    b[19] = static_cast<uint8_t>((orientation >> 8) & 0xFF);
    return b;
}

// [SECTION] Metadata reader --------------------------------------------------------------------

namespace {

bool SameQuery(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

class QueryReader final : public Object<IWICMetadataQueryReader> {
public:
    QueryReader(GUID container, std::vector<std::pair<std::string, PROPVARIANT>> items)
        : container_(container), items_(std::move(items)) {}
    HRESULT GetContainerFormat(GUID* format) override {
        if (!format) return E_INVALIDARG;
        *format = container_;
        return S_OK;
    }
    HRESULT GetMetadataByName(const char* name, PROPVARIANT* value) override {
        if (!name) return E_INVALIDARG;
        for (const auto& [query, v] : items_)
            if (SameQuery(query.c_str(), name)) {
                if (value) *value = v;
                return S_OK;
            }
        return WINCODEC_ERR_PROPERTYNOTFOUND;
    }

private:
    GUID container_;
    std::vector<std::pair<std::string, PROPVARIANT>> items_;
};

}  // namespace

HRESULT MakeQueryReader(const FrameFacts& facts, IWICMetadataQueryReader** reader) {
    if (!reader) return E_INVALIDARG;
    *reader = nullptr;
    // BMP and ICO carry no metadata at all, as the system's codecs report.
    if (facts.container == ids::GUID_ContainerFormatBmp ||
        facts.container == ids::GUID_ContainerFormatIco)
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    std::vector<std::pair<std::string, PROPVARIANT>> items;
    if (facts.orientation != 0) {
        PROPVARIANT v;
        switch (facts.orientationType) {
            case 1:
                v.vt = VT_UI1;
                v.bVal = static_cast<uint8_t>(facts.orientation);
                break;
            case 4:
                v.vt = VT_UI4;
                v.ulVal = static_cast<uint32_t>(facts.orientation);
                break;
            default:
                v.vt = VT_UI2;
                v.uiVal = static_cast<uint16_t>(facts.orientation);
                break;
        }
        if (facts.container == ids::GUID_ContainerFormatJpeg)
            items.emplace_back("/app1/ifd/{ushort=274}", v);
        if (facts.container == ids::GUID_ContainerFormatTiff)
            items.emplace_back("/ifd/{ushort=274}", v);
        // The photo-property name answers for every container, in the type the system gives.
        PROPVARIANT p;
        p.vt = VT_UI2;
        p.uiVal = static_cast<uint16_t>(std::min(facts.orientation, 0xFFFF));
        items.emplace_back("System.Photo.Orientation", p);
    }
    if (facts.storedBits > Describe(facts.layout).bitsPerChannel) {
        PROPVARIANT v;
        v.vt = VT_UI2;
        v.uiVal = static_cast<uint16_t>(std::min<uint32_t>(facts.storedBits, 0xFFFF));
        items.emplace_back(kStoredBitsQuery, v);
    }
    return HandOut(New<QueryReader>(facts.container, std::move(items)), reader);
}

HRESULT FrameColorContexts(const std::vector<uint8_t>& icc, uint32_t count,
                           IWICColorContext** contexts, uint32_t* actual) {
    if (!actual) return E_INVALIDARG;
    *actual = icc.empty() ? 0 : 1;
    if (count == 0 || icc.empty()) return S_OK;
    if (!contexts || !contexts[0]) return E_INVALIDARG;
    return contexts[0]->InitializeFromMemory(icc.data(), static_cast<uint32_t>(icc.size()));
}

// [SECTION] Buffered frames --------------------------------------------------------------------

HRESULT BufferedFrame::GetSize(uint32_t* w, uint32_t* h) {
    if (!w || !h) return E_INVALIDARG;
    *w = facts_.width;
    *h = facts_.height;
    return S_OK;
}

HRESULT BufferedFrame::GetPixelFormat(GUID* format) {
    if (!format) return E_INVALIDARG;
    *format = *Describe(facts_.layout).id;
    return S_OK;
}

HRESULT BufferedFrame::CopyPalette(IWICPalette* palette) {
    if (!palette) return E_INVALIDARG;
    if (facts_.layout != Layout::Indexed8) return WINCODEC_ERR_PALETTEUNAVAILABLE;
    return palette->InitializeCustom(facts_.palette.data(),
                                     static_cast<uint32_t>(facts_.palette.size()));
}

HRESULT BufferedFrame::CopyPixels(const WICRect* rect, uint32_t stride, uint32_t size,
                                  uint8_t* buf) {
    uint32_t bpp = BytesPerPixel(Describe(facts_.layout));
    WICRect r;
    HRESULT hr = CheckCopy(rect, facts_.width, facts_.height, bpp, stride, size, buf, r);
    if (Failed(hr)) return hr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!decoded_) {
            decoded_ = true;
            // Sides were checked against the layer's limits when the frame was made.
            pixels_ = PooledBuffer(size_t(facts_.width) * facts_.height * bpp);
            if (!pixels_.data()) {
                decodeResult_ = E_OUTOFMEMORY;
            } else {
                try {
                    const MemoryWatch watch;
                    decodeResult_ =
                        watch.Result(DecodePixels(pixels_.data(), size_t(facts_.width) * bpp));
                } catch (const std::bad_alloc&) {
                    decodeResult_ = E_OUTOFMEMORY;
                } catch (...) {
                    decodeResult_ = WINCODEC_ERR_INTERNALERROR;
                }
            }
            if (Failed(decodeResult_)) pixels_ = PooledBuffer();
        }
    }
    if (Failed(decodeResult_)) return decodeResult_;
    if (r.Width == 0 || r.Height == 0) return S_OK;
    CopyRect(pixels_.data(), size_t(facts_.width) * bpp, bpp, r, stride, buf);
    return S_OK;
}

namespace {

uint32_t ReducedSide(uint32_t side, uint32_t d) {
    return (side + d - 1) / d;
}

// The reduced decode of a frame that streams its rows: every d x d block of the picture becomes
// one 32bppBGRA pixel, the average of its premultiplied colour (so transparent pixels lend no
// colour to their neighbours) with straight alpha again in the result.
class ReducedTransform final : public Object<IWICBitmapSourceTransform> {
public:
    explicit ReducedTransform(BufferedFrame* frame) : frame_(Ref<BufferedFrame>::Share(frame)) {}

    HRESULT CopyPixels(const WICRect* rect, uint32_t w, uint32_t h, GUID* format,
                       WICBitmapTransformOptions transform, uint32_t stride, uint32_t size,
                       uint8_t* buf) override {
        if (transform != WICBitmapTransformRotate0) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
        const FrameFacts& f = frame_->Facts();
        uint32_t d = 0;
        for (uint32_t k : {1u, 2u, 4u, 8u})
            if (!d && ReducedSide(f.width, k) == w && ReducedSide(f.height, k) == h) d = k;
        if (d == 0 || (rect && (rect->X != 0 || rect->Y != 0 || uint32_t(rect->Width) != w ||
                                uint32_t(rect->Height) != h)))
            return E_INVALIDARG;
        WICRect r;
        HRESULT hr = CheckCopy(nullptr, w, h, 4, stride, size, buf, r);
        if (Failed(hr)) return hr;
        if (format) *format = ids::GUID_WICPixelFormat32bppBGRA;
        std::vector<uint64_t> sums(size_t(w) * 4);
        std::vector<uint8_t> rgba(size_t(f.width) * 4);
        const WICColor* pal = f.palette.empty() ? nullptr : f.palette.data();
        const uint32_t palSize = static_cast<uint32_t>(f.palette.size());
        auto emit = [&](uint32_t oy, uint32_t rows) {
            uint8_t* out = buf + size_t(oy) * stride;
            for (uint32_t ox = 0; ox < w; ++ox) {
                const uint32_t cols = std::min(d, f.width - ox * d);
                const uint64_t n = uint64_t(cols) * rows;
                uint64_t* s = &sums[size_t(ox) * 4];
                const uint64_t a = (s[3] + n / 2) / n;
                for (int c = 0; c < 3; ++c) {
                    // Colour sums are premultiplied by alpha (0..255 each).
                    const uint64_t v = s[3] ? (s[c] + s[3] / 2) / s[3] : 0;
                    out[4 * ox + (2 - c)] = static_cast<uint8_t>(std::min<uint64_t>(v, 255));
                }
                out[4 * ox + 3] = static_cast<uint8_t>(a);
                s[0] = s[1] = s[2] = s[3] = 0;
            }
        };
        hr = frame_->StreamRows([&](uint32_t y, const uint8_t* row) {
            RowToRgba(f.layout, row, f.width, pal, palSize, rgba.data());
            for (uint32_t x = 0; x < f.width; ++x) {
                const uint8_t* p = &rgba[size_t(x) * 4];
                uint64_t* s = &sums[size_t(x / d) * 4];
                s[0] += uint64_t(p[0]) * p[3];
                s[1] += uint64_t(p[1]) * p[3];
                s[2] += uint64_t(p[2]) * p[3];
                s[3] += p[3];
            }
            if (y % d == d - 1 || y + 1 == f.height) emit(y / d, y % d + 1);
        });
        return hr;
    }
    // The smallest reduction that still covers the request on both sides.
    HRESULT GetClosestSize(uint32_t* w, uint32_t* h) override {
        if (!w || !h) return E_INVALIDARG;
        const FrameFacts& f = frame_->Facts();
        for (uint32_t d : {8u, 4u, 2u, 1u})
            if (ReducedSide(f.width, d) >= *w && ReducedSide(f.height, d) >= *h) {
                *w = ReducedSide(f.width, d);
                *h = ReducedSide(f.height, d);
                return S_OK;
            }
        *w = f.width;
        *h = f.height;
        return S_OK;
    }
    HRESULT GetClosestPixelFormat(GUID* format) override {
        if (!format) return E_INVALIDARG;
        *format = ids::GUID_WICPixelFormat32bppBGRA;
        return S_OK;
    }
    HRESULT DoesSupportTransform(WICBitmapTransformOptions t, bool* supported) override {
        if (!supported) return E_INVALIDARG;
        *supported = t == WICBitmapTransformRotate0;
        return S_OK;
    }

private:
    Ref<BufferedFrame> frame_;
};

}  // namespace

IUnknown* BufferedFrame::Find(REFGUID iid) {
    if (iid == ids::IID_IWICBitmapSourceTransform && StreamsRows())
        return New<ReducedTransform>(this);
    return Object::Find(iid);
}

HRESULT BufferedFrame::GetMetadataQueryReader(IWICMetadataQueryReader** reader) {
    return MakeQueryReader(facts_, reader);
}

HRESULT BufferedFrame::GetColorContexts(uint32_t count, IWICColorContext** contexts,
                                        uint32_t* actual) {
    return FrameColorContexts(facts_.icc, count, contexts, actual);
}

// [SECTION] Decoders and component information -------------------------------------------------

namespace {

const char* DecoderName(const GUID& c) {
    if (c == ids::GUID_ContainerFormatPng) return "PNG Decoder";
    if (c == ids::GUID_ContainerFormatJpeg) return "JPEG Decoder";
    if (c == ids::GUID_ContainerFormatGif) return "GIF Decoder";
    if (c == ids::GUID_ContainerFormatBmp) return "BMP Decoder";
    if (c == ids::GUID_ContainerFormatTiff) return "TIFF Decoder";
    if (c == ids::GUID_ContainerFormatIco) return "ICO Decoder";
    if (c == ids::GUID_ContainerFormatWebp) return "WebP Decoder";
    if (c == ids::GUID_ContainerFormatWmp) return "JPEG XR Decoder";
    if (c == ids::GUID_ContainerFormatHeif) return "HEIF Decoder";
    if (c == ids::GUID_ContainerFormatJpegXL) return "JPEG XL Decoder";
    if (c == ids::GUID_ContainerFormatAdng) return "DNG Decoder";
    if (c == ids::GUID_ContainerFormatRaw) return "Camera Raw Decoder";
    return "Image Decoder";
}

HRESULT WriteName(const std::string& name, uint32_t size, char* out, uint32_t* actual) {
    if (!actual) return E_INVALIDARG;
    uint32_t need = static_cast<uint32_t>(name.size() + 1);
    *actual = need;
    if (size == 0 && !out) return S_OK;
    if (!out) return E_INVALIDARG;
    if (size < need) return WINCODEC_ERR_INSUFFICIENTBUFFER;
    std::memcpy(out, name.c_str(), need);
    return S_OK;
}

class DecoderInfo final : public Object<IWICBitmapDecoderInfo> {
public:
    explicit DecoderInfo(GUID container) : container_(container) {}
    HRESULT GetComponentType(WICComponentType* t) override {
        if (!t) return E_INVALIDARG;
        *t = WICDecoder;
        return S_OK;
    }
    HRESULT GetCLSID(GUID* id) override {
        if (!id) return E_INVALIDARG;
        *id = container_;
        return S_OK;
    }
    HRESULT GetFriendlyName(uint32_t size, char* name, uint32_t* actual) override {
        return WriteName(DecoderName(container_), size, name, actual);
    }
    HRESULT GetContainerFormat(GUID* format) override {
        if (!format) return E_INVALIDARG;
        *format = container_;
        return S_OK;
    }

protected:
    IUnknown* Find(REFGUID iid) override {
        if (iid == ids::IID_IWICComponentInfo || iid == ids::IID_IWICBitmapDecoderInfo) {
            AddRef();
            return this;
        }
        return Object::Find(iid);
    }

private:
    GUID container_;
};

class Decoder final : public Object<IWICBitmapDecoder> {
public:
    Decoder(GUID container, std::vector<Ref<IWICBitmapFrameDecode>> frames)
        : container_(container), frames_(std::move(frames)) {}
    HRESULT GetContainerFormat(GUID* format) override {
        if (!format) return E_INVALIDARG;
        *format = container_;
        return S_OK;
    }
    HRESULT GetDecoderInfo(IWICBitmapDecoderInfo** info) override {
        if (!info) return E_INVALIDARG;
        return HandOut(New<DecoderInfo>(container_), info);
    }
    HRESULT GetFrameCount(uint32_t* count) override {
        if (!count) return E_INVALIDARG;
        *count = static_cast<uint32_t>(frames_.size());
        return S_OK;
    }
    HRESULT GetFrame(uint32_t index, IWICBitmapFrameDecode** frame) override {
        if (!frame) return E_INVALIDARG;
        *frame = nullptr;
        if (index >= frames_.size()) return WINCODEC_ERR_FRAMEMISSING;
        frames_[index]->AddRef();
        *frame = frames_[index].get();
        return S_OK;
    }

private:
    GUID container_;
    std::vector<Ref<IWICBitmapFrameDecode>> frames_;
};

class PixelFormatInfo final : public Object<IWICPixelFormatInfo2> {
public:
    explicit PixelFormatInfo(const FormatDesc& f) : f_(f) {}
    HRESULT GetComponentType(WICComponentType* t) override {
        if (!t) return E_INVALIDARG;
        *t = WICPixelFormat;
        return S_OK;
    }
    HRESULT GetCLSID(GUID* id) override {
        if (!id) return E_INVALIDARG;
        *id = *f_.id;
        return S_OK;
    }
    HRESULT GetFriendlyName(uint32_t size, char* name, uint32_t* actual) override {
        return WriteName(f_.name, size, name, actual);
    }
    HRESULT GetFormatGUID(GUID* format) override { return GetCLSID(format); }
    HRESULT GetBitsPerPixel(uint32_t* bits) override {
        if (!bits) return E_INVALIDARG;
        *bits = f_.bitsPerPixel;
        return S_OK;
    }
    HRESULT GetChannelCount(uint32_t* channels) override {
        if (!channels) return E_INVALIDARG;
        *channels = f_.channels;
        return S_OK;
    }
    // Channel c occupies bits c x bitsPerChannel onward of the pixel, little-endian; a 32-bit
    // format without alpha (32bppBGR) still has only its three colour channels.
    HRESULT GetChannelMask(uint32_t channel, uint32_t size, uint8_t* mask,
                           uint32_t* actual) override {
        if (!actual || channel >= f_.channels) return E_INVALIDARG;
        uint32_t bytes = f_.bitsPerPixel / 8;
        *actual = bytes;
        if (size == 0 && !mask) return S_OK;
        if (!mask || size < bytes) return E_INVALIDARG;
        std::memset(mask, 0, bytes);
        uint32_t first = channel * f_.bitsPerChannel;
        for (uint32_t b = first; b < first + f_.bitsPerChannel && b < f_.bitsPerPixel; ++b)
            mask[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
        return S_OK;
    }
    HRESULT SupportsTransparency(bool* supports) override {
        if (!supports) return E_INVALIDARG;
        *supports = f_.alpha;
        return S_OK;
    }
    HRESULT GetNumericRepresentation(WICPixelFormatNumericRepresentation* rep) override {
        if (!rep) return E_INVALIDARG;
        *rep = f_.numeric;
        return S_OK;
    }

protected:
    IUnknown* Find(REFGUID iid) override {
        if (iid == ids::IID_IWICComponentInfo || iid == ids::IID_IWICPixelFormatInfo ||
            iid == ids::IID_IWICPixelFormatInfo2) {
            AddRef();
            return this;
        }
        return Object::Find(iid);
    }

private:
    const FormatDesc& f_;
};

}  // namespace

HRESULT MakeDecoder(const GUID& container, std::vector<Ref<IWICBitmapFrameDecode>> frames,
                    IWICBitmapDecoder** out) {
    return HandOut(New<Decoder>(container, std::move(frames)), out);
}

HRESULT NewComponentInfo(REFGUID id, IWICComponentInfo** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    const FormatDesc* f = FindFormat(id);
    if (!f) return WINCODEC_ERR_COMPONENTNOTFOUND;
    return HandOut(New<PixelFormatInfo>(*f), out);
}

}  // namespace lumora::imaging

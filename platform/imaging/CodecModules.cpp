// The loadable codecs: which files they take (by content), loading a module on first use, and
// the frame that wraps a module's C-style file (CodecModule.h) in the layer's frame interface.
//
// Index
//   [SECTION] Loading
//   [SECTION] Recognising files
//   [SECTION] Frames
//   [SECTION] Entry points
#include "imaging/CodecModules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <string>

#include "dynlib/LazyLibrary.h"
#include "imaging/Internal.h"
#include "imaging/codecs/CodecModule.h"

// Test programs and fuzz targets link the codec files themselves; the program never does, and
// loads them from their modules instead.
#pragma weak lm_codec_heif_api
#pragma weak lm_codec_jxl_api
#pragma weak lm_codec_raw_api

namespace lumora::imaging {

// [SECTION] Loading ----------------------------------------------------------------------------

std::string ProgramFolder() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, size_t(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

namespace {

using ApiFn = const lm_codec_api* (*)();

struct Module {
    const char* name;    // lumora_codec_<name>.so
    const char* symbol;  // its one export
    ApiFn linked;        // the same function when linked into this program, else null
    std::mutex mutex;
    bool decided = false;  // under mutex: loaded, or known to be missing
    std::atomic<const lm_codec_api*> api{nullptr};
};

Module& Slot(ModuleKind kind) {
    static Module heif{"heif", "lm_codec_heif_api", &lm_codec_heif_api};
    static Module jxl{"jxl", "lm_codec_jxl_api", &lm_codec_jxl_api};
    static Module raw{"raw", "lm_codec_raw_api", &lm_codec_raw_api};
    switch (kind) {
        case ModuleKind::Heif:
            return heif;
        case ModuleKind::Jxl:
            return jxl;
        default:
            return raw;
    }
}

// The module's table, or null when neither this program nor its folder has the module (or the
// module's own libraries are missing). Loaded once per process and never unloaded: frames of
// any thread may still be using it. A module that did not fit in memory is no missing module:
// that throws the allocation failure, and a later file tries again.
const lm_codec_api* Load(ModuleKind kind) {
    Module& m = Slot(kind);
    if (const lm_codec_api* api = m.api.load(std::memory_order_acquire)) return api;
    std::lock_guard lock(m.mutex);
    if (m.decided) return m.api.load(std::memory_order_acquire);
    const lm_codec_api* api = nullptr;
    if (m.linked) {
        api = m.linked();
    } else {
        const std::string path = ProgramFolder() + "/lumora_codec_" + m.name + ".so";
        if (void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            if (auto fn = reinterpret_cast<ApiFn>(::dlsym(lib, m.symbol))) api = fn();
        } else if (const char* why = ::dlerror(); why && dynlib::LoaderOutOfMemory(why)) {
            throw dynlib::LibraryOutOfMemoryError(std::string("Not enough memory to load ") +
                                                  "lumora_codec_" + m.name + ".so.");
        }
    }
    if (api && api->abi == LM_CODEC_ABI) m.api.store(api, std::memory_order_release);
    m.decided = true;
    return m.api.load(std::memory_order_acquire);
}

// [SECTION] Recognising files ------------------------------------------------------------------

bool Is(const uint8_t* b, size_t n, const char* magic, size_t len, size_t at = 0) {
    return n >= at + len && std::memcmp(b + at, magic, len) == 0;
}

uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// An ISO base media file: HEIF and AVIF by their brands, Canon's CR3 by its own.
ModuleKind SniffFtyp(const uint8_t* b, size_t n) {
    if (!Is(b, n, "ftyp", 4, 4)) return ModuleKind::None;
    const size_t box = std::min<size_t>(std::max<uint32_t>(Be32(b), 16), n);
    static const char* const kHeif[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm",
                                        "hevs", "mif1", "msf1", "mif2", "avif", "avis"};
    for (size_t at = 8; at + 4 <= box; at += (at == 8 ? 8 : 4)) {  // major brand, then the list
        if (Is(b, n, "crx ", 4, at)) return ModuleKind::Raw;
        for (const char* brand : kHeif)
            if (Is(b, n, brand, 4, at)) return ModuleKind::Heif;
    }
    return ModuleKind::None;
}

// A TIFF file that is a camera's raw file: a DNG (DNGVersion in IFD0), a Canon CR2 (its mark
// after the header), or a directory holding colour-filter samples. A camera's TIFF whose IFD0 is
// a small preview with the picture in sub-directories (NEF, ARW and their kind) is only likely
// raw: the raw module decides, and a file it does not take stays a TIFF.
ModuleKind SniffTiffRaw(int fd, const uint8_t* head, size_t n) {
    if (n < 8) return ModuleKind::None;
    if (Is(head, n, "CR\x02", 3, 8)) return ModuleKind::Raw;
    const bool le = head[0] == 'I';
    auto u16 = [le](const uint8_t* p) {
        return le ? uint32_t(p[0]) | uint32_t(p[1]) << 8 : uint32_t(p[0]) << 8 | uint32_t(p[1]);
    };
    auto u32 = [&](const uint8_t* p) {
        return le ? u16(p) | u16(p + 2) << 16 : u16(p) << 16 | u16(p + 2);
    };
    if (u16(head + 2) != 42) return ModuleKind::None;  // BigTIFF raw files do not exist
    // IFD0 wherever it lies (writers often put it after the picture data): its entries only.
    const uint64_t ifd = u32(head + 4);
    if (ifd < 8) return ModuleKind::None;
    uint8_t buf[2 + 12 * 256];
    ssize_t got;
    do {
        got = ::pread(fd, buf, sizeof buf, off_t(ifd));
    } while (got < 0 && errno == EINTR);
    if (got < 2) return ModuleKind::None;
    const uint32_t count = std::min<uint32_t>(u16(buf), uint32_t((size_t(got) - 2) / 12));
    bool make = false, subIfds = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = buf + 2 + 12 * size_t(i);
        const uint32_t tag = u16(e), type = u16(e + 2);
        if (tag == 50706) return ModuleKind::Raw;  // DNGVersion
        if (tag == 262 && type == 3) {             // PhotometricInterpretation
            const uint32_t v = u16(e + 8);
            if (v == 32803 || v == 34892) return ModuleKind::Raw;  // CFA, LinearRaw
        }
        make = make || tag == 271;
        subIfds = subIfds || tag == 330;
    }
    return make && subIfds ? ModuleKind::RawLikely : ModuleKind::None;
}

}  // namespace

ModuleKind SniffModule(int fd, const uint8_t* head, size_t n) {
    if (const ModuleKind k = SniffFtyp(head, n); k != ModuleKind::None) return k;
    if (Is(head, n, "\xFF\x0A", 2) || Is(head, n, "\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12))
        return ModuleKind::Jxl;
    if (Is(head, n, "FUJIFILMCCD-RAW", 15) || Is(head, n, "IIRO", 4) || Is(head, n, "IIRS", 4) ||
        Is(head, n, "MMOR", 4) || Is(head, n, "IIU\0", 4))
        return ModuleKind::Raw;
    if (Is(head, n, "II*\0", 4) || Is(head, n, "MM\0*", 4)) return SniffTiffRaw(fd, head, n);
    return ModuleKind::None;
}

// [SECTION] Frames -----------------------------------------------------------------------------

namespace {

// One open file of a module, shared by its frame and the frame's source transforms. The module
// takes one call at a time per file.
struct ModuleFile {
    const lm_codec_api* api = nullptr;
    lm_codec_file* file = nullptr;
    FileBytes bytes;  // the module reads them in place until close
    uint32_t width = 0, height = 0;
    std::mutex mutex;
    ~ModuleFile() {
        if (file) api->close(file);
    }
};

class ModuleFrame final : public BufferedFrame {
public:
    ModuleFrame(FrameFacts facts, std::shared_ptr<ModuleFile> m)
        : BufferedFrame(std::move(facts)), m_(std::move(m)) {}
    ModuleFile& File() const { return *m_; }

    // The module's cheap size of at least w x h, or false.
    bool ReducedSize(uint32_t& w, uint32_t& h) {
        uint32_t rw = w, rh = h;
        HRESULT hr;
        {
            std::lock_guard<std::mutex> lock(m_->mutex);
            hr = m_->api->reduced_size(m_->file, &rw, &rh);
        }
        if (hr != S_OK || rw < w || rh < h || rw > m_->width || rh > m_->height) return false;
        w = rw;
        h = rh;
        return true;
    }
    // Decodes the cheap way at a size ReducedSize gave.
    HRESULT DecodeReduced(uint32_t w, uint32_t h, uint8_t* px, size_t stride) {
        std::lock_guard<std::mutex> lock(m_->mutex);
        return m_->api->decode_reduced(m_->file, w, h, px, stride);
    }

protected:
    HRESULT DecodePixels(uint8_t* px, size_t stride) override {
        std::lock_guard<std::mutex> lock(m_->mutex);
        return m_->api->decode(m_->file, px, stride);
    }
    IUnknown* Find(REFGUID iid) override;

private:
    std::shared_ptr<ModuleFile> m_;
};

// The cheaper source the scaler asks a frame for: the module's reduced decode, made into a
// bitmap of the frame's pixel format.
class ModuleCheaperSource final : public Object<ICheaperSource> {
public:
    explicit ModuleCheaperSource(ModuleFrame* frame) : frame_(Ref<ModuleFrame>::Share(frame)) {}
    HRESULT CheaperSource(uint32_t w, uint32_t h, IWICBitmapSource** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (!frame_->ReducedSize(w, h)) return S_FALSE;
        Ref<IWICBitmap> bitmap;
        HRESULT hr = NewBitmap(w, h, *Describe(frame_->Facts().layout).id, bitmap.put());
        if (Failed(hr)) return hr;
        {
            const WICRect whole{0, 0, int32_t(w), int32_t(h)};
            Ref<IWICBitmapLock> lock;
            if (Failed(hr = bitmap->Lock(&whole, WICBitmapLockWrite, lock.put()))) return hr;
            uint32_t stride = 0, size = 0;
            uint8_t* data = nullptr;
            if (Failed(hr = lock->GetStride(&stride)) ||
                Failed(hr = lock->GetDataPointer(&size, &data)))
                return hr;
            if (Failed(hr = frame_->DecodeReduced(w, h, data, stride))) return hr;
        }
        *out = bitmap.Detach();
        return S_OK;
    }

private:
    Ref<ModuleFrame> frame_;
};

// Decoding at a reduced size where the module offers one (a raw file's preview); otherwise the
// closest size is the whole picture, which the pipeline then scales itself.
class ModuleTransform final : public Object<IWICBitmapSourceTransform> {
public:
    explicit ModuleTransform(ModuleFrame* frame) : frame_(Ref<ModuleFrame>::Share(frame)) {}

    HRESULT CopyPixels(const WICRect* rect, uint32_t w, uint32_t h, GUID* format,
                       WICBitmapTransformOptions transform, uint32_t stride, uint32_t size,
                       uint8_t* buf) override {
        if (transform != WICBitmapTransformRotate0) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
        ModuleFile& m = frame_->File();
        if (w == 0 || h == 0 || w > m.width || h > m.height ||
            (rect && (rect->X != 0 || rect->Y != 0 || uint32_t(rect->Width) != w ||
                      uint32_t(rect->Height) != h)))
            return E_INVALIDARG;
        if (format) *format = *Describe(frame_->Facts().layout).id;
        if (w == m.width && h == m.height) return frame_->CopyPixels(nullptr, stride, size, buf);
        WICRect r;
        if (const HRESULT hr = CheckCopy(nullptr, w, h, 4, stride, size, buf, r); Failed(hr))
            return hr;
        return frame_->DecodeReduced(w, h, buf, stride);
    }
    HRESULT GetClosestSize(uint32_t* w, uint32_t* h) override {
        if (!w || !h) return E_INVALIDARG;
        ModuleFile& m = frame_->File();
        if (!frame_->ReducedSize(*w, *h)) {
            *w = m.width;
            *h = m.height;
        }
        return S_OK;
    }
    HRESULT GetClosestPixelFormat(GUID* format) override {
        if (!format) return E_INVALIDARG;
        *format = *Describe(frame_->Facts().layout).id;
        return S_OK;
    }
    HRESULT DoesSupportTransform(WICBitmapTransformOptions t, bool* supported) override {
        if (!supported) return E_INVALIDARG;
        *supported = t == WICBitmapTransformRotate0;
        return S_OK;
    }

private:
    Ref<ModuleFrame> frame_;
};

IUnknown* ModuleFrame::Find(REFGUID iid) {
    if (iid == ids::IID_IWICBitmapSourceTransform) return New<ModuleTransform>(this);
    if (iid == IID_ICheaperSource) return New<ModuleCheaperSource>(this);
    return BufferedFrame::Find(iid);
}

const GUID& ContainerOf(int32_t kind) {
    switch (kind) {
        case LM_CODEC_HEIF:
            return ids::GUID_ContainerFormatHeif;
        case LM_CODEC_JXL:
            return ids::GUID_ContainerFormatJpegXL;
        case LM_CODEC_DNG:
            return ids::GUID_ContainerFormatAdng;
        default:
            return ids::GUID_ContainerFormatRaw;
    }
}

// Opens the file in the kind's module: its bytes when given, else the file itself through the
// descriptor when the module reads files so (a raw file), else the whole file read first.
HRESULT OpenInModule(ModuleKind kind, FileBytes bytes, int fd, std::shared_ptr<ModuleFile>& out,
                     lm_codec_facts& facts) {
    const lm_codec_api* api = Load(kind);
    if (!api) return WINCODEC_ERR_COMPONENTNOTFOUND;
    auto m = std::make_shared<ModuleFile>();
    m->api = api;
    facts = lm_codec_facts{};
    HRESULT hr;
    if (!bytes && api->open_file) {
        hr = api->open_file(fd, &m->file, &facts);
    } else {
        if (!bytes && Failed(hr = ReadWholeFile(fd, bytes))) return hr;
        m->bytes = std::move(bytes);
        hr = api->open(m->bytes->data(), m->bytes->size(), &m->file, &facts);
    }
    if (Failed(hr)) {
        m->file = nullptr;
        return hr;
    }
    if (!m->file || !SizeAllowed(facts.width, facts.height)) return WINCODEC_ERR_INTERNALERROR;
    m->width = facts.width;
    m->height = facts.height;
    out = std::move(m);
    return S_OK;
}

HRESULT FrameOfModule(ModuleKind kind, FileBytes bytes, int fd, Ref<IWICBitmapFrameDecode>& frame,
                      GUID& container) {
    std::shared_ptr<ModuleFile> m;
    lm_codec_facts facts;
    if (const HRESULT hr = OpenInModule(kind, std::move(bytes), fd, m, facts); Failed(hr))
        return hr;
    FrameFacts f;
    f.width = facts.width;
    f.height = facts.height;
    f.layout = facts.alpha ? Layout::BGRA32 : Layout::BGRX32;
    f.orientation = facts.orientation >= 1 && facts.orientation <= 8 ? facts.orientation : 0;
    // The depth the file stores, for the info panel: the pixels themselves are always 8 bits.
    f.storedBits = facts.bits > 0 && facts.bits <= 32 ? uint32_t(facts.bits) : 0;
    if (facts.icc && facts.icc_size > 0 && facts.icc_size <= kMaxProfileBytes)
        f.icc.assign(facts.icc, facts.icc + facts.icc_size);
    container = ContainerOf(facts.kind);
    f.container = container;
    ModuleFrame* fr = New<ModuleFrame>(std::move(f), std::move(m));
    if (!fr) return E_OUTOFMEMORY;
    frame.Reset(fr);
    return S_OK;
}

HRESULT ExifOfModule(ModuleKind kind, FileBytes bytes, int fd, std::vector<uint8_t>& exif) {
    exif.clear();
    std::shared_ptr<ModuleFile> m;
    lm_codec_facts facts;
    if (const HRESULT hr = OpenInModule(kind, std::move(bytes), fd, m, facts); Failed(hr))
        return hr;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (const HRESULT hr = m->api->exif(m->file, &data, &size); Failed(hr)) return hr;
    if (data && size > 0 && size <= kMaxProfileBytes) exif.assign(data, data + size);
    return S_OK;
}

}  // namespace

HRESULT DecodeWithModule(ModuleKind kind, FileBytes file, Ref<IWICBitmapFrameDecode>& frame,
                         GUID& container) {
    if (!file) return E_INVALIDARG;
    return FrameOfModule(kind, std::move(file), -1, frame, container);
}

HRESULT DecodeFileWithModule(ModuleKind kind, int fd, Ref<IWICBitmapFrameDecode>& frame,
                             GUID& container) {
    return FrameOfModule(kind, nullptr, fd, frame, container);
}

HRESULT ExifWithModule(ModuleKind kind, FileBytes file, std::vector<uint8_t>& exif) {
    if (!file) return E_INVALIDARG;
    return ExifOfModule(kind, std::move(file), -1, exif);
}

// [SECTION] Entry points -----------------------------------------------------------------------

std::vector<uint8_t> ModuleExifBlock(int fd) {
    try {
        uint8_t head[64];
        ssize_t n;
        do {
            n = ::pread(fd, head, sizeof head, 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return {};
        if (LooksLikeJxr(head, size_t(n)))
            return Failed(RegularFileOnly(fd)) ? std::vector<uint8_t>() : JxrExifBlock(fd);
        const ModuleKind kind = SniffModule(fd, head, size_t(n));
        if (kind == ModuleKind::None || !Load(kind)) return {};
        if (Failed(RegularFileOnly(fd))) return {};
        std::vector<uint8_t> exif;
        if (Failed(ExifOfModule(kind, nullptr, fd, exif))) return {};
        return exif;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace lumora::imaging

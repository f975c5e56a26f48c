// Shared machinery of the imaging layer's implementation (not for callers): the object base,
// the pixel-format table, rectangle copies, whole-picture frames and the codec entry points.
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "imaging/ExifOrientation.h"
#include "imaging/WicInterfaces.h"

namespace lumora::imaging {

// [SECTION] Objects ----------------------------------------------------------------------------

// Reference counting and QueryInterface for a class that implements one interface chain.
// Subclasses answer further identifiers by overriding Find.
template <class Interface>
class Object : public Interface {
public:
    HRESULT QueryInterface(REFGUID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        IUnknown* found = Find(iid);
        if (!found) return E_NOINTERFACE;
        *out = found;  // Find hands out a reference of its own
        return S_OK;
    }
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override {
        uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    // The interfaces' own destructors are not virtual (COM objects die through Release); this
    // one is, so that Release deletes the whole object.
    virtual ~Object() = default;

    // Returns the interface with one added reference, or null.
    virtual IUnknown* Find(REFGUID iid) {
        if (iid == ids::IID_IUnknown) {
            this->AddRef();
            return this;
        }
        return nullptr;
    }

private:
    std::atomic<uint32_t> refs_{1};
};

template <class T, class... Args>
T* New(Args&&... args) {
    return new (std::nothrow) T(std::forward<Args>(args)...);
}

// Hands a new object out through an interface out pointer.
template <class I, class T>
HRESULT HandOut(T* object, I** out) {
    if (!out) {
        if (object) object->Release();
        return E_POINTER;
    }
    *out = object;
    return object ? S_OK : E_OUTOFMEMORY;
}

// [SECTION] Memory the libraries ran out of ---------------------------------------------------

// libpng, libtiff and libjpeg report an allocation that failed as one more error, and a codec
// that fails on an error calls the file damaged. Their error handlers note such an error here
// (per thread: each decode or encode runs its library calls on one thread), and the layer's
// entry points (a decoder's first look at a file, the decoding of its pixels, an encoder's
// commit) then give E_OUTOFMEMORY for their failure: a valid file is never called damaged for
// want of memory.
inline thread_local bool libraryOutOfMemory = false;

// Whether a library's error message says that memory ran out: only the phrases the libraries
// use for an allocation that failed. Others name memory for a damaged file ("Requested memory
// size ... is greater than filesize"), and a limit the layer sets itself (libtiff's largest
// single allocation) is the file's size, not the system's memory.
inline bool SaysOutOfMemory(const char* message) {
    if (!message) return false;
    std::string m(message);
    for (char& c : m)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (m.find("limit") != std::string::npos) return false;
    for (const char* phrase :
         {"out of memory", "insufficient memory", "not enough memory", "cannot allocate memory",
          "failed to allocate memory", "no space for"})
        if (m.find(phrase) != std::string::npos) return true;
    return false;
}

inline void NoteLibraryError(const char* message) {
    if (SaysOutOfMemory(message)) libraryOutOfMemory = true;
}
inline void NoteLibraryOutOfMemory() {
    libraryOutOfMemory = true;
}

// Watches one entry point's library calls: Result is the entry point's outcome, E_OUTOFMEMORY
// for a failure while a library ran out of memory.
class MemoryWatch {
public:
    MemoryWatch() { libraryOutOfMemory = false; }
    HRESULT Result(HRESULT hr) const {
        return Failed(hr) && libraryOutOfMemory ? E_OUTOFMEMORY : hr;
    }
};

// [SECTION] Limits -----------------------------------------------------------------------------

// The largest picture a decoder accepts, checked before any pixel memory is taken: a side of
// at most 1 << 20 and at most 1 << 30 pixels (4 GiB of RGBA) in all.
constexpr uint64_t kMaxSide = 1u << 20;
constexpr uint64_t kMaxPixels = 1ull << 30;
// Files read whole into memory (every codec but JPEG, which streams) are capped at 2 GiB.
constexpr uint64_t kMaxFileBytes = 1ull << 31;
// Embedded profiles and EXIF blocks larger than this are ignored.
constexpr size_t kMaxProfileBytes = 64u << 20;

inline bool SizeAllowed(uint64_t w, uint64_t h) {
    return w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels;
}

// [SECTION] Large buffers ----------------------------------------------------------------------

// Pixel buffers of a megabyte or more come from a small process-wide pool: a decode that runs
// again (the next picture of a folder, a benchmark's repeats) finds its pages already touched
// instead of paying for fresh memory. At most 4 buffers and 512 MiB wait in the pool.
class PooledBuffer {
public:
    PooledBuffer() = default;
    explicit PooledBuffer(size_t bytes);  // data() is null when memory ran out
    PooledBuffer(const PooledBuffer&) = delete;
    PooledBuffer& operator=(const PooledBuffer&) = delete;
    PooledBuffer(PooledBuffer&& o) noexcept : p_(o.p_), cap_(o.cap_) {
        o.p_ = nullptr;
        o.cap_ = 0;
    }
    PooledBuffer& operator=(PooledBuffer&& o) noexcept {
        if (this != &o) {
            PooledBuffer gone(std::move(*this));
            p_ = o.p_;
            cap_ = o.cap_;
            o.p_ = nullptr;
            o.cap_ = 0;
        }
        return *this;
    }
    ~PooledBuffer();
    uint8_t* data() const { return p_; }

private:
    uint8_t* p_ = nullptr;
    size_t cap_ = 0;
};

// [SECTION] Pixel formats ----------------------------------------------------------------------

enum class Layout {
    Indexed8,
    Gray8,
    Gray16,
    BGR24,
    RGB24,
    BGRX32,
    BGRA32,
    PBGRA32,
    RGBA32,
    CMYK32,
    RGB48,
    RGBA64,
    RGBA128Float
};

struct FormatDesc {
    const GUID* id;
    Layout layout;
    const char* name;
    uint32_t bitsPerPixel;
    uint32_t channels;
    uint32_t bitsPerChannel;
    bool alpha;
    WICPixelFormatNumericRepresentation numeric;
};

// The description of a format this layer knows, or null.
const FormatDesc* FindFormat(REFGUID id);
const FormatDesc& Describe(Layout layout);
inline uint32_t BytesPerPixel(const FormatDesc& f) {
    return f.bitsPerPixel / 8;
}

// [SECTION] Rectangles -------------------------------------------------------------------------

// Resolves a caller's rectangle against a w x h source and checks the destination buffer.
HRESULT CheckCopy(const WICRect* rect, uint32_t w, uint32_t h, uint32_t bytesPerPixel,
                  uint32_t stride, uint32_t bufferSize, const uint8_t* buffer, WICRect& out);
// Copies a checked rectangle out of a packed picture.
void CopyRect(const uint8_t* pixels, size_t srcStride, uint32_t bytesPerPixel, const WICRect& r,
              uint32_t stride, uint8_t* buffer);

// Decodes the whole file content of a codec that cannot stream: the bytes of the file, shared by
// the decoder and its frames.
using FileBytes = std::shared_ptr<const std::vector<uint8_t>>;
HRESULT ReadWholeFile(int fd, FileBytes& out);

// S_OK for a regular file; E_ACCESSDENIED for a folder; E_INVALIDARG for a pipe, device or
// socket, which a reader would wait on for ever or never finish.
HRESULT RegularFileOnly(int fd);

// [SECTION] Frames decoded whole ---------------------------------------------------------------

// What a decoder learns of a frame from its header, before any pixel is decoded.
struct FrameFacts {
    uint32_t width = 0;
    uint32_t height = 0;
    Layout layout = Layout::BGRA32;
    std::vector<WICColor> palette;  // Indexed8 only
    std::vector<uint8_t> icc;
    int orientation = 0;           // EXIF value as stored, 0 when there is none
    uint16_t orientationType = 3;  // its EXIF field type (1 byte, 3 short, 4 long)
    uint32_t storedBits = 0;       // bits per channel the file stores when above the layout's
    GUID container;
};

// A frame whose pixels a codec produces in one go, on the first copy. The codec fills the
// buffer it is given, packed (stride = width x bytes per pixel); the buffer is not zeroed.
class BufferedFrame : public Object<IWICBitmapFrameDecode> {
public:
    explicit BufferedFrame(FrameFacts facts) : facts_(std::move(facts)) {}

    HRESULT GetSize(uint32_t* w, uint32_t* h) override;
    HRESULT GetPixelFormat(GUID* format) override;
    HRESULT CopyPalette(IWICPalette* palette) override;
    HRESULT CopyPixels(const WICRect* rect, uint32_t stride, uint32_t size, uint8_t* buf) override;
    HRESULT GetMetadataQueryReader(IWICMetadataQueryReader** reader) override;
    HRESULT GetColorContexts(uint32_t count, IWICColorContext** contexts,
                             uint32_t* actual) override;

    // Frames that can hand out their rows one by one, top first, are decoded into a reduced
    // picture (1/2, 1/4 or 1/8 of each side, box-averaged) band by band through their source
    // transform, never whole: a 20000 x 20000 TIFF shown in a window costs rows, not gigabytes.
    using RowSink = std::function<void(uint32_t y, const uint8_t* row)>;
    virtual bool StreamsRows() const { return false; }
    // Decodes every row in facts_.layout (packed) and hands each to sink in order.
    virtual HRESULT StreamRows(const RowSink&) { return E_NOTIMPL; }
    const FrameFacts& Facts() const { return facts_; }

protected:
    virtual HRESULT DecodePixels(uint8_t* pixels, size_t stride) = 0;
    IUnknown* Find(REFGUID iid) override;
    FrameFacts facts_;

private:
    std::mutex mutex_;
    bool decoded_ = false;
    HRESULT decodeResult_ = S_OK;
    PooledBuffer pixels_;
};

// Metadata and colour answers shared by every frame kind.
HRESULT MakeQueryReader(const FrameFacts& facts, IWICMetadataQueryReader** reader);
HRESULT FrameColorContexts(const std::vector<uint8_t>& icc, uint32_t count,
                           IWICColorContext** contexts, uint32_t* actual);

// A 26-byte little-endian EXIF block holding only the orientation.
std::vector<uint8_t> ExifBlock(int orientation);

// A decoder over a fixed list of frames.
HRESULT MakeDecoder(const GUID& container, std::vector<Ref<IWICBitmapFrameDecode>> frames,
                    IWICBitmapDecoder** out);

// [SECTION] Cheaper sources -------------------------------------------------------------------

// Inside the layer only: a frame that can hand the scaler a cheaper source of at least the size
// it scales to (a raw file's preview, which a whole decode would demosaic). The scaler asks
// its source for it on Initialize: a view of a raw file between one and two times the box never
// comes to the reduced-decode sizes (1/2, 1/4, 1/8) but still never demosaics.
extern const GUID IID_ICheaperSource;
struct ICheaperSource : IUnknown {
    // S_OK with *source (one reference) of at least width x height; S_FALSE when there is none.
    virtual HRESULT CheaperSource(uint32_t width, uint32_t height, IWICBitmapSource** source) = 0;
};

// [SECTION] Object constructors ----------------------------------------------------------------

HRESULT NewComponentInfo(REFGUID id, IWICComponentInfo** out);
HRESULT NewPalette(IWICPalette** out);
HRESULT NewFormatConverter(IWICFormatConverter** out);
HRESULT NewScaler(IWICBitmapScaler** out);
HRESULT NewBitmap(uint32_t width, uint32_t height, REFGUID format, IWICBitmap** out);
HRESULT NewColorContext(IWICColorContext** out);
HRESULT NewColorTransform(IWICColorTransform** out);
HRESULT NewStream(IWICStream** out);
HRESULT NewEncoder(REFGUID container, IWICBitmapEncoder** out);

// Row conversion between layouts through straight RGBA8 (the converter's own path).
void RowToRgba(Layout from, const uint8_t* src, uint32_t width, const WICColor* palette,
               uint32_t paletteSize, uint8_t* rgba);
void RowFromRgba(Layout to, const uint8_t* rgba, uint32_t width, uint8_t* dst);
// The converter turns `from` into `to` (never float samples: see Pixels.cpp).
bool CanConvert(Layout from, Layout to);

// [SECTION] Codecs -----------------------------------------------------------------------------

HRESULT DecodePng(FileBytes file, size_t offset, size_t size, Ref<IWICBitmapFrameDecode>& frame);
HRESULT DecodeGif(FileBytes file, Ref<IWICBitmapFrameDecode>& frame);
HRESULT DecodeTiff(FileBytes file, Ref<IWICBitmapFrameDecode>& frame);
HRESULT DecodeBmp(FileBytes file, Ref<IWICBitmapFrameDecode>& frame);
HRESULT DecodeIco(FileBytes file, std::vector<Ref<IWICBitmapFrameDecode>>& frames);
HRESULT DecodeWebp(FileBytes file, Ref<IWICBitmapFrameDecode>& frame);
HRESULT CreateJpegDecoder(int fd, IWICBitmapDecoder** out);

// Files decoded by a loadable codec module (CodecModules.h), recognised by their first bytes
// (`head`, n of them) and, for TIFF-shaped camera files, their first directory. RawLikely: a
// camera's TIFF that the raw module may not take, which then stays a TIFF.
enum class ModuleKind { None, Heif, Jxl, Raw, RawLikely };
ModuleKind SniffModule(int fd, const uint8_t* head, size_t n);
// Opens the file in its module; WINCODEC_ERR_COMPONENTNOTFOUND when the module cannot be loaded.
// `container` gets the kind the module found (DNG or another raw file, HEIF, JPEG XL).
HRESULT DecodeWithModule(ModuleKind kind, FileBytes file, Ref<IWICBitmapFrameDecode>& frame,
                         GUID& container);
// The same for a file given by its descriptor (which stays the caller's): read whole, or read
// by the module as it needs it where it can (a raw file's preview is a fraction of the file).
HRESULT DecodeFileWithModule(ModuleKind kind, int fd, Ref<IWICBitmapFrameDecode>& frame,
                             GUID& container);
// The file's EXIF block as its module hands it out (empty when it has none).
HRESULT ExifWithModule(ModuleKind kind, FileBytes file, std::vector<uint8_t>& exif);

// JPEG XR files (their first bytes: "II", 0xBC, a version of 0 or 1), decoded by the contained
// decoder program beside the program (jxr/HelperRun.h), never in this process.
// WINCODEC_ERR_COMPONENTNOTFOUND when the program is missing.
bool LooksLikeJxr(const uint8_t* head, size_t n);
HRESULT DecodeJxrFile(int fd, Ref<IWICBitmapFrameDecode>& frame);
// The EXIF block the program rebuilt from the file's tags (empty when none or on failure).
std::vector<uint8_t> JxrExifBlock(int fd);

// One picture handed to an encoder, in the pixel format the frame agreed to.
struct EncodeJob {
    uint32_t width = 0;
    uint32_t height = 0;
    Layout layout = Layout::BGRA32;
    size_t stride = 0;
    const uint8_t* pixels = nullptr;
    std::vector<WICColor> palette;
    std::vector<uint8_t> icc;
    int orientation = 0;  // 0: none
    float quality = -1;   // below 0: the encoder's default
};

HRESULT EncodePng(const EncodeJob& job, std::vector<uint8_t>& out);
HRESULT EncodeJpeg(const EncodeJob& job, std::vector<uint8_t>& out);
HRESULT EncodeTiff(const EncodeJob& job, std::vector<uint8_t>& out);
HRESULT EncodeGif(const EncodeJob& job, std::vector<uint8_t>& out);
HRESULT EncodeBmp(const EncodeJob& job, std::vector<uint8_t>& out);

// The running program's folder, where the codec modules and the JPEG XR helper lie; empty when
// it cannot be read.
std::string ProgramFolder();

}  // namespace lumora::imaging

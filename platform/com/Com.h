// The one COM foundation of the platform layers: GUIDs, HRESULT codes, IUnknown with reference
// counting and the reference holder Ref, on which the imaging layer builds its interfaces; and,
// for the thumbnail plug-in and its hosts, class factories, byte streams, the thumbnail
// interfaces and a 32-bit top-down bitmap standing in for a DIB section. The values of the codes
// and identifiers are the conventional COM ones, so logs and tests read the same numbers.
//
// Interfaces are abstract C++ classes with virtual functions in COM slot order; objects cross
// module boundaries only through these vtables and the plain C bitmap below.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace lumora::com {

// [SECTION] Result codes
using HRESULT = int32_t;
using ULONG = uint32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_FILE_NOT_FOUND = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT E_PATH_NOT_FOUND = static_cast<HRESULT>(0x80070003u);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
constexpr HRESULT E_SHARING_VIOLATION = static_cast<HRESULT>(0x80070020u);
constexpr HRESULT E_DISK_FULL = static_cast<HRESULT>(0x80070070u);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
// The failure code of a system error number, as HRESULT_FROM_WIN32 builds it.
constexpr HRESULT HResultFromWin32(uint32_t error) {
    return error == 0 ? 0 : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}
constexpr uint32_t ERROR_ALREADY_INITIALIZED = 1247;

constexpr bool Succeeded(HRESULT hr) {
    return hr >= 0;
}
constexpr bool Failed(HRESULT hr) {
    return hr < 0;
}

// [SECTION] Identifiers
struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};
    friend bool operator==(const GUID& a, const GUID& b) = default;
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;

constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IInitializeWithStream = {
    0xB824B49D, 0x22AC, 0x4161, {0xAC, 0x8A, 0x99, 0x16, 0xE8, 0xFA, 0x3F, 0x7F}};
constexpr IID IID_IThumbnailProvider = {
    0xE357FCCD, 0xA995, 0x4576, {0xB0, 0x1F, 0x23, 0x46, 0x73, 0x2D, 0x14, 0x6E}};

// [SECTION] Interfaces
class IUnknown {
public:
    virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;  // objects die through Release, never through delete
};

// Releases an interface pointer once when it leaves scope, so that no path leaks a reference.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            Reset();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    ~Ref() { Reset(); }
    void Reset(T* p = nullptr) {
        if (p_) p_->Release();
        p_ = p;
    }
    // Adds a reference to a pointer owned elsewhere.
    static Ref Share(T* p) {
        if (p) p->AddRef();
        return Ref(p);
    }
    T* Detach() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T** put() {
        Reset();
        return &p_;
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
    virtual HRESULT LockServer(int32_t lock) = 0;

protected:
    ~IClassFactory() = default;
};

constexpr uint32_t STATFLAG_DEFAULT = 0;
constexpr uint32_t STATFLAG_NONAME = 1;
constexpr uint32_t STREAM_SEEK_SET = 0;
constexpr uint32_t STREAM_SEEK_CUR = 1;
constexpr uint32_t STREAM_SEEK_END = 2;

// What Stat reports of a stream; only the size matters here.
struct STATSTG {
    uint64_t cbSize = 0;
};

// A seekable byte stream (the part of a storage stream that readers use).
class IStream : public IUnknown {
public:
    // Reads up to cb bytes; *read gets the count delivered (0 at the end). S_FALSE at the end.
    virtual HRESULT Read(void* buffer, ULONG cb, ULONG* read) = 0;
    virtual HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition) = 0;
    virtual HRESULT Stat(STATSTG* stat, uint32_t flags) = 0;

protected:
    ~IStream() = default;
};

class IInitializeWithStream : public IUnknown {
public:
    virtual HRESULT Initialize(IStream* stream, uint32_t mode) = 0;

protected:
    ~IInitializeWithStream() = default;
};

// [SECTION] Bitmaps
// A 32-bit bitmap standing in for a DIB section: width x |height| pixels of 4 bytes (B, G, R, A
// in memory), rows top-down when height is negative, stride width * 4. One malloc block holds
// the header and the pixels, so any module can free it with DeleteBitmap.
struct Bitmap {
    int32_t width;
    int32_t height;
    uint8_t* bits;
};
using HBITMAP = Bitmap*;

// Creates a 32 bits-per-pixel bitmap (height negative for top-down rows); null when the sizes
// are not positive, too large, or memory is short.
inline HBITMAP CreateBitmap32(int32_t width, int32_t height) {
    if (width <= 0 || height == 0 || height == INT32_MIN) return nullptr;
    const uint64_t rows =
        static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
    const uint64_t bytes = static_cast<uint64_t>(width) * rows * 4;
    if (bytes > (uint64_t{1} << 31)) return nullptr;
    void* block = std::calloc(1, sizeof(Bitmap) + static_cast<size_t>(bytes));
    if (!block) return nullptr;
    auto* b = static_cast<Bitmap*>(block);
    b->width = width;
    b->height = height;
    b->bits = static_cast<uint8_t*>(block) + sizeof(Bitmap);
    return b;
}

inline void DeleteBitmap(HBITMAP b) {
    std::free(b);
}

enum WTS_ALPHATYPE : uint32_t { WTSAT_UNKNOWN = 0, WTSAT_RGB = 1, WTSAT_ARGB = 2 };

class IThumbnailProvider : public IUnknown {
public:
    virtual HRESULT GetThumbnail(uint32_t cx, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) = 0;

protected:
    ~IThumbnailProvider() = default;
};

// [SECTION] Module exports of an in-process server
using DllGetClassObjectFn = HRESULT (*)(const CLSID& clsid, const IID& iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();

}  // namespace lumora::com

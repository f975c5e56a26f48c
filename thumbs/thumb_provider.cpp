// The thumbnail plug-in lumora_thumbs.so: one class (the thumbnail provider) behind a class
// factory, as the desktop's thumbnail host drives it. The provider reads the whole stream
// (at most 128 MiB, or the first 32 MiB of a larger PSD/PSB), decodes it with this module's
// own build of the codec code and returns a premultiplied, top-down 32-bit bitmap.
//
// Limits: DDS, TGA, Radiance HDR, PSD and PSB only; no colour conversion, no orientation; a
// texture level above 64 megapixels is refused from the header facts, before any pixel is
// decoded, because a small RLE file can declare a level large enough to exhaust the
// thumbnailing process.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "com/Com.h"
#include "lumora_core.h"
#include "tex/tex_reader.h"

using namespace lumora::com;

#define LM_THUMBS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// {5B0F3C7E-9A24-4D6B-8E1A-3C7D52F0A9B4}
constexpr CLSID kProviderClsid = {
    0x5B0F3C7E, 0x9A24, 0x4D6B, {0x8E, 0x1A, 0x3C, 0x7D, 0x52, 0xF0, 0xA9, 0xB4}};

constexpr uint64_t kMaxStreamBytes = 134217728;  // 128 MiB
constexpr uint64_t kPartialPsdBytes = 33554432;  // 32 MiB
constexpr ULONG kReadChunk = 1048576;            // 1 MiB
constexpr int64_t kMaxLevelPixels = 64ll * 1024 * 1024;

std::atomic<int32_t> g_liveObjects{0};
std::atomic<int32_t> g_serverLocks{0};

// [SECTION] Decoding
struct Pixels {
    uint8_t* p = nullptr;
    int32_t w = 0, h = 0;
    ~Pixels() { lm_free(p); }
};

bool DecodePsd(const std::vector<uint8_t>& data, uint32_t cx, bool partial, Pixels& out) {
    const int32_t side = static_cast<int32_t>(std::min<uint32_t>(cx, 16384));
    return lm_psd_thumbnail(data.data(), data.size(), side, partial ? 1 : 0, &out.p, &out.w, &out.h,
                            nullptr) == 0;
}

// The smallest level of a w x h texture with `levels` mips that still covers cx; level 0 when
// none does.
int32_t LevelFor(int64_t width, int64_t height, int64_t levels, uint32_t cx) {
    int32_t level = 0;
    for (int32_t l = 0; l < levels && l < 31; ++l) {
        const int64_t w = std::max<int64_t>(width >> l, 1), h = std::max<int64_t>(height >> l, 1);
        if (static_cast<uint64_t>(std::max(w, h)) >= cx) level = l;
    }
    return level;
}

bool DecodeTexture(const std::vector<uint8_t>& data, uint32_t cx, Pixels& out) {
    // The header facts first: opening a texture decodes it, and a 10 MB run-length TGA can
    // claim 16384 x 16384 (2 GB and seconds of work before a cap checked afterwards refuses
    // it). Levels above the cap are refused before any pixel is decoded.
    int32_t kind = 0;
    lm::TexMetadata meta;
    if (lm::tex_read_header(data.data(), data.size(), nullptr, &kind, &meta) != 0) return false;
    const auto levelFits = [cx](int64_t w, int64_t h, int64_t levels, int32_t& level) {
        level = LevelFor(w, h, levels, cx);
        return std::max<int64_t>(w >> level, 1) * std::max<int64_t>(h >> level, 1) <=
               kMaxLevelPixels;
    };
    int32_t level = 0;
    if (!levelFits(meta.width, meta.height, meta.mipLevels, level)) return false;

    lm_tex* tex = nullptr;
    if (lm_tex_open(data.data(), data.size(), nullptr, &tex) != 0 || !tex) return false;
    // The loaded texture's own facts choose the level (a reader may settle the mip count).
    lm_tex_info_t info;
    std::memset(&info, 0, sizeof info);
    if (lm_tex_info(tex, &info) != 0 ||
        !levelFits(info.width, info.height, info.mip_levels, level)) {
        lm_tex_close(tex);
        return false;
    }
    const int32_t st = lm_tex_get_rgba8(tex, level, 0, &out.p, &out.w, &out.h);
    lm_tex_close(tex);
    return st == 0;
}

// Straight RGBA to premultiplied BGRA, rounding as (c * a + 127) / 255.
void Premultiply(const uint8_t* src, uint8_t* dst, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, src += 4, dst += 4) {
        const uint32_t a = src[3];
        dst[0] = static_cast<uint8_t>((src[2] * a + 127) / 255);
        dst[1] = static_cast<uint8_t>((src[1] * a + 127) / 255);
        dst[2] = static_cast<uint8_t>((src[0] * a + 127) / 255);
        dst[3] = static_cast<uint8_t>(a);
    }
}

// [SECTION] The provider object
class ThumbProvider;

// The second interface of the object forwards its IUnknown slots to the object.
class ProviderThumbnail final : public IThumbnailProvider {
public:
    explicit ProviderThumbnail(ThumbProvider* owner) : owner_(owner) {}
    HRESULT QueryInterface(const IID& iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetThumbnail(uint32_t cx, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) override;

private:
    ThumbProvider* owner_;
};

class ThumbProvider final : public IInitializeWithStream {
public:
    ThumbProvider() : thumbnail_(this) { g_liveObjects.fetch_add(1); }

    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IInitializeWithStream) {
            *out = static_cast<IInitializeWithStream*>(this);
        } else if (iid == IID_IThumbnailProvider) {
            *out = static_cast<IThumbnailProvider*>(&thumbnail_);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
    ULONG Release() override {
        const ULONG n = refs_.fetch_sub(1) - 1;
        if (n == 0) {
            if (stream_) stream_->Release();
            g_liveObjects.fetch_sub(1);
            delete this;
        }
        return n;
    }
    HRESULT Initialize(IStream* stream, uint32_t) override {
        if (!stream) return E_POINTER;
        if (stream_) return HResultFromWin32(ERROR_ALREADY_INITIALIZED);
        stream_ = stream;
        stream_->AddRef();
        return S_OK;
    }

    HRESULT GetThumbnail(uint32_t cx, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) {
        if (!bitmap || !alpha) return E_POINTER;
        *bitmap = nullptr;
        *alpha = WTSAT_UNKNOWN;
        if (!stream_ || cx == 0) return E_FAIL;
        try {
            return Render(cx, bitmap, alpha);
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    ~ThumbProvider() = default;

    // Reads the stream from its start into a buffer of `size` bytes; false on a short read.
    bool ReadAll(std::vector<uint8_t>& buf) {
        if (Failed(stream_->Seek(0, STREAM_SEEK_SET, nullptr))) return false;
        size_t got = 0;
        while (got < buf.size()) {
            const ULONG want = static_cast<ULONG>(std::min<size_t>(kReadChunk, buf.size() - got));
            ULONG n = 0;
            if (Failed(stream_->Read(buf.data() + got, want, &n)) || n == 0) break;
            got += std::min<size_t>(n, want);
        }
        return got == buf.size();
    }

    HRESULT Render(uint32_t cx, HBITMAP* bitmapOut, WTS_ALPHATYPE* alphaOut) {
        STATSTG st;
        if (Failed(stream_->Stat(&st, STATFLAG_NONAME))) return E_FAIL;
        uint64_t size = st.cbSize;
        if (size < 16) return E_FAIL;
        bool partial = false;
        if (size > kMaxStreamBytes) {
            uint8_t sig[4] = {};
            ULONG n = 0;
            if (Failed(stream_->Seek(0, STREAM_SEEK_SET, nullptr)) ||
                Failed(stream_->Read(sig, 4, &n)) || n != 4 || std::memcmp(sig, "8BPS", 4) != 0)
                return E_FAIL;
            size = kPartialPsdBytes;
            partial = true;
        }
        Pixels px;
        {
            std::vector<uint8_t> buf(static_cast<size_t>(size));
            if (!ReadAll(buf)) return E_FAIL;
            const bool ok = std::memcmp(buf.data(), "8BPS", 4) == 0
                                ? DecodePsd(buf, cx, partial, px)
                                : DecodeTexture(buf, cx, px);
            if (!ok) return E_FAIL;
        }  // the read buffer goes before the bitmap is made
        if (!px.p || px.w <= 0 || px.h <= 0) return E_FAIL;

        Pixels scaled;
        const uint8_t* src = px.p;
        int32_t w = px.w, h = px.h;
        const int32_t larger = std::max(w, h);
        if (static_cast<uint32_t>(larger) > cx) {
            const double scale = static_cast<double>(cx) / larger;
            const int32_t nw = std::max(1, static_cast<int32_t>(w * scale + 0.5));
            const int32_t nh = std::max(1, static_cast<int32_t>(h * scale + 0.5));
            if (lm_rgba8_resize(px.p, w, h, nw, nh, &scaled.p) != 0 || !scaled.p) return E_FAIL;
            src = scaled.p;
            w = nw;
            h = nh;
        }
        HBITMAP bmp = CreateBitmap32(w, -h);
        if (!bmp) return E_OUTOFMEMORY;
        Premultiply(src, bmp->bits, static_cast<size_t>(w) * static_cast<size_t>(h));
        *bitmapOut = bmp;
        *alphaOut = WTSAT_ARGB;
        return S_OK;
    }

    std::atomic<ULONG> refs_{1};
    ProviderThumbnail thumbnail_;
    IStream* stream_ = nullptr;
};

HRESULT ProviderThumbnail::QueryInterface(const IID& iid, void** out) {
    return owner_->QueryInterface(iid, out);
}
ULONG ProviderThumbnail::AddRef() {
    return owner_->AddRef();
}
ULONG ProviderThumbnail::Release() {
    return owner_->Release();
}
HRESULT ProviderThumbnail::GetThumbnail(uint32_t cx, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) {
    return owner_->GetThumbnail(cx, bitmap, alpha);
}

// [SECTION] Class factory
class Factory final : public IClassFactory {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is one static object: nothing is counted.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* obj = new (std::nothrow) ThumbProvider();
        if (!obj) return E_OUTOFMEMORY;
        const HRESULT hr = obj->QueryInterface(iid, out);
        obj->Release();  // the interface handed out (if any) keeps it alive
        return hr;
    }
    HRESULT LockServer(int32_t lock) override {
        if (lock) {
            g_serverLocks.fetch_add(1);
        } else {
            // An unbalanced unlock must not wrap the count below zero (which would keep the
            // module loaded forever, or let it unload under a real lock).
            int32_t cur = g_serverLocks.load();
            while (cur > 0 && !g_serverLocks.compare_exchange_weak(cur, cur - 1)) {
            }
        }
        return S_OK;
    }
};

Factory g_factory;

}  // namespace

LM_THUMBS_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(clsid == kProviderClsid)) return CLASS_E_CLASSNOTAVAILABLE;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *out = static_cast<IClassFactory*>(&g_factory);
        return S_OK;
    }
    return E_NOINTERFACE;
}

LM_THUMBS_EXPORT HRESULT DllCanUnloadNow() {
    return g_liveObjects.load() == 0 && g_serverLocks.load() == 0 ? S_OK : S_FALSE;
}

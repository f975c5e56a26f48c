// The imaging factory, the stream, decoder choice by content and the apartment stand-in.
//
// The decoder is chosen by the file's content only: its first bytes (JPEG, PNG, GIF, BMP, TIFF,
// ICO, WebP, JPEG XR through its contained decoder program, and the loadable codecs' HEIF, AVIF,
// JPEG XL and camera raw files), and for a TIFF its first directory (a DNG or a camera's raw
// file). Anything else, DDS included, has no
// decoder here and gets WINCODEC_ERR_COMPONENTNOTFOUND, as the system answers for a format
// without an installed codec; so does a file whose codec module is missing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "imaging/Internal.h"

namespace lumora::imaging {

// [SECTION] Stream -----------------------------------------------------------------------------

namespace {

class Stream final : public Object<IWICStream> {
public:
    ~Stream() override {
        if (fd_ >= 0) ::close(fd_);
    }
    HRESULT InitializeFromFilename(const char* path, uint32_t access) override {
        if (!path || !*path) return E_INVALIDARG;
        if (fd_ >= 0 || mem_) return WINCODEC_ERR_WRONGSTATE;
        const bool write = (access & GENERIC_WRITE) != 0;
        // Reading opens without blocking, so a FIFO with no writer cannot hold the caller.
        int flags = write ? (O_WRONLY | O_CREAT | O_TRUNC) : (O_RDONLY | O_NONBLOCK);
        int fd = ::open(path, flags | O_CLOEXEC, 0644);
        if (fd < 0) return HrFromErrno(errno);
        struct stat st;
        const HRESULT hr = !write                                       ? RegularFileOnly(fd)
                           : fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? E_ACCESSDENIED
                                                                        : S_OK;
        if (hr != S_OK) {
            ::close(fd);
            return hr;
        }
        fd_ = fd;
        return S_OK;
    }
    HRESULT InitializeFromMemory(uint8_t* bytes, uint32_t size) override {
        if (!bytes) return E_INVALIDARG;
        if (fd_ >= 0 || mem_) return WINCODEC_ERR_WRONGSTATE;
        mem_ = bytes;
        memSize_ = size;
        return S_OK;
    }
    HRESULT Read(void* data, uint32_t size, uint32_t* read) override {
        if (!data && size) return E_INVALIDARG;
        uint32_t got = 0;
        if (mem_) {
            uint64_t left = pos_ < memSize_ ? memSize_ - pos_ : 0;
            got = static_cast<uint32_t>(std::min<uint64_t>(left, size));
            std::memcpy(data, mem_ + pos_, got);
        } else if (fd_ >= 0) {
            while (got < size) {
                ssize_t n = ::pread(fd_, static_cast<uint8_t*>(data) + got, size - got,
                                    static_cast<off_t>(pos_ + got));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return HrFromErrno(errno);
                if (n == 0) break;
                got += static_cast<uint32_t>(n);
            }
        } else {
            return WINCODEC_ERR_NOTINITIALIZED;
        }
        pos_ += got;
        if (read) *read = got;
        return got < size ? S_FALSE : S_OK;
    }
    HRESULT Write(const void* data, uint32_t size, uint32_t* written) override {
        if (!data && size) return E_INVALIDARG;
        uint32_t done = 0;
        if (mem_) {
            if (pos_ + size > memSize_) return WINCODEC_ERR_STREAMWRITE;
            std::memcpy(mem_ + pos_, data, size);
            done = size;
        } else if (fd_ >= 0) {
            while (done < size) {
                ssize_t n = ::pwrite(fd_, static_cast<const uint8_t*>(data) + done, size - done,
                                     static_cast<off_t>(pos_ + done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return n < 0 ? HrFromErrno(errno) : WINCODEC_ERR_STREAMWRITE;
                done += static_cast<uint32_t>(n);
            }
        } else {
            return WINCODEC_ERR_NOTINITIALIZED;
        }
        pos_ += done;
        if (written) *written = done;
        return S_OK;
    }
    HRESULT Seek(int64_t move, StreamSeek origin, uint64_t* position) override {
        int64_t base = 0;
        if (origin == STREAM_SEEK_CUR) {
            base = static_cast<int64_t>(pos_);
        } else if (origin == STREAM_SEEK_END) {
            if (mem_) {
                base = memSize_;
            } else if (fd_ >= 0) {
                struct stat st;
                if (fstat(fd_, &st) != 0) return HrFromErrno(errno);
                base = st.st_size;
            }
        } else if (origin != STREAM_SEEK_SET) {
            return E_INVALIDARG;
        }
        if ((move < 0 && base + move < 0)) return E_INVALIDARG;
        pos_ = static_cast<uint64_t>(base + move);
        if (position) *position = pos_;
        return S_OK;
    }

private:
    int fd_ = -1;
    uint8_t* mem_ = nullptr;
    uint64_t memSize_ = 0;
    uint64_t pos_ = 0;
};

}  // namespace

HRESULT NewStream(IWICStream** out) {
    return HandOut(New<Stream>(), out);
}

// [SECTION] Decoder choice ---------------------------------------------------------------------

namespace {

enum class Kind { None, Jpeg, Png, Gif, Bmp, Tiff, Ico, Webp };

Kind Sniff(const uint8_t* b, size_t n) {
    auto is = [&](const char* magic, size_t len, size_t at = 0) {
        return n >= at + len && std::memcmp(b + at, magic, len) == 0;
    };
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Kind::Jpeg;
    if (is("\x89PNG\r\n\x1a\n", 8)) return Kind::Png;
    if (is("GIF87a", 6) || is("GIF89a", 6)) return Kind::Gif;
    if (is("BM", 2)) return Kind::Bmp;
    if (is("II*\0", 4) || is("MM\0*", 4) || is("II+\0", 4) || is("MM\0+", 4)) return Kind::Tiff;
    if (n >= 6 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0 && (b[4] | b[5]) != 0)
        return Kind::Ico;
    if (is("RIFF", 4) && is("WEBP", 4, 8)) return Kind::Webp;
    return Kind::None;
}

HRESULT DecoderForFile(int fd, IWICBitmapDecoder** out) {
    // Decoders read by position; a pipe (or a device) would block or never end.
    if (const HRESULT hr = RegularFileOnly(fd); hr != S_OK) return hr;
    uint8_t head[64] = {};
    ssize_t n;
    do {
        n = ::pread(fd, head, sizeof head, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EISDIR ? E_ACCESSDENIED : HrFromErrno(errno);
    if (LooksLikeJxr(head, static_cast<size_t>(n))) {
        std::vector<Ref<IWICBitmapFrameDecode>> frames(1);
        if (const HRESULT hr = DecodeJxrFile(fd, frames[0]); Failed(hr)) return hr;
        return MakeDecoder(ids::GUID_ContainerFormatWmp, std::move(frames), out);
    }
    const ModuleKind module = SniffModule(fd, head, static_cast<size_t>(n));
    Kind kind = Sniff(head, static_cast<size_t>(n));
    if (kind == Kind::None && module == ModuleKind::None) return WINCODEC_ERR_COMPONENTNOTFOUND;
    if (kind == Kind::Jpeg) return CreateJpegDecoder(fd, out);

    HRESULT hr;
    if (module != ModuleKind::None) {
        std::vector<Ref<IWICBitmapFrameDecode>> frames(1);
        GUID container;
        hr = DecodeFileWithModule(module, fd, frames[0], container);
        if (Succeeded(hr)) return MakeDecoder(container, std::move(frames), out);
        // A camera's TIFF that the raw module does not take (or cannot, being missing) is
        // read as the TIFF it also is.
        if (module != ModuleKind::RawLikely || kind != Kind::Tiff) return hr;
    }
    FileBytes file;
    if (Failed(hr = ReadWholeFile(fd, file))) return hr;
    std::vector<Ref<IWICBitmapFrameDecode>> frames(1);
    GUID container;
    switch (kind) {
        case Kind::Png:
            container = ids::GUID_ContainerFormatPng;
            hr = DecodePng(file, 0, file->size(), frames[0]);
            break;
        case Kind::Gif:
            container = ids::GUID_ContainerFormatGif;
            hr = DecodeGif(file, frames[0]);
            break;
        case Kind::Bmp:
            container = ids::GUID_ContainerFormatBmp;
            hr = DecodeBmp(file, frames[0]);
            break;
        case Kind::Tiff:
            container = ids::GUID_ContainerFormatTiff;
            hr = DecodeTiff(file, frames[0]);
            break;
        case Kind::Ico:
            container = ids::GUID_ContainerFormatIco;
            frames.clear();
            hr = DecodeIco(file, frames);
            break;
        case Kind::Webp:
            container = ids::GUID_ContainerFormatWebp;
            hr = DecodeWebp(file, frames[0]);
            break;
        default:
            return WINCODEC_ERR_COMPONENTNOTFOUND;
    }
    if (Failed(hr)) return hr;
    return MakeDecoder(container, std::move(frames), out);
}

// [SECTION] Factory ----------------------------------------------------------------------------

class Factory final : public Object<IWICImagingFactory> {
public:
    HRESULT CreateDecoderFromFileHandle(intptr_t file, const GUID*, WICDecodeOptions,
                                        IWICBitmapDecoder** decoder) override {
        if (!decoder) return E_INVALIDARG;
        *decoder = nullptr;
        if (file < 0 || file > INT32_MAX) return E_HANDLE;
        try {
            const MemoryWatch watch;
            return watch.Result(DecoderForFile(static_cast<int>(file), decoder));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return WINCODEC_ERR_INTERNALERROR;
        }
    }
    HRESULT CreateDecoderFromFilename(const char* path, const GUID* vendor, uint32_t,
                                      WICDecodeOptions options,
                                      IWICBitmapDecoder** decoder) override {
        if (!decoder || !path) return E_INVALIDARG;
        *decoder = nullptr;
        int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return HrFromErrno(errno);
        HRESULT hr = CreateDecoderFromFileHandle(fd, vendor, options, decoder);
        ::close(fd);
        return hr;
    }
    HRESULT CreateComponentInfo(REFGUID id, IWICComponentInfo** info) override {
        return NewComponentInfo(id, info);
    }
    HRESULT CreateEncoder(REFGUID container, const GUID*, IWICBitmapEncoder** encoder) override {
        return NewEncoder(container, encoder);
    }
    HRESULT CreatePalette(IWICPalette** palette) override { return NewPalette(palette); }
    HRESULT CreateFormatConverter(IWICFormatConverter** c) override {
        return NewFormatConverter(c);
    }
    HRESULT CreateBitmapScaler(IWICBitmapScaler** s) override { return NewScaler(s); }
    HRESULT CreateBitmap(uint32_t w, uint32_t h, REFGUID format, WICBitmapCreateCacheOption,
                         IWICBitmap** bitmap) override {
        return NewBitmap(w, h, format, bitmap);
    }
    HRESULT CreateColorContext(IWICColorContext** c) override { return NewColorContext(c); }
    HRESULT CreateColorTransformer(IWICColorTransform** t) override { return NewColorTransform(t); }
    HRESULT CreateStream(IWICStream** s) override { return NewStream(s); }

protected:
    IUnknown* Find(REFGUID iid) override {
        if (iid == ids::IID_IWICImagingFactory) {
            AddRef();
            return this;
        }
        return Object::Find(iid);
    }
};

thread_local int tApartment = 0;  // 0 none, 1 single-threaded, 2 multithreaded

}  // namespace

// [SECTION] Apartments -------------------------------------------------------------------------

HRESULT CoInitializeEx(void*, uint32_t coinit) {
    int want = (coinit & COINIT_APARTMENTTHREADED) ? 1 : 2;
    if (tApartment == 0) {
        tApartment = want;
        return S_OK;
    }
    return tApartment == want ? S_FALSE : RPC_E_CHANGED_MODE;
}

int CoApartmentOfThisThread() {
    return tApartment;
}

HRESULT CoCreateInstance(REFGUID clsid, IUnknown* outer, uint32_t, REFGUID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return Hr(0x80040110);  // CLASS_E_NOAGGREGATION
    if (!(clsid == ids::CLSID_WICImagingFactory2) && !(clsid == ids::CLSID_WICImagingFactory))
        return REGDB_E_CLASSNOTREG;
    Factory* f = New<Factory>();
    if (!f) return E_OUTOFMEMORY;
    HRESULT hr = f->QueryInterface(iid, out);
    f->Release();
    return hr;
}

}  // namespace lumora::imaging

// GIF for the imaging layer, on giflib.
//
// Reads the first image of the file (its own size, interlaced or not) as 8bppIndexed with the
// local or global colour table; the transparent index of a graphics control extension before it
// becomes an entry of alpha 0. Indexes past the table read as opaque black (in the converter).
// Limits: sides up to 65535 (the format's own), 1 << 30 pixels, no more than LZW can make of
// the file's bytes, and the image must start within 4096 extension blocks.
// Writes: one 8bppIndexed image with a global table of up to 256 colours (padded to a power of
// two); an entry of alpha 0 is written as the transparent index.
// giflib reports errors by return codes, so no jump crosses this code.
#include <gif_lib.h>

#include <algorithm>

#include "imaging/Internal.h"

namespace lumora::imaging {

namespace {

struct GifMem {
    const uint8_t* data;
    size_t size, pos;
    std::vector<uint8_t>* out;
};

int GifRead(GifFileType* g, GifByteType* buf, int n) {
    auto* m = static_cast<GifMem*>(g->UserData);
    if (n <= 0) return 0;
    size_t k = std::min<size_t>(static_cast<size_t>(n), m->size - m->pos);
    if (k == 0) return 0;  // an empty file has no data pointer to copy from
    std::memcpy(buf, m->data + m->pos, k);
    m->pos += k;
    return static_cast<int>(k);
}

int GifWrite(GifFileType* g, const GifByteType* buf, int n) {
    auto* m = static_cast<GifMem*>(g->UserData);
    try {
        m->out->insert(m->out->end(), buf, buf + n);
    } catch (...) {
        return 0;  // giflib sees a short write and fails the file; nothing is thrown through it
    }
    return n;
}

struct GifCloser {
    GifFileType* g;
    ~GifCloser() {
        int err = 0;
        if (g) DGifCloseFile(g, &err);
    }
};

// Reads up to the first image descriptor; fills facts and, when pixels is given, the indexes.
HRESULT ReadGif(const FileBytes& file, FrameFacts& f, uint8_t* pixels) {
    GifMem m{file->data(), file->size(), 0, nullptr};
    int err = 0;
    GifCloser c{DGifOpen(&m, GifRead, &err)};
    if (!c.g) return WINCODEC_ERR_BADHEADER;
    GifFileType* g = c.g;
    int transparent = -1;
    for (int records = 0;; ++records) {
        if (records > 4096) return WINCODEC_ERR_BADIMAGE;
        GifRecordType type;
        if (DGifGetRecordType(g, &type) == GIF_ERROR) return WINCODEC_ERR_BADIMAGE;
        if (type == TERMINATE_RECORD_TYPE) return WINCODEC_ERR_FRAMEMISSING;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return WINCODEC_ERR_BADIMAGE;
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4)
                transparent = (ext[1] & 1) ? ext[4] : -1;
            while (ext) {
                if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return WINCODEC_ERR_BADIMAGE;
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(g) == GIF_ERROR) return WINCODEC_ERR_BADIMAGE;
        break;
    }
    const GifImageDesc& d = g->Image;
    if (d.Width <= 0 || d.Height <= 0 || !SizeAllowed(uint32_t(d.Width), uint32_t(d.Height)))
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    // LZW makes at most 4,096 indexes of one 12-bit code, even from an encoder that never
    // clears a full table: some 2,730 pixels per byte of file. A picture claiming more than
    // the file can hold is damaged, and refused before its frame is allocated.
    if (uint64_t(d.Width) * uint64_t(d.Height) > 2800 * uint64_t(file->size()) + 65536)
        return WINCODEC_ERR_BADIMAGE;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
    f.width = static_cast<uint32_t>(d.Width);
    f.height = static_cast<uint32_t>(d.Height);
    f.layout = Layout::Indexed8;
    f.container = ids::GUID_ContainerFormatGif;
    f.palette.clear();
    if (map && map->Colors)
        for (int i = 0; i < std::min(map->ColorCount, 256); ++i) {
            const GifColorType& col = map->Colors[i];
            uint32_t a = i == transparent ? 0u : 0xFFu;
            f.palette.push_back((a << 24) | (uint32_t(col.Red) << 16) | (uint32_t(col.Green) << 8) |
                                col.Blue);
        }
    if (f.palette.empty())
        f.palette = {0xFF000000u, 0xFFFFFFFFu};  // no table at all: black and white
    if (!pixels) return S_OK;
    size_t w = f.width;
    if (d.Interlace) {
        static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (uint32_t y = kStart[pass]; y < f.height; y += kStep[pass])
                if (DGifGetLine(g, pixels + w * y, d.Width) == GIF_ERROR)
                    return WINCODEC_ERR_BADIMAGE;
    } else {
        for (uint32_t y = 0; y < f.height; ++y)
            if (DGifGetLine(g, pixels + w * y, d.Width) == GIF_ERROR) return WINCODEC_ERR_BADIMAGE;
    }
    return S_OK;
}

class GifFrame final : public BufferedFrame {
public:
    GifFrame(FrameFacts facts, FileBytes file)
        : BufferedFrame(std::move(facts)), file_(std::move(file)) {}

protected:
    HRESULT DecodePixels(uint8_t* px, size_t) override {
        FrameFacts f;
        HRESULT hr = ReadGif(file_, f, px);
        // The same file read twice must describe the same picture.
        if (Succeeded(hr) && (f.width != facts_.width || f.height != facts_.height))
            return WINCODEC_ERR_INTERNALERROR;
        return hr;
    }

private:
    FileBytes file_;
};

}  // namespace

HRESULT DecodeGif(FileBytes file, Ref<IWICBitmapFrameDecode>& frame) {
    FrameFacts f;
    HRESULT hr = ReadGif(file, f, nullptr);
    if (Failed(hr)) return hr;
    GifFrame* fr = New<GifFrame>(std::move(f), std::move(file));
    if (!fr) return E_OUTOFMEMORY;
    frame.Reset(fr);
    return S_OK;
}

HRESULT EncodeGif(const EncodeJob& job, std::vector<uint8_t>& out) {
    if (job.layout != Layout::Indexed8 || job.palette.empty() || job.palette.size() > 256)
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (job.width > 0xFFFF || job.height > 0xFFFF) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    int size = 2;
    while (size < static_cast<int>(job.palette.size()))
        size *= 2;
    std::vector<GifColorType> colors(size, GifColorType{0, 0, 0});
    int transparent = -1;
    for (size_t i = 0; i < job.palette.size(); ++i) {
        WICColor c = job.palette[i];
        colors[i] = {static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8),
                     static_cast<GifByteType>(c)};
        if ((c >> 24) == 0 && transparent < 0) transparent = static_cast<int>(i);
    }
    out.clear();
    GifMem m{nullptr, 0, 0, &out};
    int err = 0;
    GifFileType* g = EGifOpen(&m, GifWrite, &err);
    if (!g) return E_FAIL;
    ColorMapObject* map = GifMakeMapObject(size, colors.data());
    bool ok = map != nullptr;
    if (ok) {
        EGifSetGifVersion(g, true);
        ok = EGifPutScreenDesc(g, static_cast<int>(job.width), static_cast<int>(job.height), 8, 0,
                               map) != GIF_ERROR;
    }
    if (ok && transparent >= 0) {
        GifByteType gce[4] = {1, 0, 0, static_cast<GifByteType>(transparent)};
        ok = EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, gce) != GIF_ERROR;
    }
    if (ok)
        ok = EGifPutImageDesc(g, 0, 0, static_cast<int>(job.width), static_cast<int>(job.height),
                              false, nullptr) != GIF_ERROR;
    for (uint32_t y = 0; ok && y < job.height; ++y)
        ok = EGifPutLine(g, const_cast<GifPixelType*>(job.pixels + job.stride * y),
                         static_cast<int>(job.width)) != GIF_ERROR;
    if (EGifCloseFile(g, &err) == GIF_ERROR) ok = false;
    GifFreeMapObject(map);
    return ok ? S_OK : E_FAIL;
}

}  // namespace lumora::imaging

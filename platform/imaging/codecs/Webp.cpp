// WebP for the imaging layer, on libwebp (decoder, demuxer, animation decoder).
//
// Reads: lossy and lossless stills as 24bppBGR, or 32bppBGRA when the picture has alpha; the
// first frame of an animation composed on its canvas (32bppBGRA); the ICCP chunk as the frame's
// colour context and the EXIF chunk's orientation. No encoder: WebP files are written by the
// codec library.
// Limits: sides up to 16383 (the format's own) and the layer's pixel limit; animation canvases
// of at most 2^30 / 12 pixels, as in the codec library.
#include <webp/decode.h>
#include <webp/demux.h>

#include "imaging/Internal.h"

namespace lumora::imaging {

namespace {

class WebpFrame final : public BufferedFrame {
public:
    WebpFrame(FrameFacts facts, FileBytes file, bool animated)
        : BufferedFrame(std::move(facts)), file_(std::move(file)), animated_(animated) {}

protected:
    HRESULT DecodePixels(uint8_t* px, size_t stride) override {
        size_t bytes = stride * facts_.height;
        if (animated_) {
            WebPData data{file_->data(), file_->size()};
            WebPAnimDecoderOptions opts;
            if (!WebPAnimDecoderOptionsInit(&opts)) return WINCODEC_ERR_INTERNALERROR;
            opts.color_mode = MODE_BGRA;
            opts.use_threads = 0;
            WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &opts);
            if (!dec) return WINCODEC_ERR_BADIMAGE;
            uint8_t* buf = nullptr;
            int ts = 0;
            WebPAnimInfo info;
            bool ok = WebPAnimDecoderGetInfo(dec, &info) && info.canvas_width == facts_.width &&
                      info.canvas_height == facts_.height &&
                      WebPAnimDecoderGetNext(dec, &buf, &ts) && buf;
            if (ok) std::memcpy(px, buf, bytes);
            WebPAnimDecoderDelete(dec);
            return ok ? S_OK : WINCODEC_ERR_BADIMAGE;
        }
        uint8_t* r = facts_.layout == Layout::BGRA32
                         ? WebPDecodeBGRAInto(file_->data(), file_->size(), px, bytes,
                                              static_cast<int>(stride))
                         : WebPDecodeBGRInto(file_->data(), file_->size(), px, bytes,
                                             static_cast<int>(stride));
        return r ? S_OK : WINCODEC_ERR_BADIMAGE;
    }

private:
    FileBytes file_;
    bool animated_;
};

}  // namespace

HRESULT DecodeWebp(FileBytes file, Ref<IWICBitmapFrameDecode>& frame) {
    WebPBitstreamFeatures feat;
    if (WebPGetFeatures(file->data(), file->size(), &feat) != VP8_STATUS_OK)
        return WINCODEC_ERR_BADHEADER;
    FrameFacts f;
    f.container = ids::GUID_ContainerFormatWebp;
    f.layout = (feat.has_alpha || feat.has_animation) ? Layout::BGRA32 : Layout::BGR24;
    WebPData data{file->data(), file->size()};
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) return WINCODEC_ERR_BADHEADER;
    f.width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
    f.height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    WebPChunkIterator it;
    if (WebPDemuxGetChunk(demux, "ICCP", 1, &it)) {
        if (it.chunk.size > 0 && it.chunk.size <= kMaxProfileBytes)
            f.icc.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    }
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &it)) {
        const uint8_t* e = it.chunk.bytes;
        size_t n = it.chunk.size;
        // Some writers keep the JPEG-style "Exif\0\0" prefix in the chunk.
        if (n >= 6 && std::memcmp(e, "Exif\0\0", 6) == 0) {
            e += 6;
            n -= 6;
        }
        int o = 0;
        uint16_t type = 3;
        if (ExifOrientation(e, n, o, type)) {
            f.orientation = o;
            f.orientationType = type;
        }
        WebPDemuxReleaseChunkIterator(&it);
    }
    WebPDemuxDelete(demux);
    if (!SizeAllowed(f.width, f.height)) return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    // The animation decoder keeps about three canvases besides the frame's own copy: the codec
    // library's limit (width x height x 12 at most 1 GiB) holds here too, so a 94-byte file
    // with a 16383 x 16383 canvas is refused before gigabytes are touched.
    if (feat.has_animation && uint64_t(f.width) * f.height * 12 > (uint64_t(1) << 30))
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    WebpFrame* fr = New<WebpFrame>(std::move(f), std::move(file), feat.has_animation != 0);
    if (!fr) return E_OUTOFMEMORY;
    frame.Reset(fr);
    return S_OK;
}

}  // namespace lumora::imaging

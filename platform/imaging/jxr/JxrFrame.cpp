// JPEG XR (.jxr, .wdp) for the imaging layer: the frame of a file that the contained decoder
// program has decoded (HelperRun.h), and its EXIF block for the info panel.
//
// The program runs when the decoder is made, once per file: the pipeline always copies the
// pixels of a decoder it makes. Its output is served from its memory file as it lies (32-bit
// BGRA, straight alpha, in the stored orientation, which the frame's metadata states as an EXIF
// orientation so that the pipeline turns the picture as it turns any other); the pixels are
// copied only into the caller's buffer. The colour profile becomes the frame's colour context.
#include <cstring>

#include "imaging/Internal.h"
#include "imaging/jxr/HelperRun.h"

namespace lumora::imaging {

namespace {

class JxrFrame final : public BufferedFrame {
public:
    JxrFrame(FrameFacts facts, std::shared_ptr<const jxr::Output> out)
        : BufferedFrame(std::move(facts)), out_(std::move(out)) {}

    HRESULT CopyPixels(const WICRect* rect, uint32_t stride, uint32_t size, uint8_t* buf) override {
        WICRect r;
        const HRESULT hr = CheckCopy(rect, facts_.width, facts_.height, 4, stride, size, buf, r);
        if (Failed(hr)) return hr;
        if (r.Width == 0 || r.Height == 0) return S_OK;
        CopyRect(out_->pixels(), size_t(facts_.width) * 4, 4, r, stride, buf);
        return S_OK;
    }

protected:
    HRESULT DecodePixels(uint8_t*, size_t) override { return E_UNEXPECTED; }

private:
    std::shared_ptr<const jxr::Output> out_;
};

}  // namespace

bool LooksLikeJxr(const uint8_t* head, size_t n) {
    return n >= 4 && head[0] == 'I' && head[1] == 'I' && head[2] == 0xBC && head[3] <= 1;
}

HRESULT DecodeJxrFile(int fd, Ref<IWICBitmapFrameDecode>& frame) {
    std::shared_ptr<const jxr::Output> out;
    if (const HRESULT hr = jxr::Run(fd, false, out); Failed(hr)) return hr;
    const jxr::Facts& f = out->facts();
    FrameFacts facts;
    facts.width = f.width;
    facts.height = f.height;
    facts.layout = f.alpha ? Layout::BGRA32 : Layout::BGRX32;
    facts.orientation = f.orientation == 1 ? 0 : f.orientation;
    // The pixels come as 8 bits; the info panel shows what the file stores (16, 32 for float).
    facts.storedBits = f.bits > 0 && f.bits <= 32 ? uint32_t(f.bits) : 0;
    if (f.iccSize > 0) facts.icc.assign(out->icc(), out->icc() + f.iccSize);
    facts.container = ids::GUID_ContainerFormatWmp;
    JxrFrame* fr = New<JxrFrame>(std::move(facts), std::move(out));
    if (!fr) return E_OUTOFMEMORY;
    frame.Reset(fr);
    return S_OK;
}

std::vector<uint8_t> JxrExifBlock(int fd) {
    std::shared_ptr<const jxr::Output> out;
    if (Failed(jxr::Run(fd, true, out))) return {};
    const jxr::Facts& f = out->facts();
    return std::vector<uint8_t>(out->exif(), out->exif() + f.exifSize);
}

}  // namespace lumora::imaging

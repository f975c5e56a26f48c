// What the imaging layer's fuzz targets (bmp, tiff, gif) hold its decoders to, beyond not
// crashing: a decoder either fails or hands out a frame within the layer's size limits; the
// frame's pixels are copied whole and in bands, and a copy either succeeds or reports a failure
// code. A broken promise aborts, so libFuzzer and the replay tests both name the input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "imaging/Internal.h"

namespace lumora::fuzz {

[[noreturn]] inline void ImagingFail(const char* what, int line) {
    std::fprintf(stderr, "fuzz invariant broken (line %d): %s\n", line, what);
    std::abort();
}

#define LM_IMAGING_EXPECT(cond, what) \
    ((cond) ? (void)0 : ::lumora::fuzz::ImagingFail(what, __LINE__))

// Frames larger than this are described but not copied: the fuzzer would spend its time
// filling memory rather than exploring the readers...
constexpr uint64_t kFuzzCopyPixels = 1u << 20;
// ...unless the file holds too little for them. A frame of more pixels than kFuzzHollowRatio
// for each byte of its file is either flat (a smooth picture coded in a few kilobytes, which
// costs its decode and no more) or hollow: a canvas that a decoder sizes by what the file
// declares and fills from the little it holds (a 16384 x 16384 grid over one 64 x 64 tile in
// 1.3 KB). Such a frame is copied whatever its size, so that a reader that lets a hollow canvas
// through pays for it in the fuzzer's memory and time limits, and the fuzzer reports it.
constexpr uint64_t kFuzzHollowRatio = 1024;

// Whether a decoded frame of w x h pixels is copied; fileBytes 0: the file's size is not
// judged (targets whose readers stream what they decode).
inline bool WorthCopying(uint64_t w, uint64_t h, size_t fileBytes) {
    const uint64_t pixels = w * h;
    return pixels <= kFuzzCopyPixels ||
           (fileBytes != 0 && pixels / kFuzzHollowRatio > uint64_t(fileBytes));
}

inline imaging::FileBytes BytesOf(const uint8_t* data, size_t size) {
    return std::make_shared<const std::vector<uint8_t>>(data, data + size);
}

// Asks a decoded frame everything a caller asks: size, format, palette, metadata, colour, and its
// pixels whole, then as bands of 7 rows from the middle (the banded copy of the pipeline), when
// WorthCopying says so for a file of fileBytes.
inline void Frame(imaging::HRESULT hr, imaging::IWICBitmapFrameDecode* frame,
                  size_t fileBytes = 0) {
    using namespace imaging;
    if (Failed(hr)) {
        LM_IMAGING_EXPECT(frame == nullptr, "a failed decode hands out no frame");
        return;
    }
    LM_IMAGING_EXPECT(frame != nullptr, "a decode that succeeds hands out a frame");
    uint32_t w = 0, h = 0;
    LM_IMAGING_EXPECT(Succeeded(frame->GetSize(&w, &h)), "GetSize");
    LM_IMAGING_EXPECT(SizeAllowed(w, h), "sizes within the layer's limits");
    GUID format;
    LM_IMAGING_EXPECT(Succeeded(frame->GetPixelFormat(&format)), "GetPixelFormat");
    const FormatDesc* desc = FindFormat(format);
    LM_IMAGING_EXPECT(desc != nullptr, "a pixel format of the layer's table");
    Ref<IWICPalette> palette;
    if (Succeeded(NewPalette(palette.put()))) frame->CopyPalette(palette.get());
    Ref<IWICMetadataQueryReader> reader;
    frame->GetMetadataQueryReader(reader.put());
    uint32_t contexts = 0;
    frame->GetColorContexts(0, nullptr, &contexts);
    if (!WorthCopying(w, h, fileBytes)) return;
    // The reduced decode of frames that stream their rows: half of each side, band by band.
    Ref<IWICBitmapSourceTransform> transform;
    if (Succeeded(frame->QueryInterface(ids::IID_IWICBitmapSourceTransform,
                                        reinterpret_cast<void**>(transform.put()))) &&
        transform) {
        uint32_t rw = (w + 1) / 2, rh = (h + 1) / 2;
        LM_IMAGING_EXPECT(Succeeded(transform->GetClosestSize(&rw, &rh)), "GetClosestSize");
        LM_IMAGING_EXPECT(rw >= (w + 1) / 2 && rh >= (h + 1) / 2 && rw <= w && rh <= h,
                          "a reduced size that covers the request");
        std::vector<uint8_t> reduced(size_t(rw) * rh * 4);
        GUID got = ids::GUID_WICPixelFormat32bppBGRA;
        transform->CopyPixels(nullptr, rw, rh, &got, WICBitmapTransformRotate0, rw * 4,
                              static_cast<uint32_t>(reduced.size()), reduced.data());
    }
    const uint32_t stride = w * BytesPerPixel(*desc);
    std::vector<uint8_t> px(size_t(stride) * h);
    const HRESULT whole =
        frame->CopyPixels(nullptr, stride, static_cast<uint32_t>(px.size()), px.data());
    if (Failed(whole)) return;
    const uint32_t y = h / 2, rows = std::min<uint32_t>(7, h - y);
    const WICRect r{0, static_cast<int32_t>(y), static_cast<int32_t>(w),
                    static_cast<int32_t>(rows)};
    LM_IMAGING_EXPECT(
        Succeeded(frame->CopyPixels(&r, stride, static_cast<uint32_t>(px.size()), px.data())),
        "a band of a picture that copied whole");
}

}  // namespace lumora::fuzz

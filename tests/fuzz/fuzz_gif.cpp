// libFuzzer target of the imaging layer's GIF glue over giflib: the first image as indexes with
// its colour table and transparent entry.
#include "fuzz_imaging.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    imaging::Ref<imaging::IWICBitmapFrameDecode> frame;
    const imaging::HRESULT hr = imaging::DecodeGif(fuzz::BytesOf(data, size), frame);
    fuzz::Frame(hr, frame.get());
    return 0;
}

// libFuzzer target of the imaging layer's TIFF glue over libtiff: the first directory is
// described and its pixels copied (row reader or libtiff's RGBA reader, by the layout chosen).
#include "fuzz_imaging.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    imaging::Ref<imaging::IWICBitmapFrameDecode> frame;
    const imaging::HRESULT hr = imaging::DecodeTiff(fuzz::BytesOf(data, size), frame);
    fuzz::Frame(hr, frame.get());
    return 0;
}

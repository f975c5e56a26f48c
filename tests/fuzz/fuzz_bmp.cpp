// libFuzzer target of the imaging layer's BMP and ICO reader (our own code): a file starting
// with "BM" is read as a bitmap, anything else as an icon, whose every frame is exercised.
#include "fuzz_imaging.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const imaging::FileBytes file = fuzz::BytesOf(data, size);
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
        imaging::Ref<imaging::IWICBitmapFrameDecode> frame;
        const imaging::HRESULT hr = imaging::DecodeBmp(file, frame);
        fuzz::Frame(hr, frame.get());
        return 0;
    }
    std::vector<imaging::Ref<imaging::IWICBitmapFrameDecode>> frames;
    const imaging::HRESULT hr = imaging::DecodeIco(file, frames);
    if (imaging::Failed(hr)) return 0;
    for (const auto& f : frames)
        fuzz::Frame(hr, f.get());
    return 0;
}

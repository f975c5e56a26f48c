// libFuzzer target of the imaging layer's HEIF and AVIF codec (libheif): the file is opened in its
// module, its frame described and copied whole and reduced, and its EXIF block read. A frame is
// copied at any size when the file holds too little for it (fuzz_imaging.h): libheif builds a
// grid's or overlay's canvas at the size the file declares, so a hollow one shows as the cost
// of that copy.
#include "fuzz_imaging.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    imaging::Ref<imaging::IWICBitmapFrameDecode> frame;
    imaging::GUID container;
    const imaging::HRESULT hr = imaging::DecodeWithModule(
        imaging::ModuleKind::Heif, fuzz::BytesOf(data, size), frame, container);
    fuzz::Frame(hr, frame.get(), size);
    std::vector<uint8_t> exif;
    imaging::ExifWithModule(imaging::ModuleKind::Heif, fuzz::BytesOf(data, size), exif);
    return 0;
}

// libFuzzer target of JPEG XR as the imaging layer reads it: each input goes to the contained
// decoder program (lumora-jxr-decode, beside this program) through a memory file, as a picture
// file would, and the frame it hands back is described and copied whole and in bands; then the
// program's metadata run. jxrlib runs only in the child: the target holds the layer's side (the
// start, the deadline, the protocol's checks, the mapped output) to surviving whatever the
// child does, and libFuzzer sees the coverage of that side only.
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz_imaging.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("fuzz-jxr", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    imaging::Ref<imaging::IWICBitmapFrameDecode> frame;
    const imaging::HRESULT hr = imaging::DecodeJxrFile(fd, frame);
    LM_IMAGING_EXPECT(imaging::Succeeded(hr) || hr == imaging::WINCODEC_ERR_BADIMAGE ||
                          hr == imaging::WINCODEC_ERR_IMAGESIZEOUTOFRANGE ||
                          hr == imaging::WINCODEC_ERR_COMPONENTNOTFOUND,
                      "a failure is a damaged file, a picture too large, or no decoder");
    fuzz::Frame(hr, frame.get());
    imaging::JxrExifBlock(fd);
    ::close(fd);
    return 0;
}

// libFuzzer target of the OpenEXR reader, lm_tex_open_exr_file. The reader takes a path, so each
// input goes through one temporary file of this process, rewritten in place for every input and
// removed at exit. The first byte chooses the options, the rest is the file:
//   bit 0 also decode the last item (the sixth face of a cube).
// Every file that opens must be what the reader promises (one level of half-float RGBA, one
// picture or six cube faces); it is decoded as RGBA8 and as float RGBA, and the first level
// and item past the ends must be refused as out of range.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_common.h"

using namespace lumora::fuzz;

namespace {

constexpr int32_t kR16G16B16A16Float = 10;

class InputFile {
public:
    InputFile() {
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir && *dir ? dir : "/tmp") + "/lumora_fuzz_exr_XXXXXX";
        fd_ = ::mkstemp(path_.data());
        if (fd_ < 0) Broken("cannot create");
    }
    ~InputFile() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Makes the file hold exactly these bytes; returns its path.
    const char* Hold(const uint8_t* data, size_t n) {
        if (::ftruncate(fd_, 0) != 0) Broken("cannot truncate");
        for (size_t done = 0; done < n;) {
            const ssize_t k = ::pwrite(fd_, data + done, n - done, static_cast<off_t>(done));
            if (k <= 0) Broken("cannot write");
            done += static_cast<size_t>(k);
        }
        return path_.c_str();
    }

private:
    // The machine, not the library, failed: stop rather than report every input as refused.
    [[noreturn]] void Broken(const char* what) {
        std::perror((std::string("fuzz_exr: ") + what + " " + path_).c_str());
        std::abort();
    }

    std::string path_;
    int fd_ = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static InputFile input;
    const uint8_t opt = data[0];
    const char* path = input.Hold(data + 1, size - 1);

    lm_tex* tex = nullptr;
    const int32_t os = Known(lm_tex_open_exr_file(path, &tex), "lm_tex_open_exr_file");
    LM_FUZZ_EXPECT((os == LM_OK) == (tex != nullptr), "texture handle", os);
    if (os != LM_OK) return 0;
    lm_tex_info_t info{};
    const int32_t is = Known(lm_tex_info(tex, &info), "lm_tex_info");
    LM_FUZZ_EXPECT(is == LM_OK, "lm_tex_info of an open texture", is);
    LM_FUZZ_EXPECT(info.width > 0 && info.height > 0 && info.mip_levels == 1 &&
                       info.dxgi_format == kR16G16B16A16Float && info.is_float_hdr == 1,
                   "one level of half-float RGBA", is);
    LM_FUZZ_EXPECT(
        info.is_cubemap ? info.array_size == 6 && info.width == info.height : info.array_size == 1,
        "one picture or six square faces", is);
    TexLevel(tex, 0, 0);
    if (opt & 1) TexLevel(tex, 0, info.array_size - 1);
    uint8_t* px = nullptr;
    int32_t w = 0, h = 0;
    const int32_t ms = lm_tex_get_rgba8(tex, 1, 0, &px, &w, &h);
    LM_FUZZ_EXPECT(ms == LM_ERR_RANGE, "level past the end", ms);
    Image(ms, px, w, h, "lm_tex_get_rgba8");
    px = nullptr;
    const int32_t is2 = lm_tex_get_rgba8(tex, 0, info.array_size, &px, &w, &h);
    LM_FUZZ_EXPECT(is2 == LM_ERR_RANGE, "item past the end", is2);
    Image(is2, px, w, h, "lm_tex_get_rgba8");
    lm_tex_close(tex);
    return 0;
}

// Writes one picture of each loadable codec's kind into a folder, for the command-line and window
// check of those formats (module_formats.sh): a.heic, a.avif (and a.hif, a.avifs), a.jxl, a.dng
// and a.nef of the built modules and a.jxr of the JPEG XR decoder program, 320 x 240 quadrants
// (red, green, blue, white); the raw files are 2560 x 1920 grey samples with a quadrants preview,
// large enough for a window-sized view to come from it.
//   lumora_module_fixture_files <folder>
#include <cstdio>
#include <string>
#include <vector>

#include "seeds_modules.h"

using namespace lumora::fuzz;

namespace {

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumora_module_fixture_files <folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    constexpr uint32_t w = 320, h = 240;
    [[maybe_unused]] const std::vector<uint8_t> px = Quadrants(w, h);
    bool ok = true;
#ifdef LUMORA_HAVE_HEIF
    ok = ok && Write(dir + "/a.heic", EncodeHeif(px, w, h, {}));
    ok = ok && Write(dir + "/a.avif", EncodeHeif(px, w, h, {true}));
    // The other names the desktop gives these types: what cameras write, an AVIF sequence's.
    ok = ok && Write(dir + "/a.hif", EncodeHeif(px, w, h, {}));
    ok = ok && Write(dir + "/a.avifs", EncodeHeif(px, w, h, {true}));
#endif
#ifdef LUMORA_HAVE_JXL
    ok = ok && Write(dir + "/a.jxl", EncodeJxl(px, w, h, {}));
#endif
#ifdef LUMORA_HAVE_JXR
    ok = ok && Write(dir + "/a.jxr", EncodeJxr(px, w, h, {}));
#endif
#ifdef LUMORA_HAVE_RAW
    ok = ok && Write(dir + "/a.dng", MakeRaw({2560, 1920, true}));
    ok = ok && Write(dir + "/a.nef", MakeRaw({2560, 1920, false}));
#endif
    return ok ? 0 : 1;
}

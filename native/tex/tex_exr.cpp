// OpenEXR reader (through the OpenEXR library), opened by file path.
//
// Supports: part 0 of single- and multi-part files, scan-line and tiled (level 0) storage, the
// RGB(A), Y, YA and luminance-chroma layouts (the library turns them into RGBA), every
// compression OpenEXR 3.1 knows. The picture becomes one R16G16B16A16_FLOAT subresource, alpha
// 1 where the file has none (then marked opaque). OpenEXR colour is premultiplied by alpha (the
// format's rule), so a file with alpha is marked premultiplied: the pixel requests divide it
// out at float precision, and a pixel of alpha 0 keeps colour 0. A cube environment map (envmap
// attribute "cube", width x 6*width) becomes a cube texture of six faces.
// Not supported (-5): zstd and HTJ2K compressed files, which this OpenEXR version cannot
// decode; deep data; a part with none of the channels a picture is made of.
// Limits: the shared texture limits bound the decoded size. No ratio of decoded size to file
// size is asked of the whole file: ZIP and PIZ pack flat layers, mattes and empty render passes
// into almost nothing, and those are everyday files. Instead every chunk of the first part is
// checked before the library sees the file (tex_exr_layout.h): present, whole, inside the file,
// and no larger when decoded than its compression can expand its bytes to. The library fills a
// missing chunk with black and sizes its tile buffers from the header, so a hollow file would
// otherwise cost gigabytes and open as a black picture. A missing, unreadable, non-EXR,
// hollow or cut-off file is -4. Sides come from the 32-bit data window, computed in 64 bits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include <ImfEnvmap.h>
#include <ImfEnvmapAttribute.h>
#include <ImfHeader.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>

#include "tex/tex_exr_layout.h"
#include "tex/tex_format.h"
#include "tex/tex_reader.h"

namespace lm {

namespace {

// The texture a data window becomes: R16G16B16A16_FLOAT, a cube of six faces when the
// environment map says so and the window is six squares high.
TexMetadata MetadataOf(int64_t w, int64_t h, bool cube) {
    TexMetadata m;
    m.width = w;
    m.height = h;
    m.format = dxgi::R16G16B16A16_FLOAT;
    if (cube && h == w * 6) {
        m.height = w;
        m.arraySize = 6;
        m.miscFlags = kTexMiscCube;
    }
    return m;
}

// Reads the headers and checks every chunk of the first part; LM_OK when the library may
// read the file.
int32_t CheckLayout(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return LM_ERR_CORRUPT;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return LM_ERR_CORRUPT;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    ExrHeader header;
    int32_t status = exr_read_headers(fd, fileSize, &header);
    if (status != LM_OK) return status;
    if (header.deep) return LM_ERR_UNSUPPORTED;
    const int64_t w = int64_t{header.xMax} - header.xMin + 1;
    const int64_t h = int64_t{header.yMax} - header.yMin + 1;
    if (w <= 0 || h <= 0) return LM_ERR_CORRUPT;
    status = tex_check_metadata(MetadataOf(w, h, header.cube), 0, 0);
    if (status != LM_OK) return status;
    return exr_check_chunks(fd, fileSize, header);
}

int32_t OpenExr(const char* path, lm_tex** handle) {
    if (!path || !handle) return LM_ERR_ARGUMENT;
    const int32_t layout = CheckLayout(path);
    if (layout != LM_OK) return layout;

    try {
        Imf::RgbaInputFile file(path);
        const Imath::Box2i dw = file.dataWindow();
        const int64_t w = int64_t{dw.max.x} - dw.min.x + 1;
        const int64_t h = int64_t{dw.max.y} - dw.min.y + 1;
        if (w <= 0 || h <= 0) return LM_ERR_CORRUPT;
        const bool cube =
            Imf::hasEnvmap(file.header()) && Imf::envmap(file.header()) == Imf::ENVMAP_CUBE;
        // A cube map is six square faces stacked top to bottom.
        if (cube && h != w * 6) return LM_ERR_CORRUPT;
        // Nothing of the picture to read (only depth, say, or other layers): not a black
        // picture.
        if (file.channels() == 0) return LM_ERR_UNSUPPORTED;
        TexMetadata m = MetadataOf(w, h, cube);
        m.SetAlphaMode((file.channels() & Imf::WRITE_A) ? kAlphaPremultiplied : kAlphaOpaque);
        int32_t status = tex_check_metadata(m, 0, 0);
        if (status != LM_OK) return status;

        auto* tex = new lm_tex;
        tex->kind = kTexExr;
        tex->tex.meta = m;
        status = tex->tex.Allocate();
        if (status == LM_OK) {
            // The faces of a cube lie one after another in the block, exactly as the file
            // stacks them, so the whole window is read in one go.
            auto* base = reinterpret_cast<Imf::Rgba*>(tex->tex.storage.p);
            try {
                file.setFrameBuffer(base - dw.min.x - static_cast<ptrdiff_t>(dw.min.y) * w, 1,
                                    static_cast<size_t>(w));
                file.readPixels(dw.min.y, dw.max.y);
            } catch (...) {
                delete tex;
                throw;
            }
        }
        if (status == LM_OK) status = tex_check_metadata(tex->tex.meta, 0, 0);
        if (status != LM_OK) {
            delete tex;
            return status;
        }
        *handle = tex;
        return LM_OK;
    } catch (const std::bad_alloc&) {
        return LM_ERR_NO_MEMORY;
    } catch (const std::exception&) {
        // The library's own complaints: not an EXR file, damaged or cut off.
        return LM_ERR_CORRUPT;
    }
}

}  // namespace

}  // namespace lm

extern "C" LM_API int32_t lm_tex_open_exr_file(const char* path, lm_tex** handle) {
    if (handle) *handle = nullptr;
    return lm::call_guarded([&] { return lm::OpenExr(path, handle); });
}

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
// decode. Compression and data window are read from the header before the library sees the
// file, so oversized or hollow files are refused before it allocates anything.
// Limits: the shared texture limits bound the decoded size. No ratio of decoded size to file
// size is asked: ZIP and PIZ pack flat layers, mattes and empty render passes into almost
// nothing, and those are everyday files. What every valid file must hold is its chunk offset
// table and a chunk header per chunk, so a header whose size its file cannot even index is
// refused before anything is allocated. A missing, unreadable, non-EXR or cut-off file is -4.
// Sides come from the 32-bit data window and are computed in 64 bits.
#include <sys/stat.h>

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

#include "tex/tex_format.h"
#include "tex/tex_reader.h"

namespace lm {

namespace {

// Compression codes up to DWAB (9) are what this OpenEXR decodes; later ones (zstd, HTJ2K)
// came with newer versions.
constexpr int kLastKnownCompression = 9;

// What the first header says about compression and size, read before the library sees the
// file: the library would size its line buffers from a hostile data window before any check of
// ours could run.
struct HeaderFacts {
    int compression = -1;  // -1: absent
    bool hasWindow = false;
    int32_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    bool cube = false;
    uint32_t tileW = 0, tileH = 0;  // from the "tiles" attribute, 0 when absent
};

// Scan lines per chunk of each compression up to DWAB.
int LinesPerChunk(int compression) {
    static constexpr int kLines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    return compression >= 0 && compression <= kLastKnownCompression ? kLines[compression] : 1;
}

// The fewest bytes a valid file of this header occupies beyond its header: for each chunk of
// the first part's full-resolution level an 8-byte offset in the table and a chunk header of
// at least 8 bytes (scan-line y and size; tiles and parts add more). A lower bound only: other
// levels and parts only add to it. A part with a tile description is counted by the smaller of
// its tiles and its scan-line chunks, so that neither reading can overstate what it needs.
// Called with sides already within the texture limits.
uint64_t LeastChunkBytes(const HeaderFacts& f, int64_t w, int64_t h) {
    const int lines = LinesPerChunk(f.compression < 0 ? 0 : f.compression);
    uint64_t chunks = uint64_t((h + lines - 1) / lines);
    if (f.tileW > 0 && f.tileH > 0)
        chunks = std::min(
            chunks, uint64_t((w + f.tileW - 1) / f.tileW) * uint64_t((h + f.tileH - 1) / f.tileH));
    return chunks * 16;
}

// False when the header cannot be walked (the library then reports the real problem). The
// header is walked attribute by attribute through the file, skipping the values it does not
// need: a long attribute (a preview, a big string) ahead of the data window must not push the
// window out of reach of the check.
bool ReadHeaderFacts(const char* path, HeaderFacts* facts) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    unsigned char magic[8];
    if (std::fread(magic, 1, 8, f) != 8 || magic[0] != 0x76 || magic[1] != 0x2F ||
        magic[2] != 0x31 || magic[3] != 0x01)
        return false;
    // Names and type names are at most 255 characters (31 in files of the first version).
    auto cstr = [&](char* out) {
        for (size_t i = 0; i < 256; ++i) {
            const int c = std::fgetc(f);
            if (c == EOF) return false;
            out[i] = static_cast<char>(c);
            if (c == 0) return true;
        }
        return false;
    };
    char name[256], type[256];
    for (;;) {
        if (!cstr(name)) return false;
        if (*name == 0) return true;  // end of the header
        unsigned char sizeBytes[4];
        if (!cstr(type) || std::fread(sizeBytes, 1, 4, f) != 4) return false;
        uint32_t size;
        std::memcpy(&size, sizeBytes, 4);
        const bool window =
            std::strcmp(name, "dataWindow") == 0 && std::strcmp(type, "box2i") == 0 && size == 16;
        const bool small =
            std::strcmp(name, "compression") == 0 || std::strcmp(name, "envmap") == 0;
        const bool tiles =
            std::strcmp(name, "tiles") == 0 && std::strcmp(type, "tiledesc") == 0 && size == 9;
        if (tiles) {
            unsigned char v[9];
            if (std::fread(v, 1, 9, f) != 9) return false;
            std::memcpy(&facts->tileW, v, 4);
            std::memcpy(&facts->tileH, v + 4, 4);
        } else if (window || (small && size >= 1 && size <= 16)) {
            unsigned char v[16];
            if (std::fread(v, 1, size, f) != size) return false;
            if (window) {
                std::memcpy(&facts->xMin, v, 4);
                std::memcpy(&facts->yMin, v + 4, 4);
                std::memcpy(&facts->xMax, v + 8, 4);
                std::memcpy(&facts->yMax, v + 12, 4);
                facts->hasWindow = true;
            } else if (name[0] == 'c') {
                facts->compression = v[0];
            } else {
                facts->cube = v[0] == Imf::ENVMAP_CUBE;
            }
        } else if (std::fseek(f, static_cast<long>(size), SEEK_CUR) != 0) {
            return false;
        }
    }
}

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

int32_t OpenExr(const char* path, lm_tex** handle) {
    if (!path || !handle) return LM_ERR_ARGUMENT;
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return LM_ERR_CORRUPT;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    HeaderFacts facts;
    if (ReadHeaderFacts(path, &facts)) {
        if (facts.compression > kLastKnownCompression) return LM_ERR_UNSUPPORTED;
        if (facts.hasWindow) {
            const int64_t w = int64_t{facts.xMax} - facts.xMin + 1;
            const int64_t h = int64_t{facts.yMax} - facts.yMin + 1;
            if (w <= 0 || h <= 0) return LM_ERR_CORRUPT;
            const int32_t early = tex_check_metadata(MetadataOf(w, h, facts.cube), 0, 0);
            if (early != LM_OK) return early;
            if (LeastChunkBytes(facts, w, h) > fileSize) return LM_ERR_CORRUPT;
        }
    }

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

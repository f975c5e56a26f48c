// Seed inputs of the fuzz targets (see seeds.h). Pictures are small gradients so that a seed is
// a few kilobytes at most: libFuzzer mutates short inputs far faster, and every variant still
// reaches its own code path.
#include "seeds.h"
#include "seeds_modules.h"

#include <ImfChannelList.h>
#include <ImfEnvmapAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <ImfTiledRgbaFile.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "lumora_core.h"
#include "selftest/psd/PsdFileBuilder.h"

namespace lumora::fuzz {

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Gradient(int32_t w, int32_t h, bool alpha) {
    Bytes px(static_cast<size_t>(w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
            p[1] = static_cast<uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
            p[2] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
            p[3] = alpha ? static_cast<uint8_t>(255 - x * 127 / (w > 1 ? w - 1 : 1)) : 255;
        }
    return px;
}

std::vector<float> FloatGradient(int32_t w, int32_t h) {
    std::vector<float> px(static_cast<size_t>(w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            float* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<float>(x) * 4.0f / static_cast<float>(w);
            p[1] = 0.5f;
            p[2] = static_cast<float>(y) / static_cast<float>(h);
            p[3] = 1.0f;
        }
    return px;
}

// Runs one encoder call and takes its buffer, or throws naming the encoder that refused.
template <class Call>
Bytes Encode(const char* what, Call call) {
    uint8_t* out = nullptr;
    size_t size = 0;
    const int32_t status = call(&out, &size);
    if (status != LM_OK || !out) {
        lm_free(out);
        throw std::runtime_error(std::string("seed encoder failed: ") + what + ": " +
                                 lm_error_text(status));
    }
    Bytes b(out, out + size);
    lm_free(out);
    return b;
}

Bytes Led(uint8_t option, const Bytes& file) {
    Bytes b;
    b.reserve(file.size() + 1);
    b.push_back(option);
    b.insert(b.end(), file.begin(), file.end());
    return b;
}

Bytes Profile(int32_t which) {
    return Encode("lm_icc_create",
                  [&](uint8_t** o, size_t* z) { return lm_icc_create(which, o, z); });
}

Bytes Exif(int32_t orientation) {
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
               0,   1,   0,  0, 0, 0, 0, 0, 0, 0, 0,    0,    0};
    b[18] = static_cast<uint8_t>(orientation);
    return b;
}

Bytes Jpeg(int32_t w, int32_t h, int32_t subsampling, const Bytes& icc, const Bytes& exif) {
    const Bytes px = Gradient(w, h, false);
    return Encode("lm_jpeg_encode", [&](uint8_t** o, size_t* z) {
        return lm_jpeg_encode(px.data(), w, h, 85, subsampling, icc.empty() ? nullptr : icc.data(),
                              icc.size(), exif.empty() ? nullptr : exif.data(), exif.size(), o, z);
    });
}

Bytes Dds(int32_t w, int32_t h, int32_t format, bool mips) {
    const Bytes px = Gradient(w, h, true);
    return Encode("lm_encode_dds", [&](uint8_t** o, size_t* z) {
        return lm_encode_dds(px.data(), w, h, format, mips ? 1 : 0, 10, o, z);
    });
}

Bytes DdsFloat(int32_t w, int32_t h, int32_t format) {
    const std::vector<float> px = FloatGradient(w, h);
    return Encode("lm_encode_dds_f32", [&](uint8_t** o, size_t* z) {
        return lm_encode_dds_f32(px.data(), w, h, format, 1, 10, o, z);
    });
}

// A legacy-header DDS cubemap of uncompressed 32-bit pixels (the writer only makes 2-D files).
Bytes DdsCube(int32_t side) {
    Bytes b;
    auto word = [&b](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const uint32_t header[] = {0x20534444,
                               124,
                               0x100F,
                               static_cast<uint32_t>(side),
                               static_cast<uint32_t>(side),
                               static_cast<uint32_t>(side) * 4,
                               1,
                               1};
    for (uint32_t v : header)
        word(v);
    for (int i = 0; i < 11; ++i)
        word(0);
    for (uint32_t v : {32u, 0x41u, 0u, 32u, 0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u})
        word(v);
    for (uint32_t v : {0x1008u, 0xFE00u, 0u, 0u, 0u})
        word(v);
    for (uint32_t face = 0; face < 6; ++face)
        for (int32_t k = 0; k < side * side; ++k)
            word(face * 0x01010101u ^ 0xFF000000u);
    return b;
}

// PNG: signature, IHDR, optional PLTE/tRNS/iCCP, one IDAT of filter-0 rows, IEND.
void Chunk(Bytes& png, const char* type, const Bytes& body) {
    const uint32_t n = static_cast<uint32_t>(body.size());
    for (int s = 24; s >= 0; s -= 8)
        png.push_back(static_cast<uint8_t>(n >> s));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), body.begin(), body.end());
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start)));
    for (int s = 24; s >= 0; s -= 8)
        png.push_back(static_cast<uint8_t>(crc >> s));
}

Bytes Deflate(const Bytes& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK)
        throw std::runtime_error("seed encoder failed: zlib");
    out.resize(size);
    return out;
}

struct PngSpec {
    int32_t width, height, colourType, depth;
    bool palette = false, transparency = false, icc = false;
};

Bytes Png(const PngSpec& s) {
    static const int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
    const int bits = kChannels[s.colourType] * s.depth;
    const size_t rowBytes = (static_cast<size_t>(s.width) * bits + 7) / 8;
    Bytes raw;
    for (int32_t y = 0; y < s.height; ++y) {
        raw.push_back(static_cast<uint8_t>(y % 5));  // every filter type once in five rows
        for (size_t i = 0; i < rowBytes; ++i)
            raw.push_back(static_cast<uint8_t>(i * 7 + y * 3));
    }
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr(13, 0);
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = static_cast<uint8_t>(s.width >> (24 - 8 * i));
        ihdr[4 + i] = static_cast<uint8_t>(s.height >> (24 - 8 * i));
    }
    ihdr[8] = static_cast<uint8_t>(s.depth);
    ihdr[9] = static_cast<uint8_t>(s.colourType);
    Chunk(png, "IHDR", ihdr);
    if (s.icc) {
        Bytes body = {'s', 'e', 'e', 'd', 0, 0};
        const Bytes z = Deflate(Profile(1));
        body.insert(body.end(), z.begin(), z.end());
        Chunk(png, "iCCP", body);
    }
    if (s.palette) {
        Bytes plte;
        for (int i = 0; i < 16; ++i)
            for (int c = 0; c < 3; ++c)
                plte.push_back(static_cast<uint8_t>(i * 16 + c * 40));
        Chunk(png, "PLTE", plte);
    }
    if (s.transparency)
        Chunk(png, "tRNS", s.palette ? Bytes{0, 128, 255} : Bytes(s.colourType == 0 ? 2 : 6, 0));
    Chunk(png, "IDAT", Deflate(raw));
    Chunk(png, "IEND", {});
    return png;
}

Bytes Webp(int32_t w, int32_t h, bool lossless) {
    const Bytes px = Gradient(w, h, lossless);
    return Encode("lm_webp_encode", [&](uint8_t** o, size_t* z) {
        return lm_webp_encode(px.data(), w, h, 60, lossless ? 1 : 0, o, z);
    });
}

Bytes WebpAnimation(bool lossless) {
    Bytes frames;
    for (int f = 0; f < 3; ++f) {
        Bytes px = Gradient(16, 16, true);
        for (size_t i = 0; i < px.size(); i += 4)
            px[i] = static_cast<uint8_t>(f * 80);
        frames.insert(frames.end(), px.begin(), px.end());
    }
    const int32_t durations[3] = {40, 80, 120};
    return Encode("lm_webp_anim_encode", [&](uint8_t** o, size_t* z) {
        return lm_webp_anim_encode(frames.data(), 3, 16, 16, durations, 50, lossless ? 1 : 0, 2, o,
                                   z);
    });
}

std::vector<Seed> JpegSeeds() {
    std::vector<Seed> s;
    const char* names[] = {"444", "422", "420", "grey", "440", "411"};
    for (int32_t sub = 0; sub < 6; ++sub)
        s.push_back({std::string("jpeg_") + names[sub],
                     Led(static_cast<uint8_t>(sub + 1), Jpeg(40, 24, sub, {}, {}))});
    // Markers the extracts and the transform copy; perfect + reset orientation, with a crop.
    s.push_back({"jpeg_icc_exif", Led(0x61, Jpeg(48, 32, 2, Profile(2), Exif(6)))});
    s.push_back({"jpeg_odd_size_trim", Led(0x13, Jpeg(21, 13, 2, {}, Exif(3)))});
    return s;
}

std::vector<Seed> PngSeeds() {
    const std::pair<const char*, PngSpec> specs[] = {
        {"png_rgba8", {12, 9, 6, 8}},
        {"png_rgb16", {7, 5, 2, 16}},
        {"png_grey1", {17, 4, 0, 1}},
        {"png_grey_alpha8", {6, 6, 4, 8}},
        {"png_grey16_trns", {5, 3, 0, 16, false, true}},
        {"png_palette4_trns", {9, 7, 3, 4, true, true}},
        {"png_rgb8_iccp", {8, 8, 2, 8, false, false, true}},
    };
    std::vector<Seed> s;
    uint8_t option = 0;
    for (const auto& [name, spec] : specs)
        s.push_back({name, Led(option++ & 3, Png(spec))});
    return s;
}

std::vector<Seed> WebpSeeds() {
    return {
        {"webp_lossy", Led(0, Webp(24, 16, false))},
        {"webp_lossless_alpha", Led(1, Webp(24, 16, true))},
        {"webp_anim_lossy", Led(0, WebpAnimation(false))},
        {"webp_anim_lossless_backwards", Led(2, WebpAnimation(true))},
    };
}

std::vector<Seed> TextureSeeds() {
    const Bytes px = Gradient(12, 10, true);
    const Bytes tgaRle = Encode("lm_encode_tga", [&](uint8_t** o, size_t* z) {
        return lm_encode_tga(px.data(), 12, 10, 1, o, z);
    });
    const Bytes tgaRaw = Encode("lm_encode_tga", [&](uint8_t** o, size_t* z) {
        return lm_encode_tga(px.data(), 12, 10, 0, o, z);
    });
    const std::vector<float> fx = FloatGradient(12, 10);
    const Bytes hdr = Encode("lm_encode_hdr", [&](uint8_t** o, size_t* z) {
        return lm_encode_hdr(fx.data(), 12, 10, o, z);
    });
    // Options: hint in bits 0-1 (0 none, 1 .dds, 2 .tga, 3 .hdr), bit 2 last mip and item.
    return {
        {"dds_rgba8_mips", Led(5, Dds(16, 8, 28, true))},
        {"dds_bc1_mips", Led(4, Dds(16, 16, 71, true))},
        {"dds_bc3", Led(1, Dds(8, 8, 77, false))},
        {"dds_bc4", Led(1, Dds(8, 8, 80, false))},
        {"dds_bc5", Led(1, Dds(8, 8, 83, false))},
        {"dds_bc7_srgb", Led(5, Dds(8, 8, 99, true))},
        {"dds_bc6h_uf16", Led(5, DdsFloat(8, 8, 95))},
        {"dds_rgba16f", Led(1, DdsFloat(4, 4, 10))},
        {"dds_rgba32f", Led(0, DdsFloat(4, 4, 2))},
        {"dds_cube", Led(5, DdsCube(4))},
        {"tga_rle", Led(2, tgaRle)},
        {"tga_raw_nohint", Led(0, tgaRaw)},
        {"hdr_rle", Led(3, hdr)},
    };
}

// An OpenEXR file written to memory: the library writes through this stream instead of a file.
class ExrMemory : public Imf::OStream {
public:
    ExrMemory() : Imf::OStream("memory") {}
    void write(const char c[], int n) override {
        if (pos_ + static_cast<uint64_t>(n) > bytes.size()) bytes.resize(pos_ + n);
        std::memcpy(bytes.data() + pos_, c, static_cast<size_t>(n));
        pos_ += static_cast<uint64_t>(n);
    }
    uint64_t tellp() override { return pos_; }
    void seekp(uint64_t pos) override { pos_ = pos; }
    Bytes bytes;

private:
    uint64_t pos_ = 0;
};

std::vector<Imf::Rgba> ExrPixels(int w, int h) {
    std::vector<Imf::Rgba> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<size_t>(y) * w + x] =
                Imf::Rgba(x * 0.3f, y * 0.7f, 2.5f - x * 0.1f, 1.0f - y * 0.05f);
    return px;
}

// A scan-line file; `header` fixes size, windows, compression and attributes.
Bytes ExrScanLines(const Imf::Header& header, Imf::RgbaChannels channels) {
    const Imath::Box2i dw = header.dataWindow();
    const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
    const auto px = ExrPixels(w, h);
    ExrMemory out;
    {
        Imf::RgbaOutputFile f(out, header, channels);
        f.setFrameBuffer(px.data() - dw.min.x - static_cast<ptrdiff_t>(dw.min.y) * w, 1,
                         static_cast<size_t>(w));
        f.writePixels(h);
    }
    return out.bytes;
}

Bytes ExrCompressed(Imf::Compression c) {
    Imf::Header h(8, 8);
    h.compression() = c;
    return ExrScanLines(h, Imf::WRITE_RGBA);
}

std::vector<Seed> ExrSeeds() {
    // Option: bit 0 also decodes the last item.
    std::vector<Seed> s;
    const struct {
        const char* name;
        Imf::Compression c;
    } compressions[] = {
        {"exr_none", Imf::NO_COMPRESSION},   {"exr_rle", Imf::RLE_COMPRESSION},
        {"exr_zips", Imf::ZIPS_COMPRESSION}, {"exr_zip", Imf::ZIP_COMPRESSION},
        {"exr_piz", Imf::PIZ_COMPRESSION},   {"exr_pxr24", Imf::PXR24_COMPRESSION},
        {"exr_b44", Imf::B44_COMPRESSION},   {"exr_b44a", Imf::B44A_COMPRESSION},
        {"exr_dwaa", Imf::DWAA_COMPRESSION}, {"exr_dwab", Imf::DWAB_COMPRESSION},
    };
    for (const auto& c : compressions)
        s.push_back({c.name, Led(0, ExrCompressed(c.c))});
    {
        // A data window that starts left of and above the display window.
        Imf::Header h(Imath::Box2i({0, 0}, {7, 7}), Imath::Box2i({-3, -2}, {4, 5}));
        s.push_back({"exr_offset_window", Led(0, ExrScanLines(h, Imf::WRITE_RGBA))});
    }
    s.push_back({"exr_luminance", Led(0, ExrScanLines(Imf::Header(6, 4), Imf::WRITE_Y))});
    s.push_back({"exr_luminance_chroma", Led(0, ExrScanLines(Imf::Header(8, 8), Imf::WRITE_YC))});
    {
        Imf::Header h(4, 24);
        Imf::addEnvmap(h, Imf::ENVMAP_CUBE);
        s.push_back({"exr_cube", Led(1, ExrScanLines(h, Imf::WRITE_RGBA))});
    }
    {
        const auto px = ExrPixels(8, 8);
        ExrMemory out;
        {
            Imf::TiledRgbaOutputFile t(out, Imf::Header(8, 8), Imf::WRITE_RGB, 4, 4,
                                       Imf::ONE_LEVEL);
            t.setFrameBuffer(px.data(), 1, 8);
            t.writeTiles(0, t.numXTiles() - 1, 0, t.numYTiles() - 1);
        }
        s.push_back({"exr_tiled_rgb", Led(0, out.bytes)});
    }
    {
        // Mipmaps rounding up: the reader checks every level's tiles in the chunk table.
        const auto px = ExrPixels(6, 5);
        ExrMemory out;
        {
            Imf::TiledRgbaOutputFile t(out, Imf::Header(6, 5), Imf::WRITE_RGBA, 4, 4,
                                       Imf::MIPMAP_LEVELS, Imf::ROUND_UP);
            t.setFrameBuffer(px.data(), 1, 6);
            for (int l = 0; l < t.numLevels(); ++l)
                t.writeTiles(0, t.numXTiles(l) - 1, 0, t.numYTiles(l) - 1, l);
        }
        s.push_back({"exr_tiled_mipmaps", Led(0, out.bytes)});
    }
    {
        // Two parts of float RGB; the reader shows the first.
        std::vector<Imf::Header> headers;
        for (const char* name : {"first", "second"}) {
            Imf::Header h(4, 4);
            h.setName(name);
            h.setType(Imf::SCANLINEIMAGE);
            for (const char* c : {"R", "G", "B"})
                h.channels().insert(c, Imf::Channel(Imf::FLOAT));
            headers.push_back(h);
        }
        ExrMemory out;
        {
            Imf::MultiPartOutputFile file(out, headers.data(), 2);
            for (int part = 0; part < 2; ++part) {
                std::vector<float> v(16 * 3);
                for (size_t i = 0; i < v.size(); ++i)
                    v[i] = static_cast<float>(i + part) * 0.125f;
                Imf::FrameBuffer fb;
                const char* const names[] = {"R", "G", "B"};
                for (int c = 0; c < 3; ++c)
                    fb.insert(names[c], Imf::Slice(Imf::FLOAT,
                                                   reinterpret_cast<char*>(v.data() + c), 12, 48));
                Imf::OutputPart p(file, part);
                p.setFrameBuffer(fb);
                p.writePixels(4);
            }
        }
        s.push_back({"exr_two_parts", Led(0, out.bytes)});
    }
    return s;
}

std::vector<Seed> PsdSeeds() {
    using psdtest::PsdFile;
    auto sample = [](int c, int x, int y) { return (c * 60 + x * 20 + y * 30) & 0xFF; };
    auto make = [&](int version, int depth, int mode, int channels, int compression) {
        PsdFile f;
        f.Version = version;
        f.Width = 5;
        f.Height = 4;
        f.Depth = depth;
        f.Mode = mode;
        f.Channels = channels;
        f.Compression = compression;
        f.Pixel = sample;
        return f;
    };
    std::vector<Seed> s;
    // Options: bit 0 allow preview, bit 1 full size, bit 2 partial thumbnail, bits 3-4 side.
    s.push_back({"psd_rgb8_raw", Led(0x08, make(1, 8, 3, 3, 0).Build())});
    s.push_back({"psd_rgb8_packbits", Led(0x0A, make(1, 8, 3, 3, 1).Build())});
    s.push_back({"psd_rgb8_zip", Led(0x10, make(1, 8, 3, 3, 2).Build())});
    s.push_back({"psd_rgb16_zip_predicted", Led(0x12, make(1, 16, 3, 3, 3).Build())});
    s.push_back({"psd_rgb32_raw", Led(0x02, make(1, 32, 3, 3, 0).Build())});
    s.push_back({"psd_grey8_packbits", Led(0x18, make(1, 8, 1, 1, 1).Build())});
    s.push_back({"psd_bitmap", Led(0x00, make(1, 1, 0, 1, 0).Build())});
    s.push_back({"psd_cmyk8", Led(0x00, make(1, 8, 4, 4, 1).Build())});
    s.push_back({"psd_lab16", Led(0x02, make(1, 16, 9, 3, 0).Build())});
    s.push_back({"psd_multichannel", Led(0x00, make(1, 8, 7, 2, 0).Build())});
    {
        PsdFile f = make(1, 8, 2, 1, 1);
        f.ColorModeData.resize(768);
        for (size_t i = 0; i < 768; ++i)
            f.ColorModeData[i] = static_cast<uint8_t>(i * 3);
        Bytes index = {0, 7};
        f.Resources.push_back({1047, index});
        s.push_back({"psd_indexed_transparent", Led(0x02, f.Build())});
    }
    {
        PsdFile f = make(1, 8, 3, 4, 1);
        f.LayerCount = -2;
        s.push_back({"psd_merged_alpha", Led(0x02, f.Build())});
    }
    {
        PsdFile f = make(2, 16, 3, 4, 0);
        f.LayerCount = -1;
        f.LayerCountInBlock = true;
        s.push_back({"psb_lr16_alpha", Led(0x02, f.Build())});
    }
    {
        // No real composite: only the stored preview shows the picture.
        PsdFile f = make(1, 8, 3, 3, 0);
        f.Resources.push_back({1057, psdtest::VersionInfo(false)});
        f.Resources.push_back({1036, psdtest::Thumbnail(Jpeg(16, 12, 2, {}, {}), 16, 12)});
        s.push_back({"psd_preview_only", Led(0x00, f.Build())});
        s.push_back({"psd_preview_partial", Led(0x0D, f.Build())});
    }
    {
        PsdFile f = make(1, 8, 3, 3, 1);
        f.Resources.push_back({1033, psdtest::Thumbnail(Jpeg(16, 12, 2, {}, {}), 16, 12)});
        s.push_back({"psd_old_bgr_preview", Led(0x01, f.Build())});
    }
    return s;
}

std::vector<Seed> IccSeeds() {
    return {
        {"icc_srgb", Led(63, Profile(0))},
        {"icc_display_p3_cut", Led(5, Profile(1))},
        {"icc_adobe_rgb", Led(20, Profile(2))},
    };
}

}  // namespace

const std::vector<std::string>& Targets() {
    static const std::vector<std::string> kTargets = [] {
        std::vector<std::string> t = {"jpeg", "png", "webp",      "texture",  "exr",
                                      "psd",  "icc", "trashinfo", "dib",      "bmp",
                                      "tiff", "gif", "settings",  "mimeapps", "rename"};
        // The loadable codecs whose libraries this build found.
#ifdef LUMORA_HAVE_HEIF
        t.push_back("heif");
#endif
#ifdef LUMORA_HAVE_JXL
        t.push_back("jxl");
#endif
#ifdef LUMORA_HAVE_RAW
        t.push_back("raw");
#endif
        // JPEG XR, through its contained decoder program.
#ifdef LUMORA_HAVE_JXR
        t.push_back("jxr");
#endif
        return t;
    }();
    return kTargets;
}

std::vector<Seed> Seeds(std::string_view target) {
    if (target == "jpeg") return JpegSeeds();
    if (target == "png") return PngSeeds();
    if (target == "webp") return WebpSeeds();
    if (target == "texture") return TextureSeeds();
    if (target == "exr") return ExrSeeds();
    if (target == "psd") return PsdSeeds();
    if (target == "icc") return IccSeeds();
    if (target == "trashinfo") return TrashInfoSeeds();
    if (target == "dib") return DibSeeds();
    if (target == "settings") return SettingsSeeds();
    if (target == "mimeapps") return MimeAppsSeeds();
    if (target == "rename") return RenameSeeds();
    if (target == "bmp" || target == "tiff" || target == "gif") return ImagingSeeds(target);
    if (target == "heif" || target == "jxl" || target == "jxr" || target == "raw")
        return ModuleSeeds(target);
    throw std::invalid_argument("no fuzz target named " + std::string(target));
}

}  // namespace lumora::fuzz

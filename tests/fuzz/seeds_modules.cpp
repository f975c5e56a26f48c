// Files for the loadable codecs' seeds and tests (seeds_modules.h): HEIF and AVIF by libheif,
// JPEG XL by libjxl, JPEG XR by JxrEncApp, camera raw files by libtiff with a libjpeg preview.
#include "seeds_modules.h"

#include <jpeglib.h>
#include <tiffio.h>
#ifdef LUMORA_HAVE_HEIF
#include <libheif/heif.h>
#endif
#ifdef LUMORA_HAVE_JXL
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>
#endif
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/IsoBoxes.h"

namespace lumora::fuzz {

std::vector<uint8_t> Quadrants(uint32_t w, uint32_t h, uint8_t rightAlpha) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const bool right = x >= w / 2, bottom = y >= h / 2;
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            const uint8_t c[4][3] = {{220, 30, 30}, {30, 200, 40}, {30, 40, 210}, {235, 235, 235}};
            const uint8_t* q = c[(bottom ? 2 : 0) + (right ? 1 : 0)];
            p[0] = q[0];
            p[1] = q[1];
            p[2] = q[2];
            p[3] = right ? rightAlpha : 255;
        }
    return px;
}

// [SECTION] HEIF and AVIF

namespace {

// A little-endian EXIF block holding Make "Lumora", ISO 400 and, when not 0, an orientation.
[[maybe_unused]] std::vector<uint8_t> ExifTiff(int orientation) {
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](uint16_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    const uint16_t entries = orientation ? 3 : 2;
    const uint32_t exifIfd = 8 + 2 + 12 * entries + 4;
    u16(entries);
    u16(271), u16(2), u32(7), u32(exifIfd + 2 + 12 + 4);  // Make, after the EXIF IFD
    if (orientation) u16(274), u16(3), u32(1), u16(uint16_t(orientation)), u16(0);
    u16(34665), u16(4), u32(1), u32(exifIfd);
    u32(0);
    u16(1);
    u16(34855), u16(3), u32(1), u16(400), u16(0);  // ISO
    u32(0);
    for (char c : std::string("Lumora"))
        b.push_back(uint8_t(c));
    b.push_back(0);
    return b;
}

}  // namespace

#ifdef LUMORA_HAVE_HEIF
// Leaks of the libraries themselves, which no caller can free, are not reported by LeakSanitizer
// in the programs that link these writers (the ASan test programs, the replays and the fuzz
// targets of the loadable codecs): x265 keeps a few small allocations for the life of the
// process, and libheif 1.15 (with the dav1d and libde265 decoders under it) loses a few bytes on
// some damaged files.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\nleak:libheif.so\nleak:libdav1d.so\nleak:libde265.so\nleak:libaom.so\n";
}

namespace {

void Check(heif_error e, const char* what) {
    if (e.code != heif_error_Ok)
        throw std::runtime_error(std::string(what) + ": " + (e.message ? e.message : "?"));
}

// An HEVC decoder configuration (hvcC payload) that also carries a stray sequence parameter
// set: a copy of its first one with another id (1) and a picture size of w x h, which no picture
// parameter set refers to. The copy is made from the set's bits: the fields up to the size are
// Exp-Golomb codes of their own lengths, so everything after them moves.
std::vector<uint8_t> WithStraySps(const std::vector<uint8_t>& hvcc, uint32_t w, uint32_t h) {
    std::vector<uint8_t> out(hvcc.begin(), hvcc.begin() + 23);
    size_t at = 23;
    bool done = false;
    for (uint32_t a = 0; a < hvcc[22]; ++a) {
        const uint8_t type = hvcc[at] & 63;
        const size_t count = size_t(hvcc[at + 1]) << 8 | hvcc[at + 2];
        size_t end = at + 3;
        for (size_t n = 0; n < count; ++n)
            end += 2 + (size_t(hvcc[end]) << 8 | hvcc[end + 1]);
        std::vector<uint8_t> array(hvcc.begin() + long(at), hvcc.begin() + long(end));
        if (type == 33 && !done) {
            done = true;
            // The set's bits, without its header and its emulation prevention bytes.
            const size_t len = size_t(hvcc[at + 3]) << 8 | hvcc[at + 4];
            std::vector<bool> bits;
            for (size_t i = at + 7, zeros = 0; i < at + 5 + len; ++i) {
                if (zeros >= 2 && hvcc[i] == 3) {
                    zeros = 0;
                    continue;
                }
                zeros = hvcc[i] == 0 ? zeros + 1 : 0;
                for (int b = 7; b >= 0; --b)
                    bits.push_back((hvcc[i] >> b) & 1);
            }
            size_t pos = 0;
            auto skipGolomb = [&] {
                uint32_t zeros = 0;
                while (!bits.at(pos++))
                    ++zeros;
                uint64_t v = 1;
                for (uint32_t i = 0; i < zeros; ++i)
                    v = v << 1 | bits.at(pos++);
                return v - 1;
            };
            std::vector<bool> copy;
            auto put = [&](uint64_t v) {  // as an Exp-Golomb code
                const uint64_t x = v + 1;
                int n = 0;
                while ((x >> (n + 1)) != 0)
                    ++n;
                copy.insert(copy.end(), size_t(n), false);
                for (int b = n; b >= 0; --b)
                    copy.push_back((x >> b) & 1);
            };
            if (bits.at(4) || bits.at(5) || bits.at(6))
                throw std::runtime_error("a parameter set with sub-layers");
            pos = 4 + 3 + 1 + 96;  // no sub-layers: the ids, the profile, tier and level
            copy.assign(bits.begin(), bits.begin() + long(pos));
            skipGolomb();
            put(1);
            const uint64_t chroma = skipGolomb();
            put(chroma);
            if (chroma == 3) copy.push_back(bits.at(pos++));
            skipGolomb();
            skipGolomb();
            put(w);
            put(h);
            // The rest up to its stop bit, which is then set again at its new place.
            size_t last = bits.size();
            while (last > pos && !bits[last - 1])
                --last;
            copy.insert(copy.end(), bits.begin() + long(pos), bits.begin() + long(last) - 1);
            copy.push_back(true);
            while (copy.size() % 8)
                copy.push_back(false);
            std::vector<uint8_t> stray = {hvcc[at + 5], hvcc[at + 6]};
            for (size_t i = 0, zeros = 0; i < copy.size(); i += 8) {
                uint8_t byte = 0;
                for (size_t b = 0; b < 8; ++b)
                    byte = uint8_t(byte << 1 | copy[i + b]);
                if (zeros >= 2 && byte <= 3) {
                    stray.push_back(3);
                    zeros = 0;
                }
                zeros = byte == 0 ? zeros + 1 : 0;
                stray.push_back(byte);
            }
            array[2] = uint8_t(count + 1);
            array.push_back(uint8_t(stray.size() >> 8));
            array.push_back(uint8_t(stray.size()));
            array.insert(array.end(), stray.begin(), stray.end());
        }
        out.insert(out.end(), array.begin(), array.end());
        at = end;
    }
    return out;
}

heif_error Collect(heif_context*, const void* data, size_t size, void* out) {
    auto* v = static_cast<std::vector<uint8_t>*>(out);
    v->insert(v->end(), static_cast<const uint8_t*>(data),
              static_cast<const uint8_t*>(data) + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

std::vector<uint8_t> EncodeHeif(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h,
                                const HeifSpec& spec) {
    heif_context* ctx = heif_context_alloc();
    heif_encoder* enc = nullptr;
    heif_image* img = nullptr;
    heif_encoding_options* opts = heif_encoding_options_alloc();
    heif_color_profile_nclx* nclx = nullptr;
    std::vector<uint8_t> out;
    try {
        Check(heif_context_get_encoder_for_format(
                  ctx, spec.avif ? heif_compression_AV1 : heif_compression_HEVC, &enc),
              "encoder");
        if (spec.lossless)
            Check(heif_encoder_set_lossless(enc, 1), "lossless");
        else
            Check(heif_encoder_set_lossy_quality(enc, 90), "quality");
        const bool deep = spec.bitDepth > 8;
        const heif_chroma chroma =
            deep ? (spec.alpha ? heif_chroma_interleaved_RRGGBBAA_LE
                               : heif_chroma_interleaved_RRGGBB_LE)
                 : (spec.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        Check(heif_image_create(int(w), int(h), heif_colorspace_RGB, chroma, &img), "image");
        Check(heif_image_add_plane(img, heif_channel_interleaved, int(w), int(h), spec.bitDepth),
              "plane");
        int stride = 0;
        uint8_t* p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
        const uint32_t channels = spec.alpha ? 4 : 3;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (uint32_t c = 0; c < channels; ++c) {
                    const uint8_t v = rgba[(size_t(y) * w + x) * 4 + c];
                    if (deep) {
                        const uint16_t d = uint16_t(v * ((1 << spec.bitDepth) - 1) / 255);
                        uint8_t* q = p + size_t(y) * stride + (size_t(x) * channels + c) * 2;
                        q[0] = uint8_t(d);
                        q[1] = uint8_t(d >> 8);
                    } else {
                        p[size_t(y) * stride + size_t(x) * channels + c] = v;
                    }
                }
        if (spec.lossless) {
            // Lossless only with RGB coded as it is (no YCbCr matrix).
            nclx = heif_nclx_color_profile_alloc();
            nclx->matrix_coefficients = heif_matrix_coefficients_RGB_GBR;
            nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
            nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
            nclx->full_range_flag = 1;
            opts->output_nclx_profile = nclx;
        }
        opts->image_orientation = heif_orientation(spec.orientation);
        heif_image_handle* handle = nullptr;
        Check(heif_context_encode_image(ctx, img, enc, opts, &handle), "encode");
        if (spec.exifOrientation) {
            const std::vector<uint8_t> exif = ExifTiff(spec.exifOrientation);
            Check(heif_context_add_exif_metadata(ctx, handle, exif.data(), int(exif.size())),
                  "exif");
        }
        heif_image_handle_release(handle);
        heif_writer writer{1, Collect};
        Check(heif_context_write(ctx, &writer, &out), "write");
    } catch (...) {
        if (nclx) heif_nclx_color_profile_free(nclx);
        heif_encoding_options_free(opts);
        if (img) heif_image_release(img);
        if (enc) heif_encoder_release(enc);
        heif_context_free(ctx);
        throw;
    }
    if (nclx) heif_nclx_color_profile_free(nclx);
    heif_encoding_options_free(opts);
    heif_image_release(img);
    heif_encoder_release(enc);
    heif_context_free(ctx);
    return out;
}

std::vector<uint8_t> DerivedHeif(const std::vector<std::vector<uint8_t>>& pictures,
                                 const DerivedSpec& spec) {
    using namespace lumora::test::iso;
    // A box's payload in an encoder's file, found by its type.
    auto payloadOf = [](const Bytes& file, const char* type) {
        const auto at = std::search(file.begin() + 4, file.end(), type, type + 4);
        if (at == file.end()) return Bytes();
        const size_t size = (size_t(at[-4]) << 24) | (size_t(at[-3]) << 16) |
                            (size_t(at[-2]) << 8) | size_t(at[-1]);
        return Bytes(at + 4, at - 4 + size);
    };
    const bool av1 = !payloadOf(pictures.at(0), "av1C").empty();
    const char* config = av1 ? "av1C" : "hvcC";
    auto ispe = [](uint32_t w, uint32_t h) {
        Bytes b;
        PutBe(b, w, 4);
        PutBe(b, h, 4);
        return Box("ispe", b, 0);
    };
    // The data of a grid or overlay; sides of 32 bits when 16 do not hold them.
    auto derivedData = [](bool overlay, uint32_t rows, uint32_t columns, uint32_t w, uint32_t h,
                          const std::vector<std::pair<int32_t, int32_t>>& offsets) {
        const bool large =
            w > 0xFFFF || h > 0xFFFF || std::any_of(offsets.begin(), offsets.end(), [](auto o) {
                return o.first != int16_t(o.first) || o.second != int16_t(o.second);
            });
        const int side = large ? 4 : 2;
        Bytes data = {0, uint8_t(large ? 1 : 0)};
        if (overlay) {
            for (uint64_t fill : {0, 0, 0, 0xFFFF})
                PutBe(data, fill, 2);
        } else {
            data.push_back(uint8_t(rows - 1));
            data.push_back(uint8_t(columns - 1));
        }
        PutBe(data, w, side);
        PutBe(data, h, side);
        for (const auto& [x, y] : offsets) {
            PutBe(data, uint32_t(x), side);
            PutBe(data, uint32_t(y), side);
        }
        return data;
    };
    struct Item {
        const char* type;
        bool hidden;
        bool inIdat;
        uint32_t at, size;  // in the coded data or the idat box
        std::vector<Bytes> properties;
        std::vector<uint32_t> refs;  // dimg
    };
    std::vector<Item> items;
    Bytes coded, idat;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Bytes& p = pictures[i];
        const Bytes mdat = payloadOf(p, "mdat");
        Item item{
            av1 ? "av01" : "hvc1",
            true,
            false,
            uint32_t(coded.size()),
            uint32_t(mdat.size()),
            {Box(config, spec.straySps && !av1 ? WithStraySps(payloadOf(p, config), 8192, 8192)
                                               : payloadOf(p, config))},
            {}};
        coded.insert(coded.end(), mdat.begin(), mdat.end());
        const Bytes own = Box("ispe", payloadOf(p, "ispe"));
        const auto stated = i < spec.extents.size() ? spec.extents[i] : std::pair{0u, 0u};
        if (stated.first == 0) {
            item.properties.push_back(own);
        } else {
            item.properties.push_back(ispe(stated.first, stated.second));
            if (spec.twice) item.properties.push_back(own);
        }
        items.push_back(item);
    }
    const auto derived = [&](const char* type, bool hidden, const Bytes& data,
                             std::pair<uint32_t, uint32_t> extent, std::vector<uint32_t> refs) {
        items.push_back({type,
                         hidden,
                         true,
                         uint32_t(idat.size()),
                         uint32_t(data.size()),
                         {ispe(extent.first, extent.second)},
                         std::move(refs)});
        idat.insert(idat.end(), data.begin(), data.end());
    };
    if (spec.innerRows) {
        std::vector<uint32_t> all;
        for (uint32_t i = 1; i <= pictures.size(); ++i)
            all.push_back(i);
        derived("grid", true,
                derivedData(false, spec.innerRows, spec.innerColumns, spec.innerW, spec.innerH, {}),
                spec.innerExtent, all);
    }
    std::vector<uint32_t> parts;
    for (uint32_t part : spec.parts)
        parts.push_back(part + 1);
    derived(spec.overlay ? "iovl" : "grid", false,
            derivedData(spec.overlay, spec.rows, spec.columns, spec.canvasW, spec.canvasH,
                        spec.offsets),
            {spec.canvasW, spec.canvasH}, parts);
    const uint32_t primary = uint32_t(items.size());
    auto meta = [&](uint32_t mdatAt) {
        Bytes hdlr(4, 0), pitm, iinf, iloc = {0x44, 0x00}, ipco, ipma, iref;
        hdlr.insert(hdlr.end(), {'p', 'i', 'c', 't'});
        hdlr.insert(hdlr.end(), 13, 0);
        PutBe(pitm, primary, 2);
        PutBe(iinf, items.size(), 2);
        PutBe(iloc, items.size(), 2);
        PutBe(ipma, items.size(), 4);
        uint32_t property = 0;
        for (uint32_t id = 1; id <= items.size(); ++id) {
            const Item& item = items[id - 1];
            // Version 2; the parts are hidden items, as cameras write their tiles.
            Bytes e = {2, 0, 0, uint8_t(item.hidden ? 1 : 0)};
            PutBe(e, id, 2);
            PutBe(e, 0, 2);
            e.insert(e.end(), item.type, item.type + 4);
            e.push_back(0);  // no name
            iinf = Cat({iinf, Box("infe", e)});
            PutBe(iloc, id, 2);
            PutBe(iloc, item.inIdat ? 1 : 0, 2);  // the idat box, or this file
            PutBe(iloc, 0, 2);
            PutBe(iloc, 1, 2);  // one extent
            PutBe(iloc, item.inIdat ? item.at : mdatAt + item.at, 4);
            PutBe(iloc, item.size, 4);
            // Each item's properties, the first (a decoder configuration) essential.
            PutBe(ipma, id, 2);
            ipma.push_back(uint8_t(item.properties.size()));
            for (size_t k = 0; k < item.properties.size(); ++k) {
                ipco = Cat({ipco, item.properties[k]});
                const bool essential = k == 0 && item.properties[k][4] != 'i';
                ipma.push_back(uint8_t((essential ? 0x80 : 0) | ++property));
            }
            if (!item.refs.empty()) {
                Bytes dimg;
                PutBe(dimg, id, 2);
                PutBe(dimg, item.refs.size(), 2);
                for (uint32_t r : item.refs)
                    PutBe(dimg, r, 2);
                iref = Cat({iref, Box("dimg", dimg)});
            }
        }
        return Box("meta",
                   Cat({Box("hdlr", hdlr, 0), Box("pitm", pitm, 0), Box("iinf", iinf, 0),
                        Box("iloc", iloc, 1), Box("idat", idat),
                        Box("iprp", Cat({Box("ipco", ipco), Box("ipma", ipma, 0)})),
                        Box("iref", iref, 0)}),
                   0);
    };
    const Bytes ftyp =
        av1 ? Box("ftyp", {'a', 'v', 'i', 'f', 0,   0,   0,   0,   'm', 'i',
                           'f', '1', 'a', 'v', 'i', 'f', 'm', 'i', 'a', 'f'})
            : Box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'});
    const uint32_t mdatAt = uint32_t(ftyp.size() + meta(0).size() + 8);
    return Cat({ftyp, meta(mdatAt), Box("mdat", coded)});
}
#endif  // LUMORA_HAVE_HEIF

// [SECTION] JPEG XL

#ifdef LUMORA_HAVE_JXL
std::vector<uint8_t> EncodeJxl(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h,
                               const JxlSpec& spec) {
    JxlEncoder* enc = JxlEncoderCreate(nullptr);
    if (!enc) throw std::runtime_error("jxl encoder");
    auto fail = [&](const char* what) {
        JxlEncoderDestroy(enc);
        throw std::runtime_error(std::string("jxl ") + what);
    };
    if (spec.exif || spec.container) {
        if (JxlEncoderUseContainer(enc, JXL_TRUE) != JXL_ENC_SUCCESS) fail("container");
    }
    if (spec.exif && JxlEncoderUseBoxes(enc) != JXL_ENC_SUCCESS) fail("boxes");
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = w;
    info.ysize = h;
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    info.alpha_bits = spec.alpha ? 8 : 0;
    info.num_extra_channels = spec.alpha ? 1 : 0;
    info.orientation = JxlOrientation(spec.orientation);
    info.uses_original_profile = spec.lossless ? JXL_TRUE : JXL_FALSE;
    if (JxlEncoderSetBasicInfo(enc, &info) != JXL_ENC_SUCCESS) fail("basic info");
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    if (JxlEncoderSetColorEncoding(enc, &srgb) != JXL_ENC_SUCCESS) fail("colour");
    if (spec.exif) {
        std::vector<uint8_t> box = {0, 0, 0, 0};
        const std::vector<uint8_t> tiff = ExifTiff(0);
        box.insert(box.end(), tiff.begin(), tiff.end());
        if (JxlEncoderAddBox(enc, "Exif", box.data(), box.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
            fail("exif box");
        JxlEncoderCloseBoxes(enc);
    }
    JxlEncoderFrameSettings* fs = JxlEncoderFrameSettingsCreate(enc, nullptr);
    if (spec.lossless) {
        if (JxlEncoderSetFrameLossless(fs, JXL_TRUE) != JXL_ENC_SUCCESS) fail("lossless");
    } else if (JxlEncoderSetFrameDistance(fs, 1.0f) != JXL_ENC_SUCCESS) {
        fail("distance");
    }
    const bool layer = spec.layerW > 0 && spec.layerH > 0;
    // A big layer takes seconds a core: it is coded on all of them.
    std::unique_ptr<void, void (*)(void*)> runner(nullptr, JxlThreadParallelRunnerDestroy);
    if (layer) {
        runner.reset(JxlThreadParallelRunnerCreate(
            nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads()));
        if (!runner || JxlEncoderSetParallelRunner(enc, JxlThreadParallelRunner, runner.get()) !=
                           JXL_ENC_SUCCESS)
            fail("runner");
        JxlFrameHeader header;
        JxlEncoderInitFrameHeader(&header);
        header.layer_info.have_crop = JXL_TRUE;
        header.layer_info.xsize = spec.layerW;
        header.layer_info.ysize = spec.layerH;
        if (JxlEncoderSetFrameHeader(fs, &header) != JXL_ENC_SUCCESS ||
            JxlEncoderFrameSettingsSetOption(fs, JXL_ENC_FRAME_SETTING_EFFORT, 1) !=
                JXL_ENC_SUCCESS)
            fail("layer");
    }
    const size_t count = layer ? size_t(spec.layerW) * spec.layerH : size_t(w) * h;
    std::vector<uint8_t> pixels;
    const uint32_t channels = spec.alpha ? 4 : 3;
    pixels.reserve(count * channels);
    for (size_t i = 0; i < count; ++i)
        pixels.insert(pixels.end(), &rgba[i * 4], &rgba[i * 4] + channels);
    const JxlPixelFormat format{channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    if (JxlEncoderAddImageFrame(fs, &format, pixels.data(), pixels.size()) != JXL_ENC_SUCCESS)
        fail("frame");
    JxlEncoderCloseInput(enc);
    std::vector<uint8_t> out(4096);
    uint8_t* next = out.data();
    size_t avail = out.size();
    for (;;) {
        const JxlEncoderStatus s = JxlEncoderProcessOutput(enc, &next, &avail);
        if (s == JXL_ENC_SUCCESS) break;
        if (s != JXL_ENC_NEED_MORE_OUTPUT) fail("output");
        const size_t used = size_t(next - out.data());
        out.resize(out.size() * 2);
        next = out.data() + used;
        avail = out.size() - used;
    }
    out.resize(size_t(next - out.data()));
    JxlEncoderDestroy(enc);
    return out;
}
#endif  // LUMORA_HAVE_JXL

// [SECTION] Camera raw files

std::vector<uint8_t> QuadrantsJpeg(uint32_t w, uint32_t h) {
    return EncodeJpeg(Quadrants(w, h), w, h, 95);
}

std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h,
                                int quality) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 4;
    c.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&rgba[size_t(c.next_scanline) * w * 4]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    std::free(mem);
    return out;
}

namespace {

void Set(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("raw file: ") + what);
}

// The preview as a TIFF directory: JPEG-compressed YCbCr whose one strip is the whole JPEG
// stream, as cameras store it.
void WritePreview(TIFF* t, const std::vector<uint8_t>& jpeg, uint32_t w, uint32_t h) {
    Set(TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE), "subfile");
    Set(TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, h), "size");
    Set(TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3),
        "samples");
    Set(TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG), "compression");
    Set(TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, 0), "tables");
    Set(TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR), "photometric");
    Set(TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h), "rows");
    Set(TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(jpeg.data()), tmsize_t(jpeg.size())) >= 0,
        "preview strip");
}

}  // namespace

std::vector<uint8_t> MakeRaw(const RawSpec& s) {
    // TMPDIR first: the test world gives every run a temporary folder of its own.
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumora-raw-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("raw file: temporary file");
    ::close(fd);
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) {
        std::remove(path.c_str());
        throw std::runtime_error("raw file: open");
    }
    try {
        const uint32_t pw = s.previewWidth ? s.previewWidth : s.width;
        const uint32_t ph = s.previewHeight ? s.previewHeight : s.height;
        Set(TIFFSetField(t, TIFFTAG_MAKE, s.dng ? "Lumora" : s.make), "make");
        Set(TIFFSetField(t, TIFFTAG_MODEL, s.dng ? "Test Camera" : s.model), "model");
        Set(TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(s.orientation)), "orientation");
        if (s.dng) {
            const uint8_t version[4] = {1, 4, 0, 0};
            Set(TIFFSetField(t, TIFFTAG_DNGVERSION, version), "dng version");
            Set(TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Lumora Test Camera"), "model");
            // XYZ (D65) to camera: the sRGB primaries' matrix, so the camera sees linear sRGB.
            const float xyzToCam[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                       0.0415f, 0.0557f,  -0.2040f, 1.0570f};
            Set(TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, xyzToCam), "colour matrix");
            Set(TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21), "illuminant");
            const float neutral[3] = {1, 1, 1};
            Set(TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral), "neutral");
        }
        if (s.preview) {
            const uint64_t sub[1] = {0};
            Set(TIFFSetField(t, TIFFTAG_SUBIFD, 1, sub), "subifd");
        }
        // The sensor: 16-bit colour-filter samples (RGGB), left half and right half grey levels.
        Set(TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0), "subfile");
        Set(TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width) &&
                TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height),
            "size");
        Set(TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16) &&
                TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1),
            "samples");
        Set(TIFFSetField(t, TIFFTAG_COMPRESSION,
                         s.deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE),
            "compression");
        Set(TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 32803), "photometric");
        Set(TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG), "planar");
        Set(TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.height), "rows");
        const uint16_t dim[2] = {2, 2};
        Set(TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, dim), "cfa dim");
        const uint8_t pattern[4] = {0, 1, 1, 2};
        Set(TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, pattern), "cfa");
        std::vector<uint16_t> row(s.width);
        for (uint32_t x = 0; x < s.width; ++x)
            row[x] = x < s.width / 2 ? s.leftLevel : s.rightLevel;
        for (uint32_t y = 0; y < s.height; ++y)
            Set(TIFFWriteScanline(t, row.data(), y, 0) >= 0, "row");
        Set(TIFFWriteDirectory(t), "directory");
        if (s.preview) {
            WritePreview(t, s.previewJpeg.empty() ? QuadrantsJpeg(pw, ph) : s.previewJpeg, pw, ph);
            Set(TIFFWriteDirectory(t), "preview directory");
        }
    } catch (...) {
        TIFFClose(t);
        std::remove(path.c_str());
        throw;
    }
    TIFFClose(t);
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return out;
}

// [SECTION] JPEG XR

namespace {

std::string TempName(const char* ext) {
    static int counter = 0;
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/lumora-jxr-" + std::to_string(::getpid()) +
           "-" + std::to_string(++counter) + ext;
}

// Runs a program found on PATH with its output on /dev/null; its exit status.
int RunQuietly(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<uint8_t> EncodeJxr(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h,
                               const JxrSpec& spec) {
    const uint16_t channels = spec.grey ? 1 : spec.alpha ? 4 : 3;
    const std::string tif = TempName(".tif"), jxr = TempName(".jxr");
    TIFF* t = TIFFOpen(tif.c_str(), "w");
    if (!t) throw std::runtime_error("cannot write " + tif);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, spec.bits);
    if (spec.bits == 32) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spec.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    if (channels == 4) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    const size_t sample = spec.bits / 8;
    std::vector<uint8_t> row(size_t(w) * channels * sample);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x)
            for (uint16_t c = 0; c < channels; ++c) {
                const uint8_t v = rgba[(size_t(y) * w + x) * 4 + c];
                uint8_t* d = &row[(size_t(x) * channels + c) * sample];
                if (spec.bits == 16) {
                    const uint16_t v16 = uint16_t(v * 257);
                    std::memcpy(d, &v16, 2);
                } else if (spec.bits == 32) {
                    const float vf = float(v) / 255.0f;
                    std::memcpy(d, &vf, 4);
                } else {
                    *d = v;
                }
            }
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
    const int rc =
        RunQuietly({"JxrEncApp", "-i", tif, "-o", jxr, "-q", std::to_string(spec.quality)});
    std::vector<uint8_t> out = ReadAll(jxr);
    std::remove(tif.c_str());
    std::remove(jxr.c_str());
    if (rc != 0 || out.empty()) throw std::runtime_error("JxrEncApp failed");
    return out;
}

std::vector<uint8_t> ReferenceJxr(const std::vector<uint8_t>& jxr, uint32_t& w, uint32_t& h,
                                  int transform) {
    const std::string in = TempName(".jxr"), tif = TempName(".tif");
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(jxr.data()), std::streamsize(jxr.size()));
    }
    std::vector<std::string> args = {"JxrDecApp", "-i", in, "-o", tif};
    if (transform != 0) args.insert(args.end(), {"-O", std::to_string(transform)});
    const int rc = RunQuietly(args);
    std::remove(in.c_str());
    TIFF* t = rc == 0 ? TIFFOpen(tif.c_str(), "r") : nullptr;
    if (!t) {
        std::remove(tif.c_str());
        throw std::runtime_error("JxrDecApp failed");
    }
    uint16_t channels = 0, bits = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &channels);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    std::vector<uint8_t> out(size_t(w) * h * 4, 255);
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
    for (uint32_t y = 0; y < h && bits == 8; ++y) {
        TIFFReadScanline(t, row.data(), y, 0);
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* d = &out[(size_t(y) * w + x) * 4];
            const uint8_t* s = &row[size_t(x) * channels];
            d[0] = s[0];
            d[1] = s[channels >= 3 ? 1 : 0];
            d[2] = s[channels >= 3 ? 2 : 0];
            if (channels == 4) d[3] = s[3];
        }
    }
    TIFFClose(t);
    std::remove(tif.c_str());
    if (bits != 8) throw std::runtime_error("JxrDecApp wrote other than 8-bit samples");
    return out;
}

// [SECTION] Seeds

std::vector<Seed> ModuleSeeds(std::string_view target) {
    std::vector<Seed> s;
#ifdef LUMORA_HAVE_HEIF
    if (target == "heif") {
        const auto px = Quadrants(32, 24, 128);
        s.push_back({"hevc.heic", EncodeHeif(px, 32, 24, {})});
        s.push_back({"hevc-alpha-rot90.heic", EncodeHeif(px, 32, 24, {false, true, false, 6, 6})});
        s.push_back({"hevc-10bit.heic", EncodeHeif(px, 16, 16, {false, false, false, 1, 0, 10})});
        s.push_back({"av1.avif", EncodeHeif(px, 32, 24, {true})});
        s.push_back({"av1-alpha-lossless.avif", EncodeHeif(px, 16, 8, {true, true, true})});
        // Derived pictures for the reader of their item boxes: a grid of two tiles cut at its
        // right edge, and an overlay of them apart.
        const std::vector<std::vector<uint8_t>> tiles = {EncodeHeif(px, 32, 24, {}),
                                                         EncodeHeif(px, 32, 24, {})};
        s.push_back({"grid.heic", DerivedHeif(tiles, {false, 1, 2, 60, 24, {0, 1}})});
        s.push_back(
            {"overlay.heic", DerivedHeif(tiles, {true, 1, 1, 80, 40, {0, 1}, {{0, 0}, {48, 16}}})});
        // Pictures stating more than their streams or canvases hold (refused before anything is
        // decoded), and a valid grid of grids, for the reader of sizes and its walk.
        const std::vector<std::vector<uint8_t>> one = {tiles[0]},
                                                av1 = {EncodeHeif(px, 32, 24, {true})},
                                                four = {tiles[0], tiles[1], tiles[0], tiles[1]};
        const std::pair<uint32_t, uint32_t> big{8192, 8192};
        const std::vector<uint32_t> same = {0, 0, 0, 0};
        s.push_back(
            {"lying-tile.heic", DerivedHeif(one, {false, 2, 2, 16384, 16384, same, {}, {big}})});
        s.push_back(
            {"lying-tile.avif", DerivedHeif(av1, {false, 2, 2, 16384, 16384, same, {}, {big}})});
        s.push_back(
            {"lying-tiles.heic",
             DerivedHeif(four,
                         {false, 2, 2, 16384, 16384, {0, 1, 2, 3}, {}, {big, big, big, big}})});
        s.push_back({"two-extents.heic",
                     DerivedHeif(one, {false, 2, 2, 16384, 16384, same, {}, {big}, true})});
        s.push_back(
            {"lying-inner-grid.heic",
             DerivedHeif(
                 four,
                 {false, 2, 2, 16384, 16384, {4, 4, 4, 4}, {}, {}, false, 2, 2, 64, 48, big})});
        s.push_back(
            {"lying-overlay.heic",
             DerivedHeif(one, {true, 1, 1, 16384, 16384, {0}, {{0, 0}}, {{16384, 16384}}})});
        s.push_back(
            {"grid-of-grids.heic",
             DerivedHeif(four,
                         {false, 1, 2, 128, 48, {4, 4}, {}, {}, false, 2, 2, 64, 48, {64, 48}})});
        // A tile whose configuration carries a stray parameter set: decoded alone to size it.
        DerivedSpec stray{false, 2, 2, 64, 48, same};
        stray.straySps = true;
        s.push_back({"stray-sps.heic", DerivedHeif(one, stray)});
        // A plain picture whose one spatial extent says 16385 x 16385: of 64 x 64, since libheif
        // puts a picture that its HEVC encoder pads (32 x 32 among them) in a grid of one tile.
        std::vector<uint8_t> plain = EncodeHeif(Quadrants(64, 64), 64, 64, {});
        const char* ispe = "ispe";
        const auto at = std::search(plain.begin(), plain.end(), ispe, ispe + 4);
        if (at != plain.end())
            for (size_t k = 8; k < 16; ++k)  // after the version and flags: 0x4001 twice
                at[k] = k % 4 == 2 ? 0x40 : k % 4 == 3 ? 0x01 : 0;
        s.push_back({"lying-plain.heic", plain});
        return s;
    }
#endif
#ifdef LUMORA_HAVE_JXL
    if (target == "jxl") {
        const auto px = Quadrants(32, 24, 128);
        s.push_back({"lossless.jxl", EncodeJxl(px, 32, 24, {})});
        s.push_back({"lossy-alpha.jxl", EncodeJxl(px, 32, 24, {true, false})});
        s.push_back({"exif-orient6.jxl", EncodeJxl(px, 32, 24, {false, true, 6, true})});
        return s;
    }
#endif
#ifdef LUMORA_HAVE_JXR
    if (target == "jxr") {
        const auto px = Quadrants(32, 24, 128);
        s.push_back({"rgb-lossless.jxr", EncodeJxr(px, 32, 24, {})});
        s.push_back({"rgb-lossy.jxr", EncodeJxr(px, 33, 17, {false, false, 0.6f})});
        s.push_back({"alpha.jxr", EncodeJxr(px, 32, 24, {true})});
        s.push_back({"grey.jxr", EncodeJxr(px, 32, 24, {false, true})});
        return s;
    }
#endif
    if (target == "raw") {
        s.push_back({"preview.dng", MakeRaw({})});
        s.push_back({"bare.dng", MakeRaw({48, 32, true, 6, false})});
        s.push_back({"nikon.nef", MakeRaw({128, 96, false})});
        return s;
    }
    throw std::invalid_argument("no such target");
}

}  // namespace lumora::fuzz

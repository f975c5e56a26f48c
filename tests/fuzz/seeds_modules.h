// Files for the imaging layer's loadable codecs, made by the libraries' own encoders (libheif
// with x265 and aom, libjxl, jxrlib's JxrEncApp) and, for camera raw files, written with libtiff
// as a DNG or as a camera maker's TIFF-shaped raw file: the fuzz targets' seeds and the codec
// tests' fixtures.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "seeds.h"

namespace lumora::fuzz {

// A w x h RGBA picture: four coloured quadrants (red, green, blue, white at the top left, top
// right, bottom left, bottom right), with alpha 255 on the left half and `rightAlpha` on the
// right. Big flat areas keep lossy coding close to the expected colours.
std::vector<uint8_t> Quadrants(uint32_t w, uint32_t h, uint8_t rightAlpha = 255);

struct HeifSpec {
    bool avif = false;
    bool alpha = false;
    bool lossless = false;
    int orientation = 1;      // written as irot/imir boxes by libheif
    int exifOrientation = 0;  // an EXIF block with this orientation (0: no EXIF)
    int bitDepth = 8;         // 8, or 10 (HEVC/AV1 main 10)
};
// Encodes an RGBA picture; throws std::runtime_error when the encoder refuses.
std::vector<uint8_t> EncodeHeif(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h,
                                const HeifSpec& spec);

// A grid or overlay made by hand around coded pictures (files of EncodeHeif without alpha or
// EXIF, all HEVC or all AV1): the primary item is the derived picture, with the canvas its data
// declares as its spatial extent too; each of its references names one of the pictures, so a
// picture may stand in several cells and a grid may have fewer references than cells.
struct DerivedSpec {
    bool overlay = false;
    uint32_t rows = 1, columns = 1;  // of a grid
    uint32_t canvasW = 0, canvasH = 0;
    std::vector<uint32_t> parts;                       // per reference: which picture
    std::vector<std::pair<int32_t, int32_t>> offsets;  // of an overlay, per reference
    // The spatial extent each picture states, in place of the encoder's (none, or 0 x 0: the
    // encoder's); with `twice`, a stated one is followed by a second record, the encoder's.
    std::vector<std::pair<uint32_t, uint32_t>> extents;
    bool twice = false;
    // When innerRows is set, the pictures first make an inner grid (innerRows x innerColumns of
    // them, in order) on an innerW x innerH canvas stating innerExtent as its size; the parts
    // above then name it as picture number pictures.size().
    uint32_t innerRows = 0, innerColumns = 0, innerW = 0, innerH = 0;
    std::pair<uint32_t, uint32_t> innerExtent{0, 0};
    // Each HEVC picture's decoder configuration also carries a sequence parameter set for 8192 x
    // 8192 that none of its pictures uses: the size its headers give is then in doubt.
    bool straySps = false;
};
std::vector<uint8_t> DerivedHeif(const std::vector<std::vector<uint8_t>>& pictures,
                                 const DerivedSpec& spec);

struct JxlSpec {
    bool alpha = false;
    bool lossless = true;
    int orientation = 1;     // the codestream's orientation
    bool exif = false;       // an Exif box with camera facts (make "Lumora", ISO 400)
    bool container = false;  // the ISO box container even without boxes
    // When set, the one frame is a layer of this size placed at (0, 0) on the w x h canvas and
    // cropped by it (the rgba picture is the layer's), coded fast (effort 1) on every core.
    uint32_t layerW = 0, layerH = 0;
};
std::vector<uint8_t> EncodeJxl(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h,
                               const JxlSpec& spec);

struct RawSpec {
    uint32_t width = 64, height = 48;  // the sensor's samples (even sides)
    bool dng = true;                   // else a camera maker's TIFF-shaped raw file (below)
    int orientation = 1;               // the TIFF orientation tag
    bool preview = true;               // an embedded JPEG preview of the same shape (the quadrants)
    uint32_t previewWidth = 0, previewHeight = 0;   // 0: the sensor's size
    uint16_t leftLevel = 12000, rightLevel = 3000;  // grey samples of the two halves
    std::vector<uint8_t> previewJpeg;               // the preview to embed; empty: the quadrants
    const char* make = "NIKON CORPORATION";         // of a camera maker's file
    const char* model = "NIKON D800";
    bool deflate = false;  // samples deflate-compressed (as floating-point HDR DNGs are)
};
std::vector<uint8_t> MakeRaw(const RawSpec& spec);

// A baseline JPEG (libjpeg, 4:2:0) of an RGBA picture, and of the quadrants picture.
std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h,
                                int quality);
std::vector<uint8_t> QuadrantsJpeg(uint32_t w, uint32_t h);

struct JxrSpec {
    bool alpha = false;    // 32-bit BGRA (from RGBA), else 24-bit RGB
    bool grey = false;     // 8-bit grey (the red channel)
    float quality = 1.0f;  // JxrEncApp -q: 1 lossless
    uint16_t bits = 8;     // per channel: 8, 16 (48bppRGB, 64bppRGBA) or 32 (float)
};
// A JPEG XR file made by Debian's JxrEncApp from an RGBA picture (written as a TIFF for it);
// throws std::runtime_error when the program fails or is missing.
std::vector<uint8_t> EncodeJxr(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h,
                               const JxrSpec& spec);
// The reference decode of a JPEG XR file: JxrDecApp to a TIFF (with `-O transform` when it is not
// 0), read back as RGBA rows; w and h get its size. Throws when JxrDecApp fails.
std::vector<uint8_t> ReferenceJxr(const std::vector<uint8_t>& jxr, uint32_t& w, uint32_t& h,
                                  int transform = 0);

// The seeds of the heif, jxl, jxr and raw targets.
std::vector<Seed> ModuleSeeds(std::string_view target);

}  // namespace lumora::fuzz

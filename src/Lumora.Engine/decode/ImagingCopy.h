// The banded copy of 24-bit BGR pictures out of the imaging pipeline, on its own for its tests:
// bands of about 512 KiB through a ring of three buffers; from four bands on, decoding (the
// calling thread) and expanding to upright RGBA (a worker thread) overlap.
#pragma once

#include <cstdint>

#include "wic/Wic.h"

namespace lumora {

// Copies the w x h 24bppBGR `source` as RGBA8 into `pixels`, turned by EXIF orientation `o`
// (pixels then holds the upright picture). Throws WicException ("CopyPixels") when the source
// fails, and passes on whatever the source throws, after the worker has ended.
void CopyOutBgr(wic::IWICBitmapSource* source, uint32_t width, uint32_t height, int32_t o,
                uint8_t* pixels);

}  // namespace lumora

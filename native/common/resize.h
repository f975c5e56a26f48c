// Orientation and area-average reduction of RGBA8 pictures. The same filter is the last step
// of every decoder that fits its output into a box (JPEG, PNG, WebP); the PSD decoder builds its
// reduced output from the same contribution tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lm {

struct FitSize {
    int32_t width;
    int32_t height;
};

// Fits (srcW, srcH) into the box, never enlarging; a box side <= 0 leaves that axis free.
FitSize fit_into_box(int32_t srcW, int32_t srcH, int32_t maxW, int32_t maxH);

// Contribution table of one axis: target j takes count[j] source samples from first[j] on,
// with weights weights[j * taps + t]; the weights of one target add up to 1.
struct AreaWeights {
    int32_t taps = 0;
    std::vector<int32_t> first;
    std::vector<int32_t> count;
    std::vector<float> weights;
};

AreaWeights area_weights(int32_t n, int32_t m);

// Area-average resample into a caller-supplied, tightly packed dstW x dstH buffer. Callers pass
// positive sizes with the target no larger than the source (from fit_into_box); equal sizes
// copy rows. Colour is averaged weighted by alpha, alpha plainly. Returns a status.
int32_t resample_rgba8_into(const uint8_t* src, int32_t srcW, int32_t srcH, size_t srcStride,
                            uint8_t* dst, int32_t dstW, int32_t dstH);
int32_t resample_rgba8_into(const uint8_t* src, int32_t srcW, int32_t srcH, uint8_t* dst,
                            int32_t dstW, int32_t dstH);

}  // namespace lm

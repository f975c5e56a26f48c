// The step half of EditEngine: rendering entry, crop, turns and flips, straighten, resize,
// canvas, the texture kinds (through TextureOps), and the size prediction that must agree with
// them for every step list.
//
// Index
//   [SECTION] Rendering entry and dispatch
//   [SECTION] Sizes
//   [SECTION] Crop, turns, flips and canvas
//   [SECTION] Straighten
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "common/Parallel.h"
#include "edit/EditEngine.h"
#include "edit/TextureOps.h"
#include "pixels/PixelOps.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumora {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Rows per parallel item for loops whose rows are cheap.
constexpr int64_t kRowGrain = 8;

[[maybe_unused]] uint8_t ToByte(float v) {
    v += 0.5f;
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(v);
}

// float -> int32 the way a saturating conversion does it: NaN gives 0, out-of-range values give
// the nearest end, so a wild factor can never become undefined behaviour.
int32_t SaturatingInt(float v) {
    if (v != v) return 0;
    if (v >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Under a thousandth of a degree there is nothing to turn; an infinite or NaN angle names no
// turn at all and is treated the same way.
bool TurnsAtAll(float angle) {
    return std::isfinite(angle) && std::fabs(angle) >= 0.001f;
}

int32_t HoldSide(int32_t side) {
    return std::clamp(side, 1, EditEngine::kMaxSide);
}

}  // namespace

// [SECTION] Rendering entry and dispatch

Raster EditEngine::Render(const Raster& raster, const EditState& state, float scale) {
    return ApplyAdjustments(ApplySteps(raster, state.Ops()), state.Adjust(), scale);
}

Raster EditEngine::ApplySteps(const Raster& raster, const std::vector<EditStep>& steps) {
    Raster current = raster;
    for (const EditStep& step : steps)
        current = Step(current, step);
    return current;
}

Raster EditEngine::Step(const Raster& raster, const EditStep& step) {
    switch (step.Kind) {
        case StepKind::Crop:
            return Crop(raster, ClampRect(raster.Width(), raster.Height(), step));
        case StepKind::RotateRight:
        case StepKind::RotateLeft:
        case StepKind::Rotate180:
        case StepKind::FlipHorizontal:
        case StepKind::FlipVertical:
            return Remap(raster, step.Kind);
        case StepKind::Straighten:
            return Straighten(raster, step.Angle);
        case StepKind::Resize:
            return Resize(raster, step.Width, step.Height);
        case StepKind::Canvas:
            return Canvas(raster, step);
        case StepKind::InvertChannels:
            return TextureOps::InvertChannels(raster, step.X);
        case StepKind::Swizzle:
            return TextureOps::Swizzle(raster, step.X);
        case StepKind::ExtractChannel:
            return TextureOps::ExtractChannel(raster, step.X);
        case StepKind::RemoveAlpha:
            return TextureOps::RemoveAlpha(raster, step.Color);
        case StepKind::AlphaFromLuminance:
            return TextureOps::AlphaFromLuminance(raster);
        case StepKind::Premultiply:
            return TextureOps::Premultiply(raster);
        case StepKind::Unpremultiply:
            return TextureOps::Unpremultiply(raster);
        case StepKind::PadEdges:
            return TextureOps::PadEdges(raster, step.X);
        case StepKind::NormalizeNormals:
            return TextureOps::Normals(raster, false);
        case StepKind::RebuildNormalZ:
            return TextureOps::Normals(raster, true);
    }
    return raster;  // a kind this version does not know changes nothing
}

Raster EditEngine::Resize(const Raster& raster, int32_t width, int32_t height) {
    width = HoldSide(width);
    height = HoldSide(height);
    if (width == raster.Width() && height == raster.Height()) return raster;
    Raster::CheckedBytes(width, height);  // refuse an impossible size before any work
    return Raster(
        Resampler::Resize(raster.PixelsShared(), raster.Width(), raster.Height(), width, height),
        width, height);
}

Raster EditEngine::FitInside(const Raster& raster, int32_t maxSide) {
    int32_t longer = std::max(raster.Width(), raster.Height());
    if (longer <= maxSide) return raster;
    double factor = static_cast<double>(maxSide) / longer;
    // nearbyint rounds halves to even in the default rounding mode.
    auto side = [&](int32_t s) {
        return std::max(1, static_cast<int32_t>(std::nearbyint(factor * s)));
    };
    return Resize(raster, side(raster.Width()), side(raster.Height()));
}

// [SECTION] Sizes

PixelRect EditEngine::ClampRect(int32_t width, int32_t height, const EditStep& step) {
    PixelRect r;
    r.X = std::clamp(step.X, 0, width - 1);
    r.Y = std::clamp(step.Y, 0, height - 1);
    r.Width = step.Width <= 0 ? 1 : std::min(step.Width, width - r.X);
    r.Height = step.Height <= 0 ? 1 : std::min(step.Height, height - r.Y);
    return r;
}

PixelSize EditEngine::StepSize(int32_t width, int32_t height, const EditStep& step) {
    switch (step.Kind) {
        case StepKind::Crop: {
            PixelRect r = ClampRect(width, height, step);
            return {r.Width, r.Height};
        }
        case StepKind::RotateRight:
        case StepKind::RotateLeft:
            return {height, width};
        case StepKind::Straighten:
            return StraightenSize(width, height, step.Angle);
        case StepKind::Resize:
        case StepKind::Canvas:
            return {HoldSide(step.Width), HoldSide(step.Height)};
        default:
            return {width, height};
    }
}

PixelSize EditEngine::OutputSize(int32_t width, int32_t height,
                                 const std::vector<EditStep>& steps) {
    PixelSize size{width, height};
    for (const EditStep& step : steps)
        size = StepSize(size.Width, size.Height, step);
    return size;
}

// [SECTION] Crop, turns, flips and canvas

Raster EditEngine::Crop(const Raster& raster, const PixelRect& rect) {
    if (rect.X == 0 && rect.Y == 0 && rect.Width == raster.Width() &&
        rect.Height == raster.Height())
        return raster;  // the whole picture: nothing to cut
    if (rect.X < 0 || rect.Y < 0 || rect.Width < 1 || rect.Height < 1 ||
        static_cast<int64_t>(rect.X) + rect.Width > raster.Width() ||
        static_cast<int64_t>(rect.Y) + rect.Height > raster.Height())
        throw std::invalid_argument("crop rectangle outside the picture");
    RasterBuffer out(rect.Width, rect.Height);
    const size_t rowBytes = out.Stride();
    ParallelFor(
        rect.Height,
        [&](int64_t begin, int64_t end) {
            for (int64_t y = begin; y < end; ++y)
                std::memcpy(out.Row(static_cast<int32_t>(y)),
                            raster.Data() + static_cast<size_t>(rect.Y + y) * raster.Stride() +
                                static_cast<size_t>(rect.X) * 4,
                            rowBytes);
        },
        kRowGrain * 4);
    return out.Finish();
}

Raster EditEngine::Remap(const Raster& raster, StepKind kind) {
    const int32_t w = raster.Width();
    const int32_t h = raster.Height();
    const bool turn = kind == StepKind::RotateRight || kind == StepKind::RotateLeft;
    if (!turn && kind != StepKind::Rotate180 && kind != StepKind::FlipHorizontal &&
        kind != StepKind::FlipVertical)
        return raster;
    const int32_t nw = turn ? h : w;
    const int32_t nh = turn ? w : h;
    RasterBuffer out(nw, nh);
    const uint32_t* src = reinterpret_cast<const uint32_t*>(raster.Data());
    uint32_t* dst = reinterpret_cast<uint32_t*>(out.Data());

    // The input pixel for output (x, y), as an index.
    auto source = [&](int64_t x, int64_t y) -> int64_t {
        switch (kind) {
            case StepKind::RotateRight:
                return (h - 1 - x) * w + y;
            case StepKind::RotateLeft:
                return x * w + (w - 1 - y);
            case StepKind::Rotate180:
                return (h - 1 - y) * w + (w - 1 - x);
            case StepKind::FlipHorizontal:
                return y * w + (w - 1 - x);
            default:
                return (h - 1 - y) * w + x;  // FlipVertical
        }
    };
    // Turns read the input down its columns; working in tiles of 32 x 32 output pixels keeps
    // the input lines a tile touches in cache. Flips read rows and need no tiling.
    constexpr int64_t kTile = 32;
    const int64_t bands = (nh + kTile - 1) / kTile;
    ParallelFor(bands, [&](int64_t begin, int64_t end) {
        for (int64_t band = begin; band < end; ++band) {
            int64_t y0 = band * kTile;
            int64_t y1 = std::min<int64_t>(nh, y0 + kTile);
            for (int64_t x0 = 0; x0 < nw; x0 += kTile) {
                int64_t x1 = std::min<int64_t>(nw, x0 + kTile);
                for (int64_t y = y0; y < y1; ++y) {
                    uint32_t* row = dst + y * nw;
                    for (int64_t x = x0; x < x1; ++x)
                        row[x] = src[source(x, y)];
                }
            }
        }
    });
    return out.Finish();
}

Raster EditEngine::Canvas(const Raster& raster, const EditStep& step) {
    const int32_t nw = HoldSide(step.Width);
    const int32_t nh = HoldSide(step.Height);
    RasterBuffer out(nw, nh);
    const uint32_t c = static_cast<uint32_t>(step.Color);
    const uint8_t fill[4] = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                             static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 24)};
    uint32_t fillWord;
    std::memcpy(&fillWord, fill, 4);

    // The part of the input that lands on the canvas, in canvas coordinates (64-bit: offsets
    // may be anywhere in the 32-bit range).
    const int64_t left = std::max<int64_t>(0, step.X);
    const int64_t top = std::max<int64_t>(0, step.Y);
    const int64_t right = std::min<int64_t>(nw, static_cast<int64_t>(step.X) + raster.Width());
    const int64_t bottom = std::min<int64_t>(nh, static_cast<int64_t>(step.Y) + raster.Height());
    ParallelFor(
        nh,
        [&](int64_t begin, int64_t end) {
            for (int64_t y = begin; y < end; ++y) {
                uint32_t* row = reinterpret_cast<uint32_t*>(out.Row(static_cast<int32_t>(y)));
                bool inside = y >= top && y < bottom && left < right;
                int64_t a = inside ? left : nw;
                int64_t b = inside ? right : nw;
                std::fill(row, row + a, fillWord);
                if (inside)
                    std::memcpy(row + a,
                                raster.Data() + static_cast<size_t>(y - step.Y) * raster.Stride() +
                                    static_cast<size_t>(a - step.X) * 4,
                                static_cast<size_t>(b - a) * 4);
                std::fill(row + b, row + nw, fillWord);
            }
        },
        kRowGrain);
    return out.Finish();
}

// [SECTION] Straighten

float EditEngine::StraightenScale(int32_t width, int32_t height, float angle) {
    double t = std::fabs(static_cast<double>(angle)) * kPi / 180.0;
    double ratio =
        std::max(static_cast<double>(width) / height, static_cast<double>(height) / width);
    float k = static_cast<float>(1.0 / (std::cos(t) + std::sin(t) * ratio));
    // Within a quarter turn k is at most 1. Past it the formula breaks down (a zero or negative
    // denominator); holding k within 0..1 keeps the result no larger than the input instead of
    // asking for an unbounded picture.
    if (!(k > 0.0f)) return 0.0f;
    return std::min(k, 1.0f);
}

PixelSize EditEngine::StraightenSize(int32_t width, int32_t height, float angle) {
    // A turn by nothing (or by no real number) keeps the picture as it is.
    if (!TurnsAtAll(angle)) return {width, height};
    float k = StraightenScale(width, height, angle);
    return {std::max(1, SaturatingInt(std::floor(k * static_cast<float>(width)))),
            std::max(1, SaturatingInt(std::floor(k * static_cast<float>(height))))};
}

void EditEngine::Bilinear(const Raster& source, float sx, float sy, uint8_t* out) {
    const int32_t w = source.Width();
    const int32_t h = source.Height();
    float flx = std::floor(sx);
    float fly = std::floor(sy);
    float fx = sx - flx;
    float fy = sy - fly;
    // Held within the picture before converting, so far-off (or non-real) coordinates stay
    // defined: a NaN fails the first test and lands on the low end.
    auto hold = [](float v, float hi) { return v >= -1.0f ? (v <= hi ? v : hi) : -1.0f; };
    int64_t x0 = static_cast<int64_t>(hold(flx, static_cast<float>(w)));
    int64_t y0 = static_cast<int64_t>(hold(fly, static_cast<float>(h)));
    const uint8_t* px = source.Data();
#if defined(__SSE2__)
    // The same sums with the channels as the lanes of one register (red, green, blue times a,
    // and a itself in the last lane), added tap by tap in the same order, and one division
    // for the three colours: the bytes are those of the scalar form below.
    const __m128i zero = _mm_setzero_si128();
    const __m128 rgbMask = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const __m128 oneInAlpha = _mm_setr_ps(0, 0, 0, 1);
    __m128 acc = _mm_setzero_ps();
    for (int dy = 0; dy < 2; ++dy) {
        int64_t yy = std::clamp<int64_t>(y0 + dy, 0, h - 1);
        float wy = dy == 0 ? 1 - fy : fy;
        for (int dx = 0; dx < 2; ++dx) {
            int64_t xx = std::clamp<int64_t>(x0 + dx, 0, w - 1);
            float wx = dx == 0 ? 1 - fx : fx;
            const uint8_t* p = px + (static_cast<size_t>(yy) * w + xx) * 4;
            float a = p[3] * (wx * wy);
            int32_t word;
            std::memcpy(&word, p, 4);
            __m128 v = _mm_cvtepi32_ps(
                _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero));
            v = _mm_or_ps(_mm_and_ps(v, rgbMask), oneInAlpha);
            acc = _mm_add_ps(acc, _mm_mul_ps(v, _mm_set1_ps(a)));
        }
    }
    const float sa = _mm_cvtss_f32(_mm_shuffle_ps(acc, acc, 0xFF));
    if (sa <= 0.0001f) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    __m128 q = _mm_div_ps(acc, _mm_setr_ps(sa, sa, sa, 1.0f));
    q = _mm_min_ps(_mm_max_ps(_mm_add_ps(q, _mm_set1_ps(0.5f)), _mm_setzero_ps()),
                   _mm_set1_ps(255.0f));
    __m128i bytes = _mm_cvttps_epi32(q);
    bytes = _mm_packs_epi32(bytes, bytes);
    bytes = _mm_packus_epi16(bytes, bytes);
    const int32_t packed = _mm_cvtsi128_si32(bytes);
    std::memcpy(out, &packed, 4);
#else
    float sa = 0, sr = 0, sg = 0, sb = 0;
    for (int dy = 0; dy < 2; ++dy) {
        int64_t yy = std::clamp<int64_t>(y0 + dy, 0, h - 1);
        float wy = dy == 0 ? 1 - fy : fy;
        for (int dx = 0; dx < 2; ++dx) {
            int64_t xx = std::clamp<int64_t>(x0 + dx, 0, w - 1);
            float wx = dx == 0 ? 1 - fx : fx;
            const uint8_t* p = px + (static_cast<size_t>(yy) * w + xx) * 4;
            float a = p[3] * (wx * wy);
            sa += a;
            sr += p[0] * a;
            sg += p[1] * a;
            sb += p[2] * a;
        }
    }
    if (sa <= 0.0001f) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    out[0] = ToByte(sr / sa);
    out[1] = ToByte(sg / sa);
    out[2] = ToByte(sb / sa);
    out[3] = ToByte(sa);
#endif
}

Raster EditEngine::Straighten(const Raster& raster, float angle) {
    if (!TurnsAtAll(angle)) return raster;
    const PixelSize size = StraightenSize(raster.Width(), raster.Height(), angle);
    const int32_t nw = size.Width;
    const int32_t nh = size.Height;
    RasterBuffer out(nw, nh);
    double a = static_cast<double>(angle) * kPi / 180.0;
    const float c = static_cast<float>(std::cos(a));
    const float s = static_cast<float>(std::sin(a));
    const float halfW = static_cast<float>(raster.Width()) / 2.0f;
    const float halfH = static_cast<float>(raster.Height()) / 2.0f;
    const float halfNw = static_cast<float>(nw) / 2.0f;
    const float halfNh = static_cast<float>(nh) / 2.0f;
    ParallelFor(
        nh,
        [&](int64_t begin, int64_t end) {
            for (int64_t y = begin; y < end; ++y) {
                uint8_t* row = out.Row(static_cast<int32_t>(y));
                float dy = static_cast<float>(y) + 0.5f - halfNh;
                for (int32_t x = 0; x < nw; ++x) {
                    float dx = static_cast<float>(x) + 0.5f - halfNw;
                    float sx = halfW + dx * c + dy * s - 0.5f;
                    float sy = dy * c + (halfH - dx * s) - 0.5f;
                    Bilinear(raster, sx, sy, row + static_cast<size_t>(x) * 4);
                }
            }
        },
        kRowGrain);
    return out.Finish();
}

}  // namespace lumora

// The "edits" suite: geometry steps, look adjustments, blur and sharpen, automatic levels, the
// undo history, the preview path against the saved result, and one timing line for a large
// picture. All pictures are built in memory; the suite touches no file.
//
// Index
//   [SECTION] Fixtures
//   [SECTION] Geometry
//   [SECTION] Look
//   [SECTION] Spatial
//   [SECTION] Automatic levels and history
//   [SECTION] Preview against result
//   [SECTION] Timing
//   [SECTION] Entry
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "edit/EditEngine.h"
#include "selftest/SelfTest.h"
#include "selftest/Suites.h"
#include "selftest/edits/RasterFixtures.h"

namespace lumora {

namespace {

using fixtures::At;
using fixtures::Flat;
using fixtures::Pixel;
using fixtures::SameBytes;

// [SECTION] Fixtures

// Pixel (x, y) is (x, y, 7, 255): a pixel tells where it came from.
Raster Coordinates(int32_t width, int32_t height) {
    std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = px.data() + (static_cast<size_t>(y) * width + x) * 4;
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = 7;
            p[3] = 255;
        }
    return Raster(std::move(px), width, height);
}

// Smooth gradients with a diagonal ripple: photo-like, with detail for blur and sharpen.
Raster Photo(int32_t width, int32_t height) {
    std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* p = px.data() + static_cast<size_t>(y) * width * 4;
        for (int32_t x = 0; x < width; ++x, p += 4) {
            p[0] = static_cast<uint8_t>(40 + x * 170 / width);
            p[1] = static_cast<uint8_t>(30 + y * 150 / height);
            p[2] = static_cast<uint8_t>(60 + ((x + y) % 64) * 100 / 64);
            p[3] = 255;
        }
    }
    return Raster(std::move(px), width, height);
}

EditStep Turn(StepKind kind) {
    return EditStep{.Kind = kind};
}

EditStep CropStep(int32_t x, int32_t y, int32_t w, int32_t h) {
    return EditStep{.Kind = StepKind::Crop, .X = x, .Y = y, .Width = w, .Height = h};
}

EditStep StraightenStep(float angle) {
    return EditStep{.Kind = StepKind::Straighten, .Angle = angle};
}

bool Is(const Pixel& p, Pixel expected) {
    return p == expected;
}

// Mean absolute difference over red, green and blue, walking a's pixels.
double MeanDifference(const Raster& a, const Raster& b) {
    double sum = 0;
    const size_t n = a.ByteCount();
    for (size_t i = 0; i < n; i += 4)
        for (int c = 0; c < 3; ++c)
            sum += std::abs(int(a.Data()[i + c]) - int(b.Data()[i + c]));
    return sum / (3.0 * static_cast<double>(n / 4));
}

// [SECTION] Geometry

void Geometry() {
    const Raster p = Coordinates(5, 3);

    Raster t = EditEngine::Step(p, Turn(StepKind::RotateRight));
    SelfTest::Check(t.Width() == 3 && t.Height() == 5, "turning right swaps the sides");
    SelfTest::Check(At(t, 2, 0)[0] == 0 && At(t, 2, 0)[1] == 0 && At(t, 0, 0)[0] == 0 &&
                        At(t, 0, 0)[1] == 2 && At(t, 2, 4)[0] == 4 && At(t, 2, 4)[1] == 0,
                    "turning right moves the corners clockwise");

    Raster l = EditEngine::Step(p, Turn(StepKind::RotateLeft));
    SelfTest::Check(At(l, 0, 0)[0] == 4 && At(l, 0, 0)[1] == 0 && At(l, 2, 0)[0] == 4 &&
                        At(l, 2, 0)[1] == 2 && At(l, 0, 4)[0] == 0 && At(l, 0, 4)[1] == 0,
                    "turning left moves the corners counter-clockwise");

    std::vector<EditStep> fourTurns(4, Turn(StepKind::RotateRight));
    SelfTest::Check(SameBytes(EditEngine::ApplySteps(p, fourTurns), p),
                    "four turns give the picture back");

    Raster half = EditEngine::Step(p, Turn(StepKind::Rotate180));
    SelfTest::Check(At(half, 0, 0)[0] == 4 && At(half, 0, 0)[1] == 2,
                    "a half turn reverses both directions");

    Raster h = EditEngine::Step(p, Turn(StepKind::FlipHorizontal));
    Raster v = EditEngine::Step(p, Turn(StepKind::FlipVertical));
    SelfTest::Check(
        At(h, 0, 1)[0] == 4 && At(h, 0, 1)[1] == 1 && At(v, 2, 0)[0] == 2 && At(v, 2, 0)[1] == 2,
        "flips mirror the picture");
    SelfTest::Check(SameBytes(EditEngine::Step(h, Turn(StepKind::FlipHorizontal)), p),
                    "a flip twice is nothing");

    Raster c = EditEngine::Step(p, CropStep(1, 1, 3, 2));
    SelfTest::Check(c.Width() == 3 && c.Height() == 2 && At(c, 0, 0)[0] == 1 &&
                        At(c, 0, 0)[1] == 1 && At(c, 2, 1)[0] == 3 && At(c, 2, 1)[1] == 2,
                    "a crop keeps the chosen rectangle");
    Raster out = EditEngine::Step(p, CropStep(3, 2, 100, 100));
    SelfTest::Check(out.Width() == 2 && out.Height() == 1,
                    "a crop that sticks out is trimmed to the picture");
    SelfTest::Check(EditEngine::Step(p, CropStep(-5, -5, 0, 0)).Width() == 1,
                    "a crop is never empty");

    Raster resized = EditEngine::Step(Flat(40, 20, {10, 20, 30, 255}),
                                      EditStep{.Kind = StepKind::Resize, .Width = 10, .Height = 5});
    SelfTest::Check(
        resized.Width() == 10 && resized.Height() == 5 && Is(At(resized, 3, 2), {10, 20, 30, 255}),
        "resize keeps the colours");

    Raster big = EditEngine::Step(Flat(4, 4, {200, 0, 0, 255}),
                                  EditStep{.Kind = StepKind::Canvas,
                                           .X = 2,
                                           .Y = 1,
                                           .Width = 8,
                                           .Height = 6,
                                           .Color = static_cast<int32_t>(0xFF0000FFu)});
    SelfTest::Check(big.Width() == 8 && big.Height() == 6 && Is(At(big, 2, 1), {200, 0, 0, 255}) &&
                        Is(At(big, 0, 0), {0, 0, 255, 255}) && Is(At(big, 7, 5), {0, 0, 255, 255}),
                    "a bigger canvas puts the picture in place and fills the rest");
    Raster small = EditEngine::Step(
        Coordinates(10, 10),
        EditStep{.Kind = StepKind::Canvas, .X = -3, .Y = -3, .Width = 4, .Height = 4});
    SelfTest::Check(At(small, 0, 0)[0] == 3 && At(small, 0, 0)[1] == 3,
                    "a smaller canvas trims from the side the offset says");

    SelfTest::Check(EditEngine::Step(p, StraightenStep(0)).SameAs(p),
                    "straightening by nothing is nothing");
    Raster s = EditEngine::Step(Flat(300, 200, {90, 120, 150, 255}), StraightenStep(10));
    bool opaque = true;
    for (size_t i = 3; i < s.ByteCount(); i += 4)
        opaque = opaque && s.Data()[i] == 255;
    SelfTest::Check(opaque && Is(At(s, s.Width() / 2, s.Height() / 2), {90, 120, 150, 255}),
                    "a straightened picture has no empty corners");
    SelfTest::Check(s.Width() < 300 && s.Height() < 200 &&
                        std::abs(static_cast<double>(s.Width()) / s.Height() - 1.5) < 0.02,
                    "and keeps its shape, a little smaller");
    Raster m = EditEngine::Step(Coordinates(101, 101), StraightenStep(90.0f / 7.0f));
    SelfTest::Check(std::abs(At(m, m.Width() / 2, m.Height() / 2)[0] - 50) <= 1,
                    "the middle stays in the middle");
    Raster k = EditEngine::Step(Coordinates(200, 200), StraightenStep(10));
    SelfTest::Check(At(k, 2, k.Height() / 2)[1] > At(k, k.Width() - 3, k.Height() / 2)[1] + 10,
                    "a positive angle turns the picture clockwise");

    const std::vector<EditStep> list = {
        CropStep(10, 10, 80, 50),
        Turn(StepKind::RotateRight),
        StraightenStep(5),
        EditStep{.Kind = StepKind::Resize, .Width = 33, .Height = 77},
        EditStep{.Kind = StepKind::Canvas, .X = 3, .Y = 3, .Width = 50, .Height = 90},
    };
    Raster done = EditEngine::ApplySteps(Coordinates(200, 120), list);
    PixelSize planned = EditEngine::OutputSize(200, 120, list);
    SelfTest::Check(done.Width() == planned.Width && done.Height() == planned.Height,
                    "the planned size is the size you get");
}

// [SECTION] Look

int32_t RedAfter(const Raster& picture, const Adjustments& a) {
    return At(EditEngine::ApplyAdjustments(picture, a, 1), 0, 0)[0];
}

void Look() {
    const Raster g4 = Flat(4, 4, {128, 128, 128, 255});
    SelfTest::Check(EditEngine::ApplyAdjustments(g4, Adjustments::Neutral(), 1).SameAs(g4),
                    "no adjustments return the same picture");
    SelfTest::Check(RedAfter(g4, {.Exposure = 1}) > 170, "plus one stop of exposure brightens");
    SelfTest::Check(RedAfter(g4, {.Exposure = -1}) < 100, "minus one stop darkens");
    int32_t doubled = RedAfter(Flat(1, 1, {100, 100, 100, 255}), {.Exposure = 1});
    SelfTest::Check(doubled >= 137 && doubled <= 139, "one stop doubles the light (100 becomes " +
                                                          std::to_string(doubled) + ", about 138)");
    SelfTest::Check(
        Is(At(EditEngine::ApplyAdjustments(Flat(2, 2, {255, 255, 255, 255}), {.Exposure = 3}, 1), 0,
              0),
           {255, 255, 255, 255}),
        "highlights clip cleanly");

    Pixel warm = At(EditEngine::ApplyAdjustments(g4, {.Temperature = 80}, 1), 0, 0);
    Pixel cool = At(EditEngine::ApplyAdjustments(g4, {.Temperature = -80}, 1), 0, 0);
    SelfTest::Check(warm[0] > warm[2] && cool[2] > cool[0],
                    "temperature warms towards orange and cools towards blue");
    Pixel tint = At(EditEngine::ApplyAdjustments(g4, {.Tint = 80}, 1), 0, 0);
    SelfTest::Check(tint[1] < tint[0] && tint[1] < tint[2], "tint moves between green and magenta");

    SelfTest::Check(RedAfter(Flat(2, 1, {100, 100, 100, 255}), {.Contrast = 60}) < 100,
                    "contrast darkens below the middle");
    SelfTest::Check(RedAfter(Flat(1, 1, {160, 160, 160, 255}), {.Contrast = 60}) > 160,
                    "and brightens above it");
    SelfTest::Check(RedAfter(Flat(1, 1, {100, 100, 100, 255}), {.Contrast = -60}) > 100,
                    "less contrast pulls towards the middle");
    SelfTest::Check(RedAfter(g4, {.Gamma = 2}) > 170, "gamma above one brightens the middle tones");
    SelfTest::Check(RedAfter(Flat(1, 1, {0, 0, 0, 255}), {.Gamma = 2}) == 0,
                    "and leaves black black");
    const Adjustments levels{.BlackPoint = 50, .WhitePoint = 200};
    SelfTest::Check(RedAfter(Flat(1, 1, {50, 50, 50, 255}), levels) == 0 &&
                        RedAfter(Flat(1, 1, {200, 200, 200, 255}), levels) == 255,
                    "levels map the chosen black and white to the ends");

    const Raster reddish = Flat(2, 2, {200, 40, 40, 255});
    Pixel y = At(EditEngine::ApplyAdjustments(reddish, {.Grayscale = true}, 1), 0, 0);
    SelfTest::Check(std::abs(y[0] - y[1]) <= 1 && std::abs(y[1] - y[2]) <= 1,
                    "grayscale removes the colour");
    SelfTest::Check(std::abs(RedAfter(reddish, {.Saturation = -100}) - y[0]) <= 1,
                    "full desaturation is grayscale");
    Pixel vivid =
        At(EditEngine::ApplyAdjustments(Flat(1, 1, {150, 100, 100, 255}), {.Saturation = 80}, 1), 0,
           0);
    SelfTest::Check(vivid[0] - vivid[1] > 50, "saturation increases the colour");
    Pixel cyan =
        At(EditEngine::ApplyAdjustments(Flat(1, 1, {255, 0, 0, 255}), {.Hue = 180}, 1), 0, 0);
    SelfTest::Check(cyan[0] < 20 && cyan[1] > 90 && std::abs(cyan[1] - cyan[2]) <= 2,
                    "turning the hue by half a circle makes red into cyan");
    SelfTest::Check(SameBytes(EditEngine::ApplyAdjustments(reddish, {.Hue = 360}, 1),
                              EditEngine::ApplyAdjustments(reddish, {.Hue = 0.0001f}, 1)),
                    "a full turn of the hue is nothing");

    Raster inverted =
        EditEngine::ApplyAdjustments(Flat(2, 2, {10, 20, 30, 77}), {.Invert = true}, 1);
    SelfTest::Check(Is(At(inverted, 0, 0), {245, 235, 225, 77}),
                    "invert flips the colours and keeps the alpha");
    SelfTest::Check(
        Is(At(EditEngine::ApplyAdjustments(inverted, {.Invert = true}, 1), 1, 1), {10, 20, 30, 77}),
        "inverting twice gives the picture back");
    SelfTest::Check(At(EditEngine::ApplyAdjustments(Flat(1, 1, {10, 10, 10, 33}),
                                                    {.Exposure = 1, .Saturation = 20}, 1),
                       0, 0)[3] == 33,
                    "alpha is never touched by colour changes");
}

// [SECTION] Spatial

Raster GreyEdge() {
    std::vector<uint8_t> px(64 * 64 * 4);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            uint8_t v = x < 32 ? 60 : 190;
            uint8_t* p = px.data() + (y * 64 + x) * 4;
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    return Raster(std::move(px), 64, 64);
}

void Spatial() {
    const Raster f = Flat(64, 64, {120, 130, 140, 255});
    const Raster e = GreyEdge();
    Raster blurredFlat = EditEngine::ApplyAdjustments(f, {.Blur = 4}, 1);
    SelfTest::Check(Is(At(blurredFlat, 0, 0), {120, 130, 140, 255}) &&
                        Is(At(blurredFlat, 32, 32), {120, 130, 140, 255}),
                    "blurring a flat colour changes nothing, edges included");
    SelfTest::Check(
        Is(At(EditEngine::ApplyAdjustments(f, {.Sharpen = 200}, 1), 10, 10), {120, 130, 140, 255}),
        "sharpening a flat colour changes nothing");

    Raster soft = EditEngine::ApplyAdjustments(e, {.Blur = 3}, 1);
    SelfTest::Check(At(soft, 31, 10)[0] > 70 && At(soft, 32, 10)[0] < 180 &&
                        At(soft, 2, 10)[0] >= 58 && At(soft, 2, 10)[0] <= 62,
                    "a blur softens an edge and leaves the far sides alone");
    Raster sharp = EditEngine::ApplyAdjustments(e, {.Sharpen = 150, .SharpenRadius = 2}, 1);
    SelfTest::Check(At(sharp, 31, 10)[0] < 60 && At(sharp, 32, 10)[0] > 190,
                    "sharpening overshoots on both sides of an edge");
    int32_t halfScale = At(EditEngine::ApplyAdjustments(e, {.Blur = 6}, 0.5f), 30, 5)[0];
    int32_t fullScale = At(EditEngine::ApplyAdjustments(e, {.Blur = 3}, 1), 30, 5)[0];
    SelfTest::Check(std::abs(halfScale - fullScale) <= 1, "radii follow the preview scale");
    SelfTest::Check(
        EditEngine::ApplyAdjustments(Flat(1, 1, {1, 2, 3, 255}), {.Sharpen = 100, .Blur = 10}, 1)
                .Width() == 1,
        "a one-pixel picture survives blur and sharpen");
}

// [SECTION] Automatic levels and history

void AutoAndHistory() {
    std::vector<uint8_t> px(100 * 100 * 4);
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 100; ++x) {
            uint8_t* p = px.data() + (y * 100 + x) * 4;
            p[0] = p[1] = p[2] = static_cast<uint8_t>(80 + x * 80 / 99);
            p[3] = 255;
        }
    const Raster ramp(std::move(px), 100, 100);
    Adjustments a = EditEngine::AutoLevels(ramp, Adjustments::Neutral(), 0.005f);
    SelfTest::Check(
        a.BlackPoint >= 78 && a.BlackPoint <= 84 && a.WhitePoint >= 156 && a.WhitePoint <= 162,
        "auto levels find the used range (" + std::to_string(a.BlackPoint) + ".." +
            std::to_string(a.WhitePoint) + ")");
    Raster stretched = EditEngine::ApplyAdjustments(ramp, a, 1);
    SelfTest::Check(At(stretched, 0, 0)[0] <= 3 && At(stretched, 99, 0)[0] >= 252,
                    "and stretch it to the full range");
    SelfTest::Check(EditEngine::AutoLevels(Flat(8, 8, {100, 100, 100, 255}), Adjustments::Neutral(),
                                           0.005f) == Adjustments::Neutral(),
                    "a flat picture is left alone");

    EditHistory history;
    SelfTest::Check(
        history.UndoCount() == 0 && history.RedoCount() == 0 && history.Current().IsEmpty(),
        "history starts empty");
    const EditState s1 = EditState::Empty().WithAdjust({.Exposure = 1});
    bool first = history.Push(s1);
    bool second = history.Push(s1);
    SelfTest::Check(first && !second, "a new state is recorded, the same one again is not");
    const EditState s2 = s1.With(CropStep(0, 0, 10, 10));
    history.Push(s2);
    bool undone = history.Undo();
    SelfTest::Check(undone && history.Current() == s1 && history.RedoCount() >= 1,
                    "undo goes back one step");
    bool redone = history.Redo();
    SelfTest::Check(redone && history.Current() == s2, "redo goes forward again");
    history.Undo();
    history.Push(s1.WithAdjust({.Exposure = 2}));
    SelfTest::Check(history.RedoCount() == 0, "a new change clears redo");
    history.Undo();
    history.Undo();
    SelfTest::Check(history.Current().IsEmpty() && !history.Undo(), "undo stops at the start");

    EditHistory bounded;
    for (int i = 1; i <= 150; ++i)
        bounded.Push(EditState::Empty().WithAdjust({.Exposure = static_cast<float>(i) / 100}));
    int undos = 0;
    while (bounded.Undo())
        ++undos;
    SelfTest::Check(undos == 100, "history is bounded");
}

// [SECTION] Preview against result

void PreviewMatchesResult() {
    const Raster photo = Photo(1200, 800);
    const EditState q = EditState::Empty()
                            .With(CropStep(100, 50, 900, 600))
                            .WithAdjust({.Exposure = 0.4f,
                                         .Contrast = 25,
                                         .Saturation = 30,
                                         .Temperature = 15,
                                         .Gamma = 1.2f,
                                         .Sharpen = 60,
                                         .SharpenRadius = 1.5f,
                                         .Blur = 2});
    Raster saved = EditEngine::FitInside(EditEngine::Render(photo, q, 1), 450);
    // The edit mode's preview: steps at full size, shrink, then the adjustments with radii
    // scaled to the shrunken copy.
    Raster stepped = EditEngine::ApplySteps(photo, q.Ops());
    Raster small = EditEngine::FitInside(stepped, 450);
    float scale = static_cast<float>(small.Width()) / static_cast<float>(stepped.Width());
    Raster preview = EditEngine::ApplyAdjustments(small, q.Adjust(), scale);
    bool sameShape = preview.Width() == saved.Width() && preview.Height() == saved.Height();
    SelfTest::Check(sameShape, "preview and result have the same shape");
    double mean = sameShape ? MeanDifference(preview, saved) : 255.0;
    SelfTest::Check(mean < 2.0, "the preview matches the saved result (mean difference " +
                                    SelfTest::Fixed(mean, 2) + " of 255)");

    const EditState q2 =
        EditState::Empty().WithAdjust({.Exposure = -0.5f, .Saturation = 40, .Hue = 20});
    Raster a = EditEngine::FitInside(EditEngine::Render(photo, q2, 1), 300);
    Raster b = EditEngine::Render(EditEngine::FitInside(photo, 300), q2, 1);
    double colourMean = a.ByteCount() == b.ByteCount() ? MeanDifference(a, b) : 255.0;
    SelfTest::Check(colourMean < 1.0, "colour changes commute with resizing (mean difference " +
                                          SelfTest::Fixed(colourMean, 2) + ")");
}

// [SECTION] Timing

template <class F>
int64_t Milliseconds(F f) {
    auto start = std::chrono::steady_clock::now();
    f();
    auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

void Timing() {
    const Raster photo = Photo(6000, 4000);
    int64_t colour = Milliseconds([&] {
        EditEngine::ApplyAdjustments(
            photo, {.Exposure = 0.3f, .Contrast = 20, .Saturation = 25, .Hue = 10}, 1);
    });
    int64_t blur = Milliseconds([&] { EditEngine::ApplyAdjustments(photo, {.Blur = 3}, 1); });
    int64_t sharpen = Milliseconds(
        [&] { EditEngine::ApplyAdjustments(photo, {.Sharpen = 100, .SharpenRadius = 1.5f}, 1); });
    int64_t straighten = Milliseconds([&] { EditEngine::Step(photo, StraightenStep(3)); });
    int64_t turn = Milliseconds([&] { EditEngine::Step(photo, Turn(StepKind::RotateRight)); });
    SelfTest::Line("timing: edits on 6000x4000: colour " + std::to_string(colour) + " ms, blur " +
                   std::to_string(blur) + " ms, sharpen " + std::to_string(sharpen) +
                   " ms, straighten " + std::to_string(straighten) + " ms, turn " +
                   std::to_string(turn) + " ms");
}

}  // namespace

// [SECTION] Entry

void EditTests::Run() {
    Geometry();
    Look();
    Spatial();
    AutoAndHistory();
    PreviewMatchesResult();
    Timing();
}

}  // namespace lumora

// The "native" suite's WebP groups: still round trips (lossless exact under transparent pixels,
// lossy within tolerance, scaled decode) and animations (written, opened, frames fetched out of
// order with their durations, out-of-range frame, first frame as the still decode).
#include <memory>
#include <string>
#include <vector>

#include "NativeCodecTests.h"
#include "codec/NativeCore.h"
#include "codec/NativeWebP.h"
#include "selftest/SelfTest.h"

namespace lumora {

void NativeCodecTests::WebP() {
    std::vector<uint8_t> a = Pattern(64, 48, true);
    for (size_t x = 0; x < 64; ++x) {
        a[x * 4] = 77;
        a[x * 4 + 3] = 0;
    }
    const std::vector<uint8_t> l = NativeWebP::Encode(a, 64, 48, 75, true);
    const WebPInfo i = NativeWebP::Info(l);
    SelfTest::Check(
        i.Width == 64 && i.Height == 48 && i.HasAlpha && !i.HasAnimation && i.Format == 2,
        "webp lossless info");
    SelfTest::Check(NativeWebP::Decode(l, {0, 0}, true, true).Pixels() == a, "webp lossless exact");

    const std::vector<uint8_t> b = Pattern(400, 300, false);
    const std::vector<uint8_t> s = NativeWebP::Encode(b, 400, 300, 90, false);
    double mean = Diff(b, NativeWebP::Decode(s, {0, 0}, true, true).Pixels(), 7).first;
    SelfTest::Check(mean < 4,
                    "webp lossy within tolerance (mean " + SelfTest::Fixed(mean, 2) + ")");
    SelfTest::Check(NativeWebP::Info(s).Format == 1, "webp lossy info");

    const DecodedImage h = NativeWebP::Decode(s, {100, 100}, true, true);
    SelfTest::Check(h.Width() == 100 && h.Height() == 75 && h.SourceWidth() == 400 && h.IsReduced(),
                    "webp scaled decode size");
    const std::vector<uint8_t> r = NativePixels::Resize(b, 400, 300, 100, 75);
    mean = Diff(r, h.Pixels(), 7).first;
    SelfTest::Check(mean < 6, "webp scaled decode content (mean " + SelfTest::Fixed(mean, 2) + ")");
}

void NativeCodecTests::WebPAnimation() {
    std::vector<uint8_t> frames(12288);
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 1024; ++i) {
            uint8_t* p = &frames[(static_cast<size_t>(f) * 1024 + i) * 4];
            p[0] = static_cast<uint8_t>(f * 100);
            p[1] = static_cast<uint8_t>((i * 8) % 256);
            p[2] = 50;
            p[3] = 255;
        }
    const int32_t durations[3] = {100, 200, 300};
    const std::vector<uint8_t> bytes =
        NativeWebP::EncodeAnimation(frames, 3, 32, 32, durations, 80, true, 0);
    const WebPInfo i = NativeWebP::Info(bytes);
    SelfTest::Check(i.HasAnimation && i.FrameCount == 3 && i.LoopCount == 0,
                    "webp animation info (" + std::to_string(i.FrameCount) + " frames)");

    // The object closes its handle when it goes out of scope, also when a step throws.
    std::unique_ptr<NativeWebPAnimation> anim = NativeWebPAnimation::Open(bytes);
    SelfTest::Check(anim->FrameCount() == 3 && anim->Width() == 32 && anim->Height() == 32,
                    "webp animation open");
    const WebPFrame f1 = anim->GetFrame(1);
    const auto& p1 = *f1.Pixels;
    SelfTest::Check(f1.DurationMs == 200 && p1.at(0) == 100 && p1.at(9) == 16,
                    "webp frame 1 (" + std::to_string(f1.DurationMs) + " ms, r " +
                        std::to_string(p1.at(0)) + ")");
    const WebPFrame f2 = anim->GetFrame(2);
    const WebPFrame f0 = anim->GetFrame(0);
    SelfTest::Check(f2.DurationMs == 300 && f2.Pixels->at(0) == 200 && f0.Pixels->at(0) == 0 &&
                        f0.DurationMs == 100,
                    "webp frames 2 and 0");
    SelfTest::Check(Throws([&] { anim->GetFrame(3); }, -6), "webp frame out of range");
    const DecodedImage d = NativeWebP::Decode(bytes, {16, 16}, true, true);
    SelfTest::Check(d.Width() == 16 && d.Pixels().at(0) == 0,
                    "webp animation decode gives frame 0");
    anim->Dispose();
}

}  // namespace lumora

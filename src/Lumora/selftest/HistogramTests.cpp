// The "histogram" suite: what is counted per channel and in luma, the parallel path on a large
// ramp, the peak and the empty input.
#include <numeric>
#include <vector>

#include "pixels/Histogram.h"
#include "selftest/SelfTest.h"
#include "selftest/Suites.h"

namespace lumora {

namespace {

uint64_t Sum(const std::array<uint32_t, 256>& a) {
    return std::accumulate(a.begin(), a.end(), uint64_t{0});
}

}  // namespace

void HistogramTests::Run() {
    const std::vector<uint8_t> three = {10, 20, 30, 255, 200, 0, 0, 128, 77, 77, 77, 0};
    Histogram h = Histogram::Compute(three);
    SelfTest::Equal(int64_t{2}, h.Total, "fully transparent pixels are not counted");
    SelfTest::Check(
        h.Red[10] == 1 && h.Red[200] == 1 && h.Green[20] == 1 && h.Green[0] == 1 && h.Blue[30] == 1,
        "each channel counts its values");
    SelfTest::Check(Sum(h.Luma) == 2, "brightness counts every pixel once");

    const size_t n = 3000000;
    std::vector<uint8_t> ramp(n * 4);
    for (size_t i = 0; i < n; ++i) {
        const auto v = static_cast<uint8_t>(i % 256);
        ramp[i * 4] = ramp[i * 4 + 1] = ramp[i * 4 + 2] = v;
        ramp[i * 4 + 3] = 255;
    }
    Histogram l = Histogram::Compute(ramp);
    SelfTest::Equal(int64_t{3000000}, l.Total, "a large picture is counted completely");
    const int64_t at7 = l.Red[7];
    SelfTest::Check(Sum(l.Red) == 3000000 && at7 >= 11717 && at7 <= 11719,
                    "the parallel count matches an even ramp");
    SelfTest::Check(l.Peak > 0 && uint64_t{l.Luma[0]} + l.Luma[255] > 0,
                    "the peak ignores the clipped end bins but they are counted");

    SelfTest::Equal(int64_t{0}, Histogram::Compute({}).Total,
                    "an empty picture has an empty histogram");
}

}  // namespace lumora

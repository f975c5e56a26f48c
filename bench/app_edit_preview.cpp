// The edit mode's live preview on a 6000 x 4000 picture: a slider change until its preview is
// posted, against the full-size render of the same state (the reference, same run). With three
// geometry steps cached the change should cost about the same as without any.
//   build/bin/bench_app --benchmark_filter=EditPreview
#include <benchmark/benchmark.h>

#include <memory>

#include "Done.h"
#include "edit/EditEngine.h"
#include "viewer/EditJobs.h"

namespace lumora {
namespace {

constexpr int32_t kWidth = 6000, kHeight = 4000;

const DecodedImage& Photo() {
    static const DecodedImage photo = [] {
        std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
        return DecodedImage(std::move(bytes), ImageInfo{}, kWidth, kHeight, kWidth, kHeight);
    }();
    return photo;
}

std::vector<EditStep> ThreeSteps() {
    return {EditStep{.Kind = StepKind::RotateRight}, EditStep{.Kind = StepKind::FlipHorizontal},
            EditStep{.Kind = StepKind::Crop, .X = 100, .Y = 100, .Width = 3800, .Height = 5800}};
}

void SliderChange(benchmark::State& state, std::vector<EditStep> steps) {
    auto posts = std::make_shared<bench::Done>();
    auto jobs = std::make_shared<EditJobs>([posts] { posts->Hit(); });
    jobs->Begin(Photo());
    // The first render applies the steps and fits the proxy; the changes after it reuse both.
    jobs->ScheduleRender({EditState(steps), false});
    posts->WaitFor(1);
    int64_t expected = 1;
    float exposure = 0;
    for (auto _ : state) {
        exposure += 0.01f;
        jobs->ScheduleRender({EditState(steps, Adjustments{.Exposure = exposure}), false});
        posts->WaitFor(++expected);
        benchmark::DoNotOptimize(jobs->RenderResult.Take());
    }
    jobs->WaitIdle();
}

void BM_EditPreview_FullRenderReference(benchmark::State& state) {
    const Raster base = Raster::From(Photo());
    float exposure = 0;
    for (auto _ : state) {
        exposure += 0.01f;
        benchmark::DoNotOptimize(
            EditEngine::Render(base, EditState({}, Adjustments{.Exposure = exposure}), 1.0f));
    }
}
BENCHMARK(BM_EditPreview_FullRenderReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EditPreview_SliderChange(benchmark::State& state) {
    SliderChange(state, {});
}
BENCHMARK(BM_EditPreview_SliderChange)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EditPreview_SliderChangeThreeCachedSteps(benchmark::State& state) {
    SliderChange(state, ThreeSteps());
}
BENCHMARK(BM_EditPreview_SliderChangeThreeCachedSteps)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A geometry change as a person makes it: a turn added, then taken back (undo), alternately.
// Each preview starts from the cached geometry when it can; the undo needs no step at all.
void BM_EditPreview_TurnAndUndo(benchmark::State& state) {
    auto posts = std::make_shared<bench::Done>();
    auto jobs = std::make_shared<EditJobs>([posts] { posts->Hit(); });
    jobs->Begin(Photo());
    std::vector<EditStep> steps = ThreeSteps();
    jobs->ScheduleRender({EditState(steps), false});
    posts->WaitFor(1);
    int64_t expected = 1;
    bool turned = false;
    int64_t turns = 0;
    for (auto _ : state) {
        // Each turn is new (right and left by turns), so no earlier result can stand for it.
        if (turned)
            steps.pop_back();
        else
            steps.push_back(
                EditStep{.Kind = ++turns % 2 ? StepKind::RotateRight : StepKind::RotateLeft});
        turned = !turned;
        jobs->ScheduleRender({EditState(steps), false});
        posts->WaitFor(++expected);
        benchmark::DoNotOptimize(jobs->RenderResult.Take());
    }
    jobs->WaitIdle();
}
BENCHMARK(BM_EditPreview_TurnAndUndo)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace lumora

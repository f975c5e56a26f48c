// The edit mode's background side on the real thread pool: the geometry cache's prefix reuse,
// renders collapsing while one runs, results of a closed editor marked stale, and failures of the
// full-size load (running out of memory included). Built plainly and under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "viewer/EditJobs.h"

namespace lumora {
namespace {

DecodedImage Gray(int32_t w, int32_t h, uint8_t value = 128) {
    return DecodedImage(std::vector<uint8_t>(size_t(w) * h * 4, value), ImageInfo{}, w, h, w, h);
}

// Holds render passes until opened; counts what the passes read.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::vector<float> exposures;  // the state each pass read

    void Attach(EditJobs& jobs) {
        jobs.AfterRead = [this](const EditJobs::Pending& pending) {
            std::unique_lock lock(mutex);
            exposures.push_back(pending.State.Adjust().Exposure);
            changed.notify_all();
            changed.wait(lock, [this] { return open; });
        };
    }
    void WaitForPasses(size_t n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return exposures.size() >= n; });
    }
    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

EditJobs::Pending WithExposure(float exposure) {
    return {EditState({}, Adjustments{.Exposure = exposure}), false};
}

std::shared_ptr<EditJobs> Jobs(std::atomic<int>* posts) {
    return std::make_shared<EditJobs>([posts] { ++*posts; });
}

TEST(EditJobs, PrefixTable) {
    const EditStep a{.Kind = StepKind::RotateRight}, b{.Kind = StepKind::FlipHorizontal},
        c{.Kind = StepKind::Crop, .X = 1, .Y = 1, .Width = 2, .Height = 2};
    const struct {
        std::vector<EditStep> prefix, steps;
        bool expected;
    } cases[] = {
        {{}, {}, true},       {{}, {a}, true},      {{a}, {a, b}, true},     {{a, b}, {a, b}, true},
        {{a, b}, {a}, false}, {{b}, {a, b}, false}, {{a, c}, {a, b}, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].expected, EditJobs::IsPrefix(cases[i].prefix, cases[i].steps)) << i;
}

TEST(EditJobs, GeometryStepsAreCachedByPrefix) {
    std::atomic<int> posts = 0;
    auto jobs = Jobs(&posts);
    jobs->Begin(Gray(8, 6));
    const EditStep turn{.Kind = StepKind::RotateRight}, flip{.Kind = StepKind::FlipVertical},
        crop{.Kind = StepKind::Crop, .X = 1, .Y = 1, .Width = 3, .Height = 4};
    const struct {
        std::vector<EditStep> steps;
        int64_t applied;  // steps run by this call
        int32_t width, height;
    } calls[] = {
        {{turn}, 1, 6, 8},
        {{turn, flip}, 1, 6, 8},        // one more step on the cached geometry
        {{turn, flip}, 0, 6, 8},        // nothing new
        {{turn, flip, crop}, 1, 3, 4},  // again only the new one
        {{turn}, 1, 6, 8},              // an undo of two steps restarts from the base
        {{}, 0, 8, 6},                  // back to the base itself
        {{flip, turn}, 2, 6, 8},
        {{flip, turn, crop}, 1, 3, 4},
        {{flip, turn}, 0, 6, 8},        // an undo of one step takes the level before
        {{flip, turn, crop}, 0, 3, 4},  // and its redo the level after
        {{flip, turn}, 0, 6, 8},
        {{flip}, 1, 8, 6},  // a second undo in a row starts again
    };
    for (size_t i = 0; i < std::size(calls); ++i) {
        std::lock_guard lock(jobs->EditLock);
        const int64_t before = jobs->StepsApplied;
        const auto [geometry, proxy] = jobs->GeometryAndProxy(calls[i].steps);
        EXPECT_EQ(calls[i].applied, jobs->StepsApplied - before) << i;
        EXPECT_EQ(calls[i].width, geometry.Width()) << i;
        EXPECT_EQ(calls[i].height, geometry.Height()) << i;
        EXPECT_TRUE(proxy.SameAs(geometry)) << i;  // small pictures are their own proxy
        EXPECT_EQ(calls[i].steps, jobs->CachedSteps) << i;
    }
}

TEST(EditJobs, ProxyIsFittedInto3840) {
    std::atomic<int> posts = 0;
    auto jobs = Jobs(&posts);
    jobs->Begin(Gray(5000, 20));
    std::lock_guard lock(jobs->EditLock);
    const auto [geometry, proxy] = jobs->GeometryAndProxy({});
    EXPECT_EQ(5000, geometry.Width());
    EXPECT_EQ(EditJobs::kProxySide, proxy.Width());
}

// The steps of a big photo take long; the UI thread asks HasBase and Generation on every edit
// action and must not wait for them behind the lock.
TEST(EditJobs, GeometryStepsRunWithoutTheLock) {
    std::atomic<int> posts = 0;
    auto jobs = Jobs(&posts);
    jobs->Begin(Gray(64, 48));
    int passes = 0;
    bool lockFree = false;
    jobs->WhileStepping = [&] {
        ++passes;
        std::thread ui([&] {
            if (!jobs->EditLock.try_lock()) return;
            lockFree = true;
            jobs->EditLock.unlock();
        });
        ui.join();
    };
    jobs->ScheduleRender({EditState({EditStep{.Kind = StepKind::RotateRight}}), false});
    jobs->WaitIdle();
    EXPECT_EQ(1, passes);
    EXPECT_TRUE(lockFree);
    const std::optional<EditJobs::Rendered> result = jobs->RenderResult.Take();
    ASSERT_TRUE(result);
    EXPECT_EQ(48, result->Width);  // turned
    std::lock_guard lock(jobs->EditLock);
    EXPECT_EQ(1u, jobs->CachedSteps.size());  // the pass's steps were kept for the next one
    EXPECT_EQ(1, jobs->StepsApplied);
}

TEST(EditJobs, ChangesDuringARenderCollapseIntoOneMorePassWithTheNewest) {
    std::atomic<int> posts = 0;
    auto jobs = Jobs(&posts);
    Gate gate;
    gate.Attach(*jobs);
    jobs->Begin(Gray(64, 48));
    jobs->ScheduleRender(WithExposure(0.1f));
    gate.WaitForPasses(1);
    for (int i = 1; i <= 10; ++i)
        jobs->ScheduleRender(WithExposure(0.1f * static_cast<float>(i + 1)));
    gate.Open();
    jobs->WaitIdle();
    ASSERT_EQ(2u, gate.exposures.size());
    EXPECT_FLOAT_EQ(0.1f, gate.exposures[0]);
    EXPECT_FLOAT_EQ(1.1f, gate.exposures[1]);
    EXPECT_EQ(2, posts.load());  // every pass posts
    const std::optional<EditJobs::Rendered> result = jobs->RenderResult.Take();
    ASSERT_TRUE(result);
    EXPECT_EQ(jobs->Generation(), result->Generation);
    EXPECT_EQ(64, result->Width);
    std::lock_guard lock(jobs->EditLock);
    EXPECT_FALSE(jobs->RenderRunning);
    EXPECT_FALSE(jobs->RenderAgain);
}

TEST(EditJobs, ARenderAfterAResetEndsWithoutABase) {
    std::atomic<int> posts = 0;
    auto jobs = Jobs(&posts);
    Gate gate;
    gate.Attach(*jobs);
    jobs->Begin(Gray(32, 32));
    const uint64_t opened = jobs->Generation();
    jobs->ScheduleRender(WithExposure(0.5f));
    gate.WaitForPasses(1);
    // The editor closes while the pass holds its state; the pass must not touch the base.
    jobs->Reset();
    EXPECT_NE(opened, jobs->Generation());
    gate.Open();
    jobs->WaitIdle();
    EXPECT_FALSE(jobs->RenderResult.Take());
    EXPECT_FALSE(jobs->EditError.Take());
    std::lock_guard lock(jobs->EditLock);
    EXPECT_FALSE(jobs->RenderRunning);
}

TEST(EditJobs, AResultOfAnEarlierOpeningCarriesItsGeneration) {
    std::atomic<int> posts = 0;
    auto jobs = Jobs(&posts);
    Gate gate;
    gate.Attach(*jobs);
    jobs->Begin(Gray(32, 32));
    jobs->ScheduleRender(WithExposure(0.5f));
    gate.WaitForPasses(1);
    std::thread reopen([&] {
        // Closed and opened again on another picture while the pass runs.
        jobs->Reset();
        jobs->Begin(Gray(16, 16));
        gate.Open();
    });
    reopen.join();
    jobs->WaitIdle();
    if (std::optional<EditJobs::Rendered> result = jobs->RenderResult.Take())
        EXPECT_TRUE(result->Generation != jobs->Generation() || result->Width == 16);
}

TEST(EditJobs, FullSizeLoadFailures) {
    const struct {
        const char* name;
        EditJobs::Loader loader;
        const char* error;  // nullptr: loads
    } cases[] = {
        {"ok", [](const std::string&) { return Gray(4, 4); }, nullptr},
        {"failure",
         [](const std::string&) -> DecodedImage {
             throw std::runtime_error("The file is cut short.");
         },
         "Could not load the picture: The file is cut short."},
        {"memory", [](const std::string&) -> DecodedImage { throw std::bad_alloc(); },
         "Could not load the picture: there is not enough memory."},
        {"too large",
         [](const std::string&) {
             return DecodedImage(std::vector<uint8_t>(16, 0), ImageInfo{}, 2, 2, 20000, 10);
         },
         "Could not load the picture: This picture is 20000 x 10; Lumora 1.0 can save and edit "
         "pictures up to 16384 pixels on a side."},
    };
    for (const auto& c : cases) {
        std::atomic<int> posts = 0;
        auto jobs = Jobs(&posts);
        jobs->Reset();
        jobs->LoadFull("/p/a.png", c.loader);
        jobs->WaitIdle();
        EXPECT_EQ(1, posts.load()) << c.name;
        const auto error = jobs->EditError.Take();
        const auto full = jobs->FullPicture.Take();
        if (c.error) {
            ASSERT_TRUE(error) << c.name;
            EXPECT_EQ(c.error, error->Text) << c.name;
            EXPECT_FALSE(full) << c.name;
        } else {
            EXPECT_FALSE(error) << c.name;
            ASSERT_TRUE(full) << c.name;
            EXPECT_EQ(jobs->Generation(), full->Generation);
        }
    }
}

}  // namespace
}  // namespace lumora

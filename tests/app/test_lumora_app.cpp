// The application object over viewer windows made without a Win32 window: where opened paths
// go, hand-overs, a window that fails to open, posting from other threads while windows close,
// and what a window's failure leads to.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/LumoraApp.h"
#include "app/Program.h"
#include "browse/ThumbnailTextures.h"
#include "common/Errors.h"
#include "gpu/GpuTypes.h"
#include "startup/StartupWork.h"
#include "support/ScopedEnv.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerWindow.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("lumora-app-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        picture_ = (dir_ / "a.png").string();
        std::ofstream(picture_) << "not decoded here";
        data_.emplace("LUMORA_DATA", (dir_ / "data").string());
        // The crash file goes to the runtime folder, or else TMPDIR: both are the test's own.
        runtime_.emplace("XDG_RUNTIME_DIR", dir_.string());
        tmp_.emplace("TMPDIR", dir_.string());
        quietCrash_.emplace("LUMORA_QUIET_CRASH", "1");
    }
    void TearDown() override {
        windows_.clear();
        app_.reset();
        fs::remove_all(dir_);
    }

    LumoraApp& App(std::shared_ptr<SharedGpu> gpu = nullptr, const Options& options = Options{}) {
        app_ = std::make_unique<LumoraApp>(options, (dir_ / "data").string(), std::move(gpu));
        // Requested windows are windowless ones that register as a started window does.
        app_->MakeWindow = [this](LumoraApp& app, const WindowRequest&) { return Add(app); };
        return *app_;
    }

    std::shared_ptr<ViewerWindow> Add(LumoraApp& app) {
        auto w = std::make_shared<ViewerWindow>(app);
        w->Started = true;
        app.Windows().Add(w.get(), true);
        app.Rebalance();
        windows_.push_back(w);
        return w;
    }

    void Fill(LumoraApp& app, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            Add(app);
    }

    fs::path dir_;
    std::optional<test::ScopedEnv> data_, runtime_, tmp_, quietCrash_;
    std::string picture_;
    std::unique_ptr<LumoraApp> app_;
    std::vector<std::shared_ptr<ViewerWindow>> windows_;
};

const std::string kLimitToast = "Lumora shows at most 16 windows. Close one first.";
const std::string kHandOverLimitToast =
    "Lumora shows at most 16 windows; this picture opened here.";

TEST_F(AppTest, OpenGoesWhereItsKindSays) {
    struct Case {
        OpenKind kind;
        bool existing;
        int32_t waiting;   // new requests queued
        bool noteCleared;  // the path went to this window
    } cases[] = {
        {OpenKind::Dialog, true, 0, true},
        {OpenKind::Drop, true, 0, true},
        {OpenKind::Dialog, false, 0, false},  // a missing file opens nothing, quietly
        {OpenKind::Drop, false, 0, false},
        {OpenKind::NewWindowCommand, true, 1, false},
        {OpenKind::OpenNewWindowCommand, true, 1, false},
        {OpenKind::GridClick, true, 1, false},
        {static_cast<OpenKind>(42), true, 0, true},  // unknown kinds reuse
    };
    for (const Case& c : cases) {
        LumoraApp& app = App();
        auto w = Add(app);
        w->ErrorText = "note";
        const std::string path = c.existing ? picture_ : (dir_ / "missing.png").string();
        app.Open(c.kind, path, *w, nullptr);
        const int kind = static_cast<int>(c.kind);
        EXPECT_EQ(c.waiting, app.WaitingCount()) << kind;
        EXPECT_EQ(c.noteCleared, !w->ErrorText.has_value()) << kind;
        EXPECT_FALSE(w->Toast) << kind;
    }
}

TEST_F(AppTest, NewWindowsStopAtSixteenCountingWaitingOnes) {
    LumoraApp& app = App();
    Fill(app, 10);
    ViewerWindow& w = *windows_.back();
    for (int i = 0; i < 6; ++i)
        app.Open(OpenKind::NewWindowCommand, picture_, w, nullptr);
    EXPECT_EQ(6, app.WaitingCount());
    EXPECT_FALSE(w.Toast);
    app.Open(OpenKind::GridClick, picture_, w, nullptr);
    EXPECT_EQ(6, app.WaitingCount());
    EXPECT_EQ(kLimitToast, w.Toast.value_or(""));
    // The dialog and a drop still open in the asking window at the limit.
    w.ErrorText = "note";
    app.Open(OpenKind::Dialog, picture_, w, nullptr);
    EXPECT_FALSE(w.ErrorText);
}

TEST_F(AppTest, HandOverPaths) {
    {
        LumoraApp& app = App();
        app.HandOver(picture_);  // no window at all: nothing happens
        EXPECT_EQ(0, app.WaitingCount());
    }
    for (const std::optional<std::string>& path :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        LumoraApp& app = App();
        auto w = Add(app);
        w->ErrorText = "note";
        app.HandOver(path);
        EXPECT_EQ("note", w->ErrorText.value_or("")) << "only brought to the front";
        EXPECT_EQ(0, app.WaitingCount());
        EXPECT_EQ(OpenRouter::kLongAgo, app.Router().LastTick()) << "no path, no burst";
    }
    {
        LumoraApp& app = App();
        auto w = Add(app);
        w->ErrorText = "note";
        app.HandOver((dir_ / "missing").string());
        app.HandOver(dir_.string());  // a folder is no picture either
        EXPECT_EQ("note", w->ErrorText.value_or(""));
        EXPECT_FALSE(w->Toast);
        EXPECT_EQ(1, app.WaitingCount()) << "the second came within 500 ms: a new window";
    }
    {
        LumoraApp& app = App();
        Fill(app, 16);
        ViewerWindow& last = *windows_.back();
        last.ErrorText = "note";
        app.HandOver(picture_);  // the first hand-over is never part of a burst
        EXPECT_FALSE(last.Toast);
        last.ErrorText = "note";
        app.HandOver(picture_);
        EXPECT_EQ(kHandOverLimitToast, last.Toast.value_or(""));
        EXPECT_FALSE(last.ErrorText) << "at the limit the picture opens in the last window";
        last.Toast.reset();
        app.HandOver((dir_ / "missing").string());
        EXPECT_EQ(kHandOverLimitToast, last.Toast.value_or("")) << "told even for a missing file";
        EXPECT_EQ(0, app.WaitingCount());
    }
}

TEST_F(AppTest, FiftyHandOversInASecond) {
    LumoraApp& app = App();
    auto w = Add(app);
    int toasts = 0;
    for (int i = 0; i < 50; ++i) {
        w->Toast.reset();
        app.HandOver(picture_);
        if (w->Toast == kHandOverLimitToast) ++toasts;
    }
    // The first reuses the window, 15 more fill the limit, the other 34 are told.
    EXPECT_EQ(15, app.WaitingCount());
    EXPECT_EQ(34, toasts);
    app.OpenWaitingWindows();
    EXPECT_EQ(16, app.Windows().Count());
    EXPECT_EQ(0, app.WaitingCount());
}

TEST_F(AppTest, AWindowThatFailsToOpenIsToldAndTheNextOpens) {
    LumoraApp& app = App();
    auto first = Add(app);
    int calls = 0;
    app.MakeWindow = [&](LumoraApp& a, const WindowRequest&) -> std::shared_ptr<ViewerWindow> {
        if (++calls == 1) throw std::runtime_error("no swap chain today");
        return Add(a);
    };
    app.Open(OpenKind::NewWindowCommand, picture_, *first, nullptr);
    app.Open(OpenKind::NewWindowCommand, picture_, *first, nullptr);
    app.OpenWaitingWindows();
    EXPECT_EQ(2, calls);
    EXPECT_EQ(0, app.WaitingCount());
    EXPECT_EQ(2, app.Windows().Count());
    EXPECT_EQ("Could not open another window: no swap chain today", first->Toast.value_or(""));
    EXPECT_TRUE(fs::exists(dir_ / "data" / "reports")) << "stored as an error report";
}

TEST_F(AppTest, RequestsMadeInAFrameOpenAfterIt) {
    LumoraApp& app = App();
    auto w = Add(app);
    app.Open(OpenKind::NewWindowCommand, picture_, *w, nullptr);
    ASSERT_TRUE(app.Frames().Begin(w.get()));
    app.OpenWaitingWindows();
    EXPECT_EQ(1, app.WaitingCount()) << "not inside the frame";
    AfterFrame<ViewerWindow*> after;
    ASSERT_TRUE(app.Frames().End(w.get(), after));
    EXPECT_TRUE(after.OpenWindows);
    app.OpenWaitingWindows();
    EXPECT_EQ(0, app.WaitingCount());
    EXPECT_EQ(2, app.Windows().Count());
}

TEST_F(AppTest, ClosingWindowsUpdatesTheRegistryAndQuitsOnce) {
    LumoraApp& app = App();
    auto a = Add(app), b = Add(app), c = Add(app);
    app.Activated(*a);
    EXPECT_EQ(a.get(), app.Windows().LastActive().value_or(nullptr));
    EXPECT_FALSE(app.WindowClosed(*a));
    EXPECT_EQ(c.get(), app.Windows().LastActive().value_or(nullptr));
    EXPECT_FALSE(app.WindowClosed(*c));
    EXPECT_FALSE(app.WindowClosed(*c)) << "a second close of the same window is no last close";
    EXPECT_TRUE(app.WindowClosed(*b));
}

TEST_F(AppTest, RebalanceSharesThumbnailTexturesAmongWindowsThatShowThem) {
    LumoraApp& app = App();
    auto a = Add(app), b = Add(app), c = Add(app);
    int released = 0;
    a->Files->Textures =
        std::make_unique<ThumbnailTextures>([&](ThumbnailTextures::Handle) { ++released; });
    for (int i = 0; i < 400; ++i)
        a->Files->Textures->Add("p" + std::to_string(i),
                                static_cast<ThumbnailTextures::Handle>(i + 1));
    a->Files->Textures->SetFrame(1);  // none of them drawn in the current frame
    a->Files->GridShown = true;
    b->Files->FilmstripShown = true;
    app.Rebalance();
    EXPECT_EQ(350, a->Files->ThumbnailCap);
    EXPECT_EQ(350, c->Files->ThumbnailCap) << "every window gets the share";
    EXPECT_EQ(350, a->Files->Textures->Count());
    EXPECT_EQ(50, released);
    b->Files->FilmstripShown = false;
    app.Rebalance();
    EXPECT_EQ(700, a->Files->ThumbnailCap) << "one window showing thumbnails keeps them all";
}

TEST_F(AppTest, PostingFromEightThreadsWhileWindowsClose) {
    LumoraApp& app = App();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&app, &stop, i] {
            while (!stop.load()) {
                if (i % 2)
                    app.PostToAny(win::WM_APP + 1);
                else
                    app.PostToAll(win::WM_APP + 21);
            }
        });
    for (int round = 0; round < 200; ++round) {
        auto w = Add(app);
        app.Activated(*w);
        app.WindowClosed(*w);
        std::erase(windows_, w);
    }
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(0, app.Windows().Count());
}

TEST_F(AppTest, APlainFailureInAWindowTakesTheCrashPath) {
    LumoraApp& app = App();
    auto w = Add(app);
    w->OnUnhandled(std::make_exception_ptr(std::logic_error("a plain bug")));
    EXPECT_EQ(1, app.QuitCode().value_or(-1));
    ASSERT_TRUE(Program::CrashFilePath());
    std::ifstream crash(*Program::CrashFilePath());
    std::string text((std::istreambuf_iterator<char>(crash)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, text.find("a plain bug")) << text;
}

TEST_F(AppTest, AShotRunWhoseWindowClosesBeforeItsShotFails) {
    // The display going away before the first frame closes the window: a run that was to write
    // a screenshot then ends with 1, never as if it had written it.
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "shot taken" : "no shot");
        Options options;
        options.Shot = (dir_ / "s.png").string();
        LumoraApp& app = App(nullptr, options);
        auto w = Add(app);
        w->Work = std::make_shared<StartupWork>(options);
        w->Work->Renderer.Get();  // its Dear ImGui context is made on the pool
        w->ShotTaken = taken;
        w->OnMessage(win::WM_DESTROY, 0, 0);
        EXPECT_EQ(taken ? 0 : 1, app.QuitCode().value_or(-1));
        windows_.clear();
    }
}

TEST_F(AppTest, ALostDeviceIsRebuiltOnceForEveryWindow) {
    auto gpu = std::make_shared<SharedGpu>(GpuDevice::CreateWarp, GpuDevice::CreateWarp,
                                           GpuDevice::CreateWarp);
    LumoraApp& app = App(gpu);
    gpu->Device();
    auto a = Add(app), b = Add(app);
    const int32_t g = gpu->Generation();
    a->SurfaceGeneration = b->SurfaceGeneration = g;
    const auto loss = std::make_exception_ptr(ComError("removed", gpu::DXGI_ERROR_DEVICE_REMOVED));
    a->OnUnhandled(loss);
    b->OnUnhandled(loss);
    EXPECT_EQ(g + 1, gpu->Generation());
    EXPECT_EQ(1, gpu->Rebuilds());
    EXPECT_FALSE(app.QuitCode());
    gpu->Release();
}

TEST_F(AppTest, ARebuildThatMakesNoDeviceEndsWithOne) {
    auto none = []() -> std::shared_ptr<GpuDevice> {
        throw ComError("no adapter", gpu::DXGI_ERROR_DEVICE_REMOVED);
    };
    auto gpu = std::make_shared<SharedGpu>(GpuDevice::CreateWarp, none, none);
    LumoraApp& app = App(gpu);
    gpu->Device();
    auto w = Add(app);
    w->SurfaceGeneration = gpu->Generation();
    w->OnUnhandled(std::make_exception_ptr(ComError("hung", gpu::DXGI_ERROR_DEVICE_HUNG)));
    EXPECT_EQ(1, app.QuitCode().value_or(-1)) << "no endless rebuild through the failure path";
    EXPECT_EQ(1, gpu->Rebuilds());
    gpu->Release();
}

TEST(WindowLimitsTest, Budgets) {
    const struct {
        int32_t windows;
        int64_t cache;
        int32_t textures;
    } cases[] = {{0, 256 << 20, 700}, {1, 256 << 20, 700},   {3, 256 << 20, 233},
                 {4, 192 << 20, 175}, {7, 115'043'766, 100}, {16, 48 << 20, 96},
                 {100, 32 << 20, 96}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.cache, WindowLimits::CacheBytesPerWindow(c.windows)) << c.windows;
        EXPECT_EQ(c.textures, WindowLimits::ThumbnailTexturesPerWindow(c.windows)) << c.windows;
    }
}

TEST(OpenRouterTest, ClockValuesFarApartAreNoBurst) {
    OpenRouter router;
    EXPECT_EQ(OpenTarget::Reuse, router.Route(OpenKind::HandOver, INT64_MAX, 1));
    EXPECT_EQ(OpenTarget::Reuse, router.Route(OpenKind::HandOver, INT64_MIN, 1));
    EXPECT_EQ(OpenTarget::NewWindow, router.Route(OpenKind::HandOver, INT64_MIN + 500, 1));
}

}  // namespace
}  // namespace lumora

// The viewer window's rules over a window made without a Win32 window: the wake counter, session
// events, the key route, zoom steps, the wheel, the middle-button drag maths and the bar's texts.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>

#include "ViewerUnitSupport.h"
#include "app/LumoraApp.h"
#include "base/SettingsStore.h"
#include "browse/ImageSession.h"
#include "panels/CommandBox.h"
#include "panels/KeyList.h"
#include "viewer/ViewerMessages.h"
#include "viewer/ViewerWindow.h"

namespace lumora {
namespace {

DecodedImagePtr Picture(int32_t w, int32_t h, int32_t sourceW = 0, int32_t sourceH = 0,
                        std::optional<std::string> note = std::nullopt) {
    ImageInfo info;
    info.Note = std::move(note);
    return std::make_shared<const DecodedImage>(std::vector<uint8_t>(size_t(w) * h * 4, 128), info,
                                                w, h, sourceW ? sourceW : w, sourceH ? sourceH : h);
}

class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = std::make_shared<ViewerWindow>(app_);
        window_->ClientWidth = 1000;
        window_->ClientHeight = 726;  // a viewport of 1000 x 700 under the 26-pixel bar
    }

    ImageSession& WithSession() { return test::WithSession(*window_); }

    LumoraApp app_{Options{}, ::testing::TempDir() + "viewer-data", nullptr};
    std::shared_ptr<ViewerWindow> window_;
    test::SharedSettingsReset settings_;
};

TEST(ViewerWake, Counter) {
    const struct {
        int32_t current, n, expected;
    } cases[] = {{0, 1, 2}, {1, 1, 2},   {2, 1, 3},     {47, 1, 48}, {48, 1, 48},
                 {0, 5, 6}, {10, 3, 13}, {40, 100, 48}, {0, 0, 1},   {-3, 1, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, ViewerWindow::WakeCount(c.current, c.n)) << c.current << "+" << c.n;
}

TEST_F(ViewerTest, SessionEvents) {
    ImageSession& session = WithSession();
    ViewerWindow& w = *window_;
    session.Adopt("/p/a.png", Picture(10, 10));
    const auto a = Picture(40, 30, 0, 0, std::string("Shown from its embedded preview."));
    const auto b = Picture(20, 20);

    // A picture of another file: shown, default fit, its note as a toast.
    w.View.Mode = FitMode::Manual;
    session.Post({SessionEventKind::Image, "/p/a.png", a, std::nullopt});
    w.DrainSession();
    EXPECT_EQ(a, w.CurrentImage);
    EXPECT_EQ("/p/a.png", w.CurrentPath.value_or(""));
    EXPECT_EQ(FitMode::FitDown, w.View.Mode);
    EXPECT_EQ("Shown from its embedded preview.", w.Toast.value_or(""));

    // The same file again (a refresh): the view keeps its zoom, no note.
    w.Toast.reset();
    w.View.Mode = FitMode::Manual;
    session.Post({SessionEventKind::Image, "/p/a.png", a, std::nullopt});
    w.DrainSession();
    EXPECT_EQ(FitMode::Manual, w.View.Mode);
    EXPECT_FALSE(w.Toast);

    // Events of files the session no longer shows change nothing.
    session.Post({SessionEventKind::Image, "/p/b.png", b, std::nullopt});
    session.Post({SessionEventKind::FullImage, "/p/b.png", b, std::nullopt});
    session.Post({SessionEventKind::Error, "/p/b.png", nullptr, std::string("broken")});
    w.ExtraFrames = 0;
    w.DrainSession();
    EXPECT_EQ(a, w.CurrentImage);
    EXPECT_FALSE(w.ErrorText);
    EXPECT_EQ(0, w.ExtraFrames) << "nothing applied, no wake";

    // A path comparison is exact: A.png is another file.
    session.Post({SessionEventKind::FullImage, "/p/A.png", b, std::nullopt});
    w.DrainSession();
    EXPECT_EQ(a, w.CurrentImage);

    // The full picture of the shown file replaces the preview and keeps the view.
    session.Post({SessionEventKind::FullImage, "/p/a.png", b, std::nullopt});
    w.DrainSession();
    EXPECT_EQ(b, w.CurrentImage);
    EXPECT_EQ(FitMode::Manual, w.View.Mode);

    // A failure of the shown file: its text in the bar, the last picture stays.
    session.Post({SessionEventKind::Error, "/p/a.png", nullptr, std::string("broken")});
    w.DrainSession();
    EXPECT_EQ("broken", w.ErrorText.value_or(""));
    EXPECT_EQ(b, w.CurrentImage);

    // A failure of the next file: its text, and no picture left over from the file before
    // (save as, copy and info would take it for this file's).
    session.Adopt("/p/c.png", nullptr);
    session.Post({SessionEventKind::Error, "/p/c.png", nullptr, std::string("damaged")});
    w.DrainSession();
    EXPECT_EQ("/p/c.png", w.CurrentPath.value_or(""));
    EXPECT_EQ("damaged", w.ErrorText.value_or(""));
    EXPECT_FALSE(w.CurrentImage);
    EXPECT_FALSE(w.CurrentTexture);

    // A listing change always counts (the bar's position text refreshes).
    w.ExtraFrames = 0;
    session.Post({SessionEventKind::ListChanged, "/p/a.png", nullptr, std::nullopt});
    w.DrainSession();
    EXPECT_EQ(2, w.ExtraFrames);
    session.Dispose();
}

TEST_F(ViewerTest, KeyRoute) {
    ViewerWindow& w = *window_;
    w.CurrentImage = Picture(400, 300);
    struct Case {
        const char* what;
        std::function<void(ViewerWindow&)> before;
        int32_t vk;
        bool down, ctrl, shift;
        std::function<bool(ViewerWindow&)> after;
    } cases[] = {
        {"Tab hides the bar",
         {},
         0x09,
         true,
         false,
         false,
         [](ViewerWindow& v) { return !v.BarVisible; }},
        {"a key-up runs nothing",
         {},
         0x09,
         false,
         false,
         false,
         [](ViewerWindow& v) { return v.BarVisible; }},
        {"Ctrl+K opens the command box",
         {},
         0x4B,
         true,
         true,
         false,
         [](ViewerWindow& v) { return v.CommandBox->IsOpen(); }},
        {"the command box takes every key", [](ViewerWindow& v) { v.CommandBox->Open(); }, 0x09,
         true, false, false,
         [](ViewerWindow& v) { return v.BarVisible && v.CommandBox->IsOpen(); }},
        {"Esc closes the command box, not the window",
         [](ViewerWindow& v) { v.CommandBox->Open(); }, 0x1B, true, false, false,
         [](ViewerWindow& v) { return !v.CommandBox->IsOpen(); }},
        {"F1 opens the key list",
         {},
         0x70,
         true,
         false,
         false,
         [](ViewerWindow& v) { return v.KeyList->IsOpen(); }},
        {"Esc closes the key list first", [](ViewerWindow& v) { v.KeyList->SetOpen(true); }, 0x1B,
         true, false, false, [](ViewerWindow& v) { return !v.KeyList->IsOpen(); }},
        {"Ctrl+K closes the key list it opens over",
         [](ViewerWindow& v) { v.KeyList->SetOpen(true); }, 0x4B, true, true, false,
         [](ViewerWindow& v) { return !v.KeyList->IsOpen() && v.CommandBox->IsOpen(); }},
        {"1 shows the actual size",
         {},
         0x31,
         true,
         false,
         false,
         [](ViewerWindow& v) { return v.View.Mode == FitMode::Manual && v.View.Zoom == 1.0f; }},
        {"Shift+F fits enlarging",
         {},
         0x46,
         true,
         false,
         true,
         [](ViewerWindow& v) { return v.View.Mode == FitMode::FitAll; }},
        {"Ctrl+F is bound to nothing here",
         {},
         0x46,
         true,
         true,
         false,
         [](ViewerWindow& v) { return v.View.Mode == FitMode::FitDown; }},
        {"Num + zooms in",
         {},
         0x6B,
         true,
         false,
         false,
         [](ViewerWindow& v) { return v.View.Mode == FitMode::Manual; }},
    };
    for (const Case& c : cases) {
        w.BarVisible = true;
        w.View = ViewState{};
        w.CommandBox->Close();
        w.KeyList->SetOpen(false);
        if (c.before) c.before(w);
        w.ProcessKey(c.vk, c.down, c.ctrl, c.shift, false);
        EXPECT_TRUE(c.after(w)) << c.what;
    }
}

TEST_F(ViewerTest, WithoutAListingTheBrowseKeysAreUsedUpQuietly) {
    ViewerWindow& w = *window_;
    const auto next = w.Commands.Find("next");
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->IsEnabled());
    EXPECT_TRUE(w.ProcessKey(0x27, true, false, false, false));
}

TEST_F(ViewerTest, MessagesOfAStartedWindow) {
    ViewerWindow& w = *window_;
    w.Started = true;
    // The test driver's key means nothing outside exercise mode.
    w.Exercise = false;
    w.OnMessage(viewermsg::ExerciseKey, 0x09, 0);
    EXPECT_TRUE(w.BarVisible);
    w.Exercise = true;
    w.ExtraFrames = 0;
    w.OnMessage(viewermsg::ExerciseKey, 0x09, 0);
    EXPECT_FALSE(w.BarVisible);
    EXPECT_EQ(2, w.ExtraFrames) << "an injected key wakes the window like a real one";
    w.OnMessage(viewermsg::ExerciseKey, 0x4B, 1);  // bit 0: Ctrl
    EXPECT_TRUE(w.CommandBox->IsOpen());

    // WM_CLOSE inside the window's own frame waits for the frame's end.
    ASSERT_TRUE(app_.Frames().Begin(&w));
    w.OnMessage(win::WM_CLOSE, 0, 0);
    EXPECT_EQ(1u, w.DeferredActions.size());
    EXPECT_FALSE(w.Closed);
    AfterFrame<ViewerWindow*> after;
    app_.Frames().End(&w, after);

    // A toast ends with its timer.
    w.ShowToast("Copied");
    w.OnMessage(win::WM_TIMER, ViewerWindow::kToastTimer, 0);
    EXPECT_FALSE(w.Toast);
    w.Started = false;
}

TEST_F(ViewerTest, ZoomSteps) {
    ViewerWindow& w = *window_;
    w.CurrentImage = Picture(400, 300);  // smaller than the 1000 x 700 viewport
    const struct {
        bool in;
        int times;
        float zoom;
    } cases[] = {{true, 1, 1.5f},
                 {false, 1, 2.0f / 3.0f},
                 {true, 40, 128.0f},
                 {false, 40, 0.01f},
                 {true, 3, 3.0f}};
    for (const auto& c : cases) {
        w.View = ViewState{};
        for (int i = 0; i < c.times; ++i)
            w.StepZoom(c.in);
        EXPECT_FLOAT_EQ(c.zoom, w.View.Zoom) << c.in << " x" << c.times;
        EXPECT_EQ(FitMode::Manual, w.View.Mode);
        if (400 * w.View.Zoom <= 1000) EXPECT_FLOAT_EQ(200.0f, w.View.Center.X) << "stays centred";
    }
    // Actual size twice: 100 %, then back to fitting without enlarging.
    w.CurrentImage = Picture(4000, 3000);
    w.View = ViewState{};
    w.ToggleActualSize(std::nullopt);
    EXPECT_EQ(FitMode::Manual, w.View.Mode);
    EXPECT_FLOAT_EQ(1.0f, w.View.Zoom);
    w.ToggleActualSize(std::nullopt);
    EXPECT_EQ(FitMode::FitDown, w.View.Mode);
    // Without a picture nothing moves.
    w.CurrentImage = nullptr;
    w.View = ViewState{};
    w.StepZoom(true);
    EXPECT_EQ(FitMode::FitDown, w.View.Mode);
}

TEST_F(ViewerTest, Wheel) {
    const struct {
        const char* setting;
        bool ctrl, zooms;
    } cases[] = {{"zoom", false, true},
                 {"zoom", true, false},
                 {"browse", false, false},
                 {"browse", true, true}};
    for (const auto& c : cases)
        EXPECT_EQ(c.zooms, ViewerWindow::WheelZooms(c.setting, c.ctrl)) << c.setting << c.ctrl;

    ViewerWindow& w = *window_;
    w.CurrentImage = Picture(4000, 3000);
    w.MousePos = PointF{500, 376};  // the viewport's middle
    w.View.Layout(w.Viewport(), w.ImageSize());
    const float fit = w.View.Zoom;
    w.Wheel(1.0f, false);
    EXPECT_NEAR(fit * 1.15f, w.View.Zoom, 1e-5);
    w.Wheel(-0.5f, false);  // a fine wheel's half notch counts as such
    EXPECT_NEAR(fit * 1.15f / std::sqrt(1.15f), w.View.Zoom, 1e-5);
}

TEST(ViewerDrag, RestoredPlaceOfAMaximisedWindow) {
    const struct {
        win::POINT cursor, start;
        win::RECT maximised;
        int32_t nw, nh;
        PixelRect expected;
    } cases[] = {
        // Grabbed at the middle of the caption: the middle of the restored window.
        {{960, 15}, {960, 10}, {0, 0, 1920, 1040}, 800, 600, {560, 5, 800, 600}},
        // Grabbed at the left edge stays at the left edge.
        {{5, 10}, {0, 10}, {0, 0, 1920, 1040}, 800, 600, {5, 0, 800, 600}},
        // Grabbed low on the window: at most the top 24 pixels of height are skipped.
        {{960, 900}, {960, 900}, {0, 0, 1920, 1040}, 800, 600, {560, 324, 800, 600}},
        // A window smaller than 24 pixels keeps the pointer on its top edge.
        {{100, 100}, {100, 100}, {0, 0, 200, 200}, 100, 10, {50, 100, 100, 10}},
        // An empty rectangle counts as one pixel wide.
        {{10, 10}, {10, 10}, {0, 0, 0, 0}, 100, 100, {-90, 0, 100, 100}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected,
                  ViewerWindow::RestoredDragRect(c.cursor, c.start, c.maximised, c.nw, c.nh))
            << c.cursor.x << "," << c.cursor.y;
}

TEST(ViewerBarTexts, Status) {
    using Facts = ViewerWindow::StatusFacts;
    const auto full = Picture(80, 60);
    const auto reduced = Picture(256, 192, 8000, 6000);
    const struct {
        Facts facts;
        const char* expected;
    } cases[] = {
        {Facts{}, ""},
        {Facts{2, 10, "/p/a.png", std::nullopt, std::nullopt, full}, "3/10  a.png   80 x 60"},
        {Facts{-1, 0, "/p/a.png", std::nullopt, std::nullopt, full}, "a.png   80 x 60"},
        {Facts{0, 1, "/p/big.jpg", std::nullopt, std::nullopt, reduced},
         "1/1  big.jpg   8000 x 6000 (showing 256 x 192)"},
        {Facts{0, 2, "/p/bad.png", std::nullopt, std::string("The file is damaged."), full},
         "1/2  bad.png   The file is damaged."},
        {Facts{0, 2, "/p/a.png", std::string("Copied"), std::nullopt, full}, "Copied"},
        {Facts{-1, 0, std::string("/p/\xFF.png"), std::nullopt, std::nullopt, nullptr},
         "\xEF\xBF\xBD.png"},
        // The grid: the folder, the count and the selection, a toast or an error aside.
        {Facts{2, 10, "/home/me/trip/a.png", std::string("Copied"), std::string("bad"), full, true,
               3},
         "trip   10 pictures   3 selected   (Ctrl+wheel changes the size)"},
        {Facts{-1, 0, std::nullopt, std::nullopt, std::nullopt, nullptr, true, 0},
         "   0 pictures   0 selected   (Ctrl+wheel changes the size)"},
        // The look badges follow whatever the first part is: a toast does not hide them.
        {Facts{0, 2, "/p/a.png", std::nullopt, std::nullopt, full, false, 0, "   [+0.5 EV]"},
         "1/2  a.png   80 x 60   [+0.5 EV]"},
        {Facts{0, 2, "/p/a.png", std::string("Path copied."), std::nullopt, full, false, 0,
               "   [+0.5 EV]"},
         "Path copied.   [+0.5 EV]"},
        {Facts{0, 2, "/p/a.png", std::string("Copied"), std::nullopt, full, true, 1,
               "   [Red only]"},
         "p   2 pictures   1 selected   (Ctrl+wheel changes the size)   [Red only]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, ViewerWindow::StatusText(c.facts));
}

TEST(ViewerBarTexts, Zoom) {
    EXPECT_EQ("\xE2\x80\x94", ViewerWindow::ZoomText(false, 1.0f));
    EXPECT_EQ("100%", ViewerWindow::ZoomText(true, 1.0f));
    EXPECT_EQ("35%", ViewerWindow::ZoomText(true, 0.347f));
    EXPECT_EQ("13%", ViewerWindow::ZoomText(true, 0.125f));  // halves away from zero
    EXPECT_EQ("12800%", ViewerWindow::ZoomText(true, 128.0f));
}

}  // namespace
}  // namespace lumora

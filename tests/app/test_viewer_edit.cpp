// The viewer window's edit mode and crop tool over a window made without a Win32 window: opening
// (and a failed full-size load closing again), the discard guard's timeline, history operations,
// auto levels, results that arrive after a close, Save as of the edit, and the crop rectangle's
// tables. Background jobs run on the real pool; each test waits for them and then takes their
// results as the window's message would.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

#include "ViewerUnitSupport.h"
#include "app/LumoraApp.h"
#include "base/SettingsStore.h"
#include "panels/EditPanel.h"
#include "panels/ExportPanel.h"
#include "viewer/EditJobs.h"
#include "viewer/ViewerEdit.h"
#include "viewer/ViewerExport.h"
#include "viewer/ViewerWindow.h"
#include "viewer/ViewerWindowCommands.h"

namespace lumora {
namespace {

using Part = ViewerEdit::CropPart;

DecodedImagePtr Picture(int32_t w, int32_t h, int32_t sourceW = 0, int32_t sourceH = 0,
                        uint8_t value = 128) {
    return std::make_shared<const DecodedImage>(std::vector<uint8_t>(size_t(w) * h * 4, value),
                                                ImageInfo{}, w, h, sourceW ? sourceW : w,
                                                sourceH ? sourceH : h);
}

class ViewerEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = std::make_shared<ViewerWindow>(app_);
        window_->ClientWidth = 1000;
        window_->ClientHeight = 726;
        window_->Editor->EditClock = [this] { return now_; };
    }
    void TearDown() override { window_->Editor->Edit->WaitIdle(); }

    ViewerWindow& Show(const DecodedImagePtr& picture) {
        window_->SetImage(picture);
        window_->CurrentPath = "/p/a.png";
        return *window_;
    }
    // Lets every job finish and takes its results, as WM_APP+6 would (a full-size picture
    // starts a render of its own: two rounds).
    void Settle() {
        for (int i = 0; i < 3; ++i) {
            window_->Editor->Edit->WaitIdle();
            window_->Editor->OnEditMessage();
        }
    }
    EditPanel& Panel() { return *window_->Editor->EditPanel; }

    LumoraApp app_{Options{}, ::testing::TempDir() + "viewer-edit-data", nullptr};
    std::shared_ptr<ViewerWindow> window_;
    int64_t now_ = 1000000;
    test::SharedSettingsReset settings_;
};

// [SECTION] Opening and loading

TEST_F(ViewerEditTest, OpeningStates) {
    const struct {
        const char* name;
        DecodedImagePtr shown;
        EditJobs::Loader loader;
        bool open;          // after the load
        const char* toast;  // nullptr: none
        int32_t width;      // EditSize after the load
    } cases[] = {
        {"full size", Picture(40, 30), nullptr, true, nullptr, 40},
        {"reduced", Picture(40, 30, 400, 300),
         [](const std::string&) { return DecodedImage(*Picture(400, 300)); }, true, nullptr, 400},
        {"load fails", Picture(40, 30, 400, 300),
         [](const std::string&) -> DecodedImage { throw std::runtime_error("Bad file."); }, false,
         "Could not load the picture: Bad file.", 0},
        {"out of memory", Picture(40, 30, 400, 300),
         [](const std::string&) -> DecodedImage { throw std::bad_alloc(); }, false,
         "Could not load the picture: there is not enough memory.", 0},
        {"too large", Picture(40, 30, 20000, 15000), nullptr, false,
         "This picture is 20000 x 15000; Lumora 1.0 can save and edit pictures up to 16384 "
         "pixels on a side.",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerWindow& w = Show(c.shown);
        w.Toast.reset();
        if (c.loader) w.Editor->EditLoader = c.loader;
        w.Editor->OpenEdit();
        const bool loading = c.shown->IsReduced() && c.loader;
        EXPECT_EQ(loading, w.Editor->EditOpen() && Panel().Busy);
        Settle();
        EXPECT_EQ(c.open, w.Editor->EditOpen());
        EXPECT_EQ(c.toast ? std::optional<std::string>(c.toast) : std::nullopt, w.Toast);
        if (c.open) {
            EXPECT_FALSE(Panel().Busy);
            EXPECT_EQ(c.width, w.Editor->EditWidthPx);
            EXPECT_EQ(c.width, Panel().PictureWidth);
            EXPECT_EQ(324.0f, w.Editor->EditWidth());
            EXPECT_EQ(1000.0f - 324.0f, w.Viewport().Width);
            w.Editor->CloseEdit(true);
        } else {
            // Closed again: the picture that was shown, no panel.
            EXPECT_EQ(c.shown, w.CurrentImage);
            EXPECT_EQ(0.0f, w.Editor->EditWidth());
        }
        EXPECT_FALSE(w.Editor->EditOpen());
    }
}

TEST_F(ViewerEditTest, CropKeyOnAReducedPictureStartsTheToolOnceTheFullPictureIsThere) {
    ViewerWindow& w = Show(Picture(40, 30, 400, 300));
    w.Editor->EditLoader = [](const std::string&) { return DecodedImage(*Picture(400, 300)); };
    w.Editor->OpenTool(3, true);
    EXPECT_TRUE(w.Editor->CropPending);
    EXPECT_FALSE(w.Editor->CropActive());
    EXPECT_EQ(3, Panel().Tab);
    Settle();
    EXPECT_TRUE(w.Editor->CropActive());
    EXPECT_FALSE(w.Editor->CropPending);
    // Another tab than Shape cancels the crop.
    w.Editor->OpenTool(0, false);
    EXPECT_FALSE(w.Editor->CropActive());
    EXPECT_EQ(0, Panel().Tab);
}

TEST_F(ViewerEditTest, NavigationIsRefusedWhileEditing) {
    ViewerWindow& w = Show(Picture(40, 30));
    EXPECT_FALSE(w.Editor->EditGuard());
    w.Editor->OpenEdit();
    EXPECT_TRUE(w.Editor->EditLocked());
    EXPECT_FALSE(w.Toast);
    EXPECT_TRUE(w.Editor->EditGuard());
    EXPECT_EQ("Close the editor first (Esc), or save with Save as.", w.Toast.value_or(""));
}

// [SECTION] Closing

TEST_F(ViewerEditTest, DiscardGuardTimeline) {
    const DecodedImagePtr original = Picture(40, 30);
    const struct {
        bool dirty, force;
        std::vector<int64_t> presses;  // ms after the first
        std::vector<bool> openAfter;
    } cases[] = {
        {false, false, {0}, {false}},
        {true, true, {0}, {false}},
        {true, false, {0, 1000}, {true, false}},
        {true, false, {0, 4000}, {true, false}},
        {true, false, {0, 4001, 4500}, {true, true, false}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        ViewerWindow& w = Show(original);
        w.Editor->OpenEdit();
        Settle();
        if (c.dirty) Panel().Adjustments.Exposure = 1;
        for (size_t k = 0; k < c.presses.size(); ++k) {
            now_ = 1000000 + c.presses[k];
            w.Toast.reset();
            w.Editor->CloseEdit(c.force);
            EXPECT_EQ(c.openAfter[k], w.Editor->EditOpen()) << k;
            if (c.openAfter[k])
                EXPECT_EQ("Unsaved edits. Press Esc again to discard them, or use Save as.",
                          w.Toast.value_or(""));
        }
        EXPECT_EQ(original, w.CurrentImage);
        EXPECT_EQ(0, w.WindowCommands->DiscardDeadline);
        EXPECT_EQ(0, w.Editor->History.UndoCount());
    }
}

// The keys as a user presses them: once the edits are discarded, the warning that asked for the
// second press leaves the bar (it would invite a third Esc, which closes the window), while a
// toast that came after the warning is not the editor's to take.
TEST_F(ViewerEditTest, DiscardingTheEditsTakesTheWarningOutOfTheBar) {
    constexpr int32_t kEsc = win::VK_ESCAPE, kOther = 0;  // kOther: a toast of another concern
    const char* const editWarning = ViewerEdit::kUnsavedEditsText;
    const char* const closeWarning = ViewerWindowCommands::kUnsavedCloseText;
    struct Step {
        int32_t vk;
        bool ctrl;
        bool openAfter;
        const char* toast;  // the bar's toast afterwards, nullptr: none
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"Esc, Esc", {{kEsc, false, true, editWarning}, {kEsc, false, false, nullptr}}},
        {"Ctrl+W, then Esc", {{'W', true, true, closeWarning}, {kEsc, false, false, nullptr}}},
        {"Esc, Ctrl+W warns about the window, Esc",
         {{kEsc, false, true, editWarning},
          {'W', true, true, editWarning},  // within the deadline: the window would close
          {kEsc, false, false, nullptr}}},
        {"a later toast stays",
         {{kEsc, false, true, editWarning},
          {kOther, false, true, "Copied."},
          {kEsc, false, false, "Copied."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerWindow& w = Show(Picture(40, 30));
        w.Toast.reset();
        w.WindowCommands->DiscardDeadline = 0;
        // Ctrl+W's guard reads the real clock and shares the deadline: one time line for both.
        now_ = IAppHost::TickCount();
        w.Editor->OpenEdit();
        Settle();
        Panel().Adjustments.Exposure = 1;
        Panel().HasChanges = true;
        for (size_t k = 0; k < c.steps.size(); ++k) {
            const Step& s = c.steps[k];
            now_ += 500;
            if (s.vk == kOther)
                w.ShowToast("Copied.");
            else
                w.ProcessKey(s.vk, true, s.ctrl, false, false);
            EXPECT_EQ(s.openAfter, w.Editor->EditOpen()) << k;
            EXPECT_EQ(s.toast ? std::optional<std::string>(s.toast) : std::nullopt, w.Toast) << k;
        }
    }
}

TEST_F(ViewerEditTest, ResultsArrivingAfterACloseAreDropped) {
    const DecodedImagePtr original = Picture(64, 48);
    ViewerWindow& w = Show(original);
    std::mutex mutex;
    std::condition_variable changed;
    bool read = false, go = false;
    w.Editor->Edit->AfterRead = [&](const EditJobs::Pending&) {
        std::unique_lock lock(mutex);
        read = true;
        changed.notify_all();
        changed.wait(lock, [&] { return go; });
    };
    w.Editor->OpenEdit();  // its first render is held
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return read; });
    }
    w.Editor->CloseEdit(true);
    {
        std::lock_guard lock(mutex);
        go = true;
        changed.notify_all();
    }
    w.Toast.reset();
    Settle();
    EXPECT_FALSE(w.Editor->EditOpen());
    EXPECT_EQ(original, w.CurrentImage);
    EXPECT_FALSE(w.Toast);
    w.Editor->Edit->AfterRead = nullptr;
}

// [SECTION] History

TEST_F(ViewerEditTest, ResetThenUndoBringsTheEditsBack) {
    ViewerWindow& w = Show(Picture(40, 30));
    w.Editor->OpenEdit();
    Settle();
    w.Editor->ApplyShape(EditStep{.Kind = StepKind::RotateRight});
    Panel().Adjustments.Contrast = 20;
    w.Editor->CommitLook();
    Settle();
    EXPECT_EQ(30, w.Editor->EditWidthPx);  // turned
    const EditState edited = w.Editor->History.Current();

    w.Editor->ResetEdits();
    EXPECT_TRUE(w.Editor->History.Current().IsEmpty());
    EXPECT_TRUE(Panel().Adjustments.IsIdentity());
    EXPECT_EQ(40, Panel().PictureWidth);
    EXPECT_FALSE(Panel().HasChanges);

    w.Editor->StepHistory(true);
    EXPECT_EQ(edited, w.Editor->History.Current());
    EXPECT_EQ(20.0f, Panel().Adjustments.Contrast);
    EXPECT_EQ(30, Panel().PictureWidth);
    EXPECT_TRUE(Panel().CanRedo);
    Settle();
    EXPECT_EQ(30, w.CurrentImage->SourceWidth());
}

TEST_F(ViewerEditTest, HistoryEdges) {
    ViewerWindow& w = Show(Picture(1, 1));
    w.Editor->OpenEdit();
    Settle();
    // Undo and redo at empty stacks change nothing.
    w.Editor->StepHistory(true);
    w.Editor->StepHistory(false);
    EXPECT_EQ(0, w.Editor->History.UndoCount());
    // A released slider without a change adds nothing; a change adds one state.
    w.Editor->CommitLook();
    EXPECT_EQ(0, w.Editor->History.UndoCount());
    Panel().Adjustments.Exposure = std::nanf("");
    EXPECT_TRUE(w.Editor->EditDirty());
    w.Editor->CommitLook();
    w.Editor->CommitLook();
    EXPECT_EQ(1, w.Editor->History.UndoCount());
    Settle();
    EXPECT_FALSE(w.Toast);  // a non-finite slider value renders like any other
    // A resize past the save limit is refused; one within it is taken.
    w.Editor->ApplyShape(EditStep{.Kind = StepKind::Resize, .Width = 32768, .Height = 10});
    EXPECT_EQ(1, w.Editor->History.UndoCount());
    EXPECT_EQ(
        "This picture is 32768 x 10; Lumora 1.0 can save and edit pictures up to 16384 "
        "pixels on a side.",
        w.Toast.value_or(""));
    w.Editor->ApplyShape(EditStep{.Kind = StepKind::Resize, .Width = 16384, .Height = 1});
    EXPECT_EQ(2, w.Editor->History.UndoCount());
}

TEST_F(ViewerEditTest, AutoLevels) {
    // Black and white pixels already span the range.
    std::vector<uint8_t> bytes(16 * 4, 255);
    for (size_t i = 0; i < 8 * 4; ++i)
        bytes[i] = (i % 4 == 3) ? 255 : 0;
    ViewerWindow& w = Show(std::make_shared<const DecodedImage>(bytes, ImageInfo{}, 4, 4, 4, 4));
    w.Editor->OpenEdit();
    Settle();
    w.Editor->RunAutoLevels();
    EXPECT_EQ("The picture already uses the whole range.", w.Toast.value_or(""));
    EXPECT_EQ(0, w.Editor->History.UndoCount());
    w.Editor->CloseEdit(true);

    // Greys between 100 and 150 move the points and commit.
    std::vector<uint8_t> narrow(16 * 4, 255);
    for (size_t i = 0; i < narrow.size(); ++i)
        if (i % 4 != 3) narrow[i] = i < 8 * 4 ? 100 : 150;
    Show(std::make_shared<const DecodedImage>(narrow, ImageInfo{}, 4, 4, 4, 4));
    w.Toast.reset();
    w.Editor->OpenEdit();
    Settle();
    w.Editor->RunAutoLevels();
    EXPECT_FALSE(w.Toast);
    EXPECT_EQ(1, w.Editor->History.UndoCount());
    EXPECT_FALSE(Panel().Adjustments.IsIdentity());
}

TEST_F(ViewerEditTest, SaveAsOpensOnTheFullSizeRender) {
    ViewerWindow& w = Show(Picture(5000, 10));
    DecodedImagePtr handed;
    w.Editor->SaveAsEdited = [&](DecodedImagePtr picture) { handed = std::move(picture); };
    w.Editor->OpenEdit();
    Settle();
    // The preview is reduced; its full size is the picture's.
    EXPECT_EQ(EditJobs::kProxySide, w.CurrentImage->Width());
    EXPECT_EQ(5000, w.CurrentImage->SourceWidth());
    Panel().Adjustments.Exposure = 1;
    w.Editor->OpenSaveAsEdited();
    EXPECT_TRUE(Panel().Busy);
    w.Editor->OpenSaveAsEdited();  // asked again while busy: nothing more
    Settle();
    EXPECT_FALSE(Panel().Busy);
    ASSERT_TRUE(handed);
    EXPECT_EQ(5000, handed->Width());
    EXPECT_FALSE(handed->IsReduced());
    EXPECT_GT(handed->Pixels()[0], 128);  // the exposure is in it
}

TEST_F(ViewerEditTest, SaveAsCommandInTheEditorOpensOnTheFullRender) {
    ViewerWindow& w = Show(Picture(5000, 10));
    w.Editor->OpenEdit();
    Settle();
    Panel().Adjustments.Exposure = 1;
    const CommandRegistry::CommandPtr saveAs = w.Commands.Find("save-as");
    ASSERT_TRUE(saveAs);
    CommandRegistry::Run(*saveAs);
    EXPECT_TRUE(Panel().Busy);
    Settle();
    EXPECT_FALSE(Panel().Busy);
    ASSERT_TRUE(w.Export->ExportPanel && w.Export->ExportPanel->IsOpen);
    ASSERT_TRUE(w.Export->SaveSource);
    EXPECT_EQ(5000, w.Export->SaveSource->Width());
    EXPECT_NE(w.CurrentImage, w.Export->SaveSource);  // not the preview on the canvas
    EXPECT_TRUE(w.Export->CarryExif);
    w.Export->CloseExport();
}

// [SECTION] Crop

class CropTest : public ViewerEditTest {
protected:
    ViewerWindow& Crop(int32_t w, int32_t h, int32_t aspect = 0) {
        ViewerWindow& window = Show(Picture(w, h));
        window.Editor->OpenEdit();
        Settle();
        Panel().Aspect = aspect;
        window.Editor->StartCrop();
        return window;
    }
    void Drag(ViewerWindow& w, PointF from, PointF to) {
        w.MousePos = from;
        w.Editor->CropPress();
        w.MousePos = to;
        w.Editor->CropMove();
        w.Editor->CropRelease();
    }
    static void ExpectBox(const ViewerEdit::CropBox& expected, const ViewerEdit::CropBox& got) {
        EXPECT_NEAR(expected.X, got.X, 1e-3);
        EXPECT_NEAR(expected.Y, got.Y, 1e-3);
        EXPECT_NEAR(expected.Width, got.Width, 1e-3);
        EXPECT_NEAR(expected.Height, got.Height, 1e-3);
    }
};

TEST_F(CropTest, StartInsetsByATenthAndFitsTheAspect) {
    const struct {
        int32_t aspect;
        ViewerEdit::CropBox expected;
    } cases[] = {
        {0, {40, 30, 320, 240}},
        {2, {80, 30, 240, 240}},  // 1:1: the centred square of the shorter side
        {1, {40, 30, 320, 240}},  // Original
        {5, {40, 60, 320, 180}},  // 16:9
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.aspect);
        ViewerWindow& w = Crop(400, 300, c.aspect);
        EXPECT_TRUE(w.Editor->CropActive());
        ExpectBox(c.expected, w.Editor->CropRect);
        w.Editor->CloseEdit(true);
    }
}

TEST_F(CropTest, HitZones) {
    ViewerWindow& w = Crop(400, 300, 2);
    const PointF tl = w.Editor->ImageToScreen({80, 30}), br = w.Editor->ImageToScreen({320, 270});
    const float mx = (tl.X + br.X) / 2, my = (tl.Y + br.Y) / 2;
    const struct {
        PointF at;
        Part expected;
    } cases[] = {
        {tl, Part::TopLeft},
        {{tl.X - 9, tl.Y - 9}, Part::TopLeft},
        {{br.X, tl.Y}, Part::TopRight},
        {{tl.X, br.Y}, Part::BottomLeft},
        {{br.X + 9, br.Y + 9}, Part::BottomRight},
        {{mx, tl.Y + 5}, Part::Top},
        {{mx, tl.Y - 9}, Part::Top},
        {{mx, br.Y - 5}, Part::Bottom},
        {{tl.X + 5, my}, Part::Left},
        {{br.X, my}, Part::Right},
        {{mx, my}, Part::Move},
        {{tl.X - 10, my}, Part::New},
        {{mx, br.Y + 10}, Part::New},
        {{5000, -5000}, Part::New},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].expected, w.Editor->HitCrop(cases[i].at)) << i;
    // Screen and picture positions convert both ways.
    const PointF back = w.Editor->ScreenToImage(w.Editor->ImageToScreen({123, 45}));
    EXPECT_NEAR(123, back.X, 1e-3);
    EXPECT_NEAR(45, back.Y, 1e-3);
}

TEST_F(CropTest, Drags) {
    const struct {
        const char* name;
        int32_t aspect;
        PointF from, to;  // picture pixels (far points stand for drags off the picture)
        ViewerEdit::CropBox expected;
    } cases[] = {
        // 16:9 from (40, 60, 320, 180): the bottom-right corner dragged far outside grows until
        // the right edge, the side with less room, is reached, and keeps the ratio.
        {"16:9 corner", 5, {360, 240}, {5000, 5000}, {40, 60, 360, 202.5f}},
        {"free corner", 0, {360, 270}, {5000, 5000}, {40, 30, 360, 270}},
        {"left past right", 0, {40, 150}, {5000, 150}, {356, 30, 4, 240}},
        {"top past bottom", 0, {200, 30}, {200, 5000}, {40, 266, 320, 4}},
        {"move far", 0, {200, 150}, {9000, 9000}, {80, 60, 320, 240}},
        {"move back", 0, {200, 150}, {-9000, -9000}, {0, 0, 320, 240}},
        {"new outside", 0, {10, 10}, {-500, 5000}, {0, 10, 10, 290}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerWindow& w = Crop(400, 300, c.aspect);
        Drag(w, w.Editor->ImageToScreen(c.from), w.Editor->ImageToScreen(c.to));
        EXPECT_EQ(Part::None, w.Editor->CropGrab);
        ExpectBox(c.expected, w.Editor->CropRect);
        w.Editor->CloseEdit(true);
    }
}

TEST_F(CropTest, Apply) {
    const struct {
        const char* name;
        ViewerEdit::CropBox rect;
        bool step;
        EditStep expected;
    } cases[] = {
        {"whole picture", {0, 0, 400, 300}, false, {}},
        {"larger than it", {-0.4f, 0.2f, 401, 300.3f}, false, {}},
        {"halves to even",
         {10.5f, 21.5f, 100.5f, 0.2f},
         true,
         {.Kind = StepKind::Crop, .X = 10, .Y = 22, .Width = 100, .Height = 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerWindow& w = Crop(400, 300);
        w.Editor->CropRect = c.rect;
        w.Editor->ApplyCrop();
        EXPECT_FALSE(w.Editor->CropActive());
        ASSERT_EQ(c.step ? 1 : 0, w.Editor->History.UndoCount());
        if (c.step) {
            ASSERT_EQ(1u, w.Editor->History.Current().Ops().size());
            EXPECT_EQ(c.expected, w.Editor->History.Current().Ops()[0]);
            Settle();
            EXPECT_EQ(100, w.CurrentImage->SourceWidth());
        }
        w.Editor->CloseEdit(true);
    }
}

TEST_F(CropTest, PicturesUnderFourPixels) {
    ViewerWindow& w = Crop(2, 3);
    w.View.Mode = FitMode::FitAll;  // enlarged, so that the edges are far apart on screen
    // An edge dragged past the other stops at the picture's own width, not at 4.
    Drag(w, w.Editor->ImageToScreen({w.Editor->CropRect.X, 1.5f}),
         w.Editor->ImageToScreen({50, 1.5f}));
    EXPECT_NEAR(2, w.Editor->CropRect.Width, 1e-3);
    EXPECT_NEAR(0, w.Editor->CropRect.X, 1e-3);
    // A move of a rectangle as wide as the picture keeps x = 0.
    const PointF centre =
        w.Editor->ImageToScreen({1, w.Editor->CropRect.Y + w.Editor->CropRect.Height / 2});
    Drag(w, centre, {centre.X + 300, centre.Y});
    EXPECT_EQ(0.0f, w.Editor->CropRect.X);
    w.Editor->CloseEdit(true);

    // 1 x 1: the inset rounds to the whole picture, which adds no step.
    ViewerWindow& one = Crop(1, 1);
    one.View.Mode = FitMode::FitAll;
    one.Editor->ApplyCrop();
    EXPECT_FALSE(one.Editor->CropActive());
    EXPECT_EQ(0, one.Editor->History.UndoCount());
}

}  // namespace
}  // namespace lumora

// The thumbnail grid drawn by the program's renderer without a device: what it asks the store
// for, what its cells say, and how clicks, Ctrl, Shift, a rubber band and a double click act on
// its selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PanelHarness.h"
#include "browse/ThumbnailStore.h"
#include "panels/GridView.h"

namespace lumora {
namespace {

using uitest::PanelHarness;

DecodedImage Thumb(int32_t w, int32_t h) {
    return DecodedImage(std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 128), ImageInfo{}, w,
                        h, w, h);
}

std::vector<std::string> Files(int n, const std::string& first = {}) {
    std::vector<std::string> files;
    if (!first.empty()) files.push_back(first);
    while (static_cast<int>(files.size()) < n)
        files.push_back("/pictures/p" + std::to_string(files.size()) + ".png");
    return files;
}

// A store with one worker whose decodes wait for the test: "broken" files fail at once, the
// rest stay pending (so their cells show their type) until the gate opens.
class GridTest : public ::testing::Test {
protected:
    GridTest()
        : gate(opened.get_future().share()),
          store(
              [this](const std::string& path) -> DecodedImage {
                  if (path.find("broken") != std::string::npos) throw std::runtime_error("bad");
                  gate.wait();
                  throw std::runtime_error("closed");
              },
              [this] {
                  std::lock_guard lock(mutex);
                  ++woken;
                  changed.notify_all();
              },
              1, 64 << 20, 64),
          ui([this] { Scene(); }, 1.0f, 1280, 800) {}
    ~GridTest() override { opened.set_value(); }

    void Scene() {
        int32_t open = -1;
        grid.Draw(
            ImVec2(0, 0), ImVec2(1280, 800), files, store, this,
            [](const std::string&, const DecodedImagePtr&) {
                return reinterpret_cast<ImTextureID>(uintptr_t{7});
            },
            current, open);
        if (open >= 0) opened_.push_back(open);
    }
    ImVec2 CellCentre(int32_t index) const {
        const GridLayout& l = grid.LastLayout();
        const int32_t col = index % l.Columns;
        const int32_t row = index / l.Columns;
        return ImVec2(l.Origin.x + col * l.Pitch.x + l.Cell.x / 2,
                      l.Origin.y + row * l.Pitch.y + l.Cell.y / 2);
    }
    void ClickWith(ImVec2 at, bool ctrl, bool shift) {
        if (ctrl) ui.Renderer().AddKeyEvent(0x11, true);
        if (shift) ui.Renderer().AddKeyEvent(0x10, true);
        ui.Frame();
        ui.Click(at);
        if (ctrl) ui.Renderer().AddKeyEvent(0x11, false);
        if (shift) ui.Renderer().AddKeyEvent(0x10, false);
        ui.Frame();
    }
    void WaitForFailures(int32_t n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return store.FailedCount() >= n; });
    }

    std::promise<void> opened;
    std::shared_future<void> gate;
    std::mutex mutex;
    std::condition_variable changed;
    int woken = 0;
    ThumbnailStore store;
    GridView grid;
    std::vector<std::string> files;
    std::string current;
    std::vector<int32_t> opened_;
    PanelHarness ui;
};

TEST_F(GridTest, WantsTheVisibleRowsAndOneMoreInRowOrder) {
    files = Files(1000);
    ui.Frame();
    const GridLayout& l = grid.LastLayout();
    ASSERT_TRUE(l.Valid);
    EXPECT_EQ(1000, l.Count);
    EXPECT_EQ(grid.Selection().Columns(), l.Columns);
    // 168 + 8 = 176 across in 1280 - 16 - scrollbar.
    EXPECT_EQ(7, l.Columns);
    const int32_t lastVisible = static_cast<int32_t>(800 / l.Pitch.y);
    const size_t wanted = static_cast<size_t>((lastVisible + 2) * l.Columns);
    ASSERT_TRUE(grid.LastWish());
    EXPECT_EQ(std::vector<std::string>(files.begin(), files.begin() + wanted), *grid.LastWish());
    const auto first = grid.LastWish();
    ui.Frame();
    EXPECT_NE(first.get(), grid.LastWish().get());  // a new list every draw
    EXPECT_EQ(*first, *grid.LastWish());

    // Scrolled to the cursor on the last cell: the wish starts one row above the first visible.
    grid.Selection().Reset(999);
    grid.RequestScrollToFocus();
    ui.Frames(2);
    EXPECT_FALSE(grid.ScrollToFocusPending());
    EXPECT_EQ(files.back(), grid.LastWish()->back());
    EXPECT_LT(grid.LastWish()->size(), 100u);
    const auto at = std::find(files.begin(), files.end(), grid.LastWish()->front());
    EXPECT_EQ(0, (at - files.begin()) % l.Columns);
}

TEST_F(GridTest, CellsShowTypeFailureAndNamesAsText) {
    files = {"/pictures/broken.jpg", "/pictures/100% sure.png", "/pictures/.hidden",
             "/pictures/raw\xff.tif", "/pictures/noext"};
    ui.Frame();
    WaitForFailures(1);
    ui.Frame();
    const std::string& log = ui.Log();
    EXPECT_NE(std::string::npos, log.find("cannot open")) << log;
    EXPECT_NE(std::string::npos, log.find("PNG")) << log;
    EXPECT_NE(std::string::npos, log.find("HIDDEN")) << log;
    EXPECT_NE(std::string::npos, log.find("TIF")) << log;
    EXPECT_NE(std::string::npos, log.find("100% sure.png")) << log;
    EXPECT_EQ(std::string::npos, log.find("No pictures")) << log;

    EXPECT_EQ("JPEG", GridView::CellLabel("/a/b.jpeg", false));
    EXPECT_EQ("PNG", GridView::CellLabel("/a/b..png", false));
    EXPECT_EQ("", GridView::CellLabel("/a.d/noext", false));
    EXPECT_EQ("cannot open", GridView::CellLabel("/a/b.png", true));
    EXPECT_EQ("\xC3\x89XT", GridView::CellLabel("/a/b.\xC3\xA9xt", false));  // é -> É

    // A cached thumbnail is drawn as a picture, without a label.
    files.push_back("/pictures/ready.webp");
    store.Cache().Set(files.back(), std::make_shared<const DecodedImage>(Thumb(64, 32)));
    ui.Frame();
    EXPECT_EQ(std::string::npos, ui.Log().find("WEBP")) << ui.Log();
    EXPECT_NE(std::string::npos, ui.Log().find("ready.webp")) << ui.Log();

    files.clear();
    ui.Frame();
    EXPECT_NE(std::string::npos, ui.Log().find("No pictures in this folder.")) << ui.Log();
    EXPECT_EQ(-1, grid.Selection().Focus());
}

TEST_F(GridTest, ClicksCtrlShiftAndDoubleClick) {
    files = Files(40);
    ui.Frame();
    ClickWith(CellCentre(2), false, false);
    EXPECT_EQ(std::vector<int32_t>{2}, grid.Selection().Selected().Indices());
    ClickWith(CellCentre(5), true, false);
    EXPECT_EQ((std::vector<int32_t>{2, 5}), grid.Selection().Selected().Indices());
    ClickWith(CellCentre(8), false, true);
    EXPECT_EQ((std::vector<int32_t>{5, 6, 7, 8}), grid.Selection().Selected().Indices());
    EXPECT_EQ(8, grid.Selection().Focus());
    EXPECT_EQ(5, grid.Selection().Anchor());
    EXPECT_TRUE(opened_.empty());

    ui.DoubleClick(CellCentre(3));
    EXPECT_EQ(std::vector<int32_t>{3}, opened_);
    EXPECT_EQ(std::vector<int32_t>{3}, grid.Selection().Selected().Indices());

    // Hit tests: inside a cell, in the gap after it, past the last picture, outside the grid.
    const GridLayout& l = grid.LastLayout();
    EXPECT_EQ(0, grid.CellAt(ImVec2(l.Origin.x + 5, l.Origin.y + 5)));
    EXPECT_EQ(-1, grid.CellAt(ImVec2(l.Origin.x + l.Cell.x + 1, l.Origin.y + 5)));
    EXPECT_EQ(-1, grid.CellAt(ImVec2(l.Origin.x - 1, l.Origin.y + 5)));
    EXPECT_EQ(-1, grid.CellAt(ImVec2(2000, 5)));
    EXPECT_EQ(-1, GridView::CellIndexAt(ImVec2(1e30f, 1e30f), ImVec2(0, 0), ImVec2(176, 226),
                                        ImVec2(168, 218), 4, 10));
    EXPECT_EQ(-1, GridView::CellIndexAt(ImVec2(5, 3 * 226 + 5), ImVec2(0, 0), ImVec2(176, 226),
                                        ImVec2(168, 218), 4, 10));  // past the last picture
    EXPECT_EQ(8, GridView::CellIndexAt(ImVec2(5, 2 * 226 + 5), ImVec2(0, 0), ImVec2(176, 226),
                                       ImVec2(168, 218), 4, 10));
}

TEST_F(GridTest, BandSelectsWhatItTouchesAndCtrlKeepsTheRest) {
    files = Files(40);
    ui.Frame();
    ClickWith(CellCentre(20), false, false);
    const GridLayout l = grid.LastLayout();
    // A press in the gap below the first row (no cell there), dragged into the third cell of
    // the second row: rows 0 and 1, columns 0 to 2.
    const ImVec2 start(l.Origin.x + 10, l.Origin.y + l.Cell.y + 2);
    const ImVec2 end = CellCentre(l.Columns + 2);
    auto& r = ui.Renderer();
    r.AddMousePosEvent(start.x, start.y);
    ui.Frame();
    r.AddMouseButtonEvent(0, true);
    ui.Frame();
    EXPECT_TRUE(grid.Banding());
    r.AddMousePosEvent(end.x, end.y);
    ui.Frame();
    const int32_t c = l.Columns;
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, c, c + 1, c + 2}),
              grid.Selection().Selected().Indices());
    r.AddMouseButtonEvent(0, false);
    ui.Frame();
    EXPECT_FALSE(grid.Banding());
    EXPECT_EQ(6, grid.Selection().Selected().Size());
    EXPECT_EQ(20, grid.Selection().Focus());  // a band leaves the cursor

    // With Ctrl the band adds to the selection; dragged far outside it selects only cells that
    // exist.
    r.AddKeyEvent(0x11, true);
    r.AddMousePosEvent(start.x, start.y);
    ui.Frame();
    r.AddMouseButtonEvent(0, true);
    ui.Frame();
    r.AddMousePosEvent(start.x + 1, start.y + 1);
    ui.Frame();
    EXPECT_EQ(6, grid.Selection().Selected().Size());  // the gap's cell 0 was selected already
    r.AddMousePosEvent(5000, 5000);
    ui.Frame();
    r.AddMouseButtonEvent(0, false);
    r.AddKeyEvent(0x11, false);
    ui.Frame();
    EXPECT_EQ(40, grid.Selection().Selected().Size());
}

TEST_F(GridTest, ZoomStaysWithinItsLimits) {
    grid.Zoom(1);
    EXPECT_NEAR(188.16f, grid.CellSize(), 1e-3f);
    for (int i = 0; i < 40; ++i)
        grid.Zoom(1);
    EXPECT_EQ(380.0f, grid.CellSize());
    for (int i = 0; i < 80; ++i)
        grid.Zoom(-1);
    EXPECT_EQ(80.0f, grid.CellSize());
}

}  // namespace
}  // namespace lumora

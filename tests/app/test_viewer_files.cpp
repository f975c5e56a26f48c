// The viewer window's file operations, filmstrip and grid rules over a window made without a
// Win32 window: the strip's run, the grid cursor after a delete, the undo stack, renames on a
// scratch folder, the paste steps and the thumbnail textures after a device detach.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "ViewerUnitSupport.h"
#include "app/LumoraApp.h"
#include "base/SettingsStore.h"
#include "browse/ImageSession.h"
#include "browse/ThumbnailTextures.h"
#include "files/ClipboardOps.h"
#include "files/PictureLimits.h"
#include "panels/GridView.h"
#include "support/ScopedEnv.h"
#include "ui/FontFinder.h"
#include "ui/ImGuiRenderer.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerWindow.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

DecodedImage Solid(int32_t w, int32_t h, int32_t sourceW = 0, int32_t sourceH = 0) {
    return DecodedImage(std::vector<uint8_t>(size_t(w) * h * 4, 200), ImageInfo{}, w, h,
                        sourceW ? sourceW : w, sourceH ? sourceH : h);
}

void Touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

class ViewerFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(::testing::TempDir()) /
                  ("viewer-files-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        tmp_.emplace("TMPDIR", folder_.string());
        window_ = std::make_shared<ViewerWindow>(app_);
    }
    void TearDown() override {
        window_.reset();
        tmp_.reset();
        fs::remove_all(folder_);
    }
    ImageSession& WithSession() { return test::WithSession(*window_); }
    // `names` made in `folder`, the first opened and the grid shown.
    ImageSession& GridOf(const fs::path& folder, std::initializer_list<const char*> names) {
        for (const char* name : names)
            Touch(folder / name);
        ImageSession& session = WithSession();
        session.Open((folder / *names.begin()).string());
        window_->Files->ToggleGrid();
        EXPECT_TRUE(window_->Files->GridShown);
        return session;
    }

    LumoraApp app_{Options{}, ::testing::TempDir() + "viewer-files-data", nullptr};
    std::shared_ptr<ViewerWindow> window_;
    fs::path folder_;
    std::optional<test::ScopedEnv> tmp_;
    test::SharedSettingsReset settings_;
};

// [SECTION] Filmstrip and grid arithmetic

TEST(ViewerStrip, RunCentresOnTheCurrentPicture) {
    const struct {
        int32_t slots, index, files, first, count;
        const char* what;
    } cases[] = {
        {11, 2, 100, 0, 11, "near the start the run begins at the first picture"},
        {11, 50, 100, 45, 11, "in the middle the current picture is centred"},
        {11, 99, 100, 89, 11, "the last picture ends the run"},
        {10, 50, 100, 45, 10, "an even run puts the picture right of the middle"},
        {11, 1, 3, 0, 3, "fewer pictures than cells show them all"},
        {0, 0, 5, 0, 1, "at least one cell"},
        {11, -1, 100, 0, 0, "no current picture, no run"},
        {11, 0, 0, 0, 0, "no files, no run"},
    };
    for (const auto& c : cases) {
        const ViewerFiles::StripRun run = ViewerFiles::StripRunFor(c.slots, c.index, c.files);
        EXPECT_EQ(c.first, run.First) << c.what;
        EXPECT_EQ(c.count, run.Count) << c.what;
    }
}

TEST(ViewerStrip, SlotsFitTheWidth) {
    // Cells of 76 with gaps of 6 at scale 1: (1000 - 6) / 82 = 12.1.
    EXPECT_EQ(12, ViewerFiles::StripSlots(1000, 76, 6));
    EXPECT_EQ(1, ViewerFiles::StripSlots(50, 76, 6));
    EXPECT_EQ(1, ViewerFiles::StripSlots(std::nanf(""), 76, 6));
    EXPECT_EQ(1000000, ViewerFiles::StripSlots(1e30f, 76, 6));
}

TEST(ViewerGridDelete, CursorAfterDelete) {
    const struct {
        int32_t focus, n, count, expected;
        const char* what;
    } cases[] = {
        {6, 3, 7, 4, "cells 4-6 of ten: the cursor lands on the picture that followed them"},
        {9, 10, 0, -1, "all deleted: no cursor"},
        {0, 1, 9, 0, "the first deleted: the new first"},
        {9, 1, 9, 8, "the last deleted: the new last"},
        {2, 5, 5, 0, "a cursor before the run stays within the grid"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, ViewerFiles::CursorAfterDelete(c.focus, c.n, c.count)) << c.what;
}

TEST_F(ViewerFilesTest, SelectedFilesFollowTheListing) {
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"})
        Touch(folder_ / name);
    ImageSession& session = WithSession();
    session.Open((folder_ / "a.png").string());
    ASSERT_EQ(4, session.Count());
    window_->Files->Grid = std::make_unique<GridView>();
    GridSelection& selection = window_->Files->Grid->Selection();
    selection.SetCount(6);  // two cells more than the listing: never paths
    selection.Click(3, false, false);
    selection.Click(1, true, false);
    selection.Click(5, true, false);
    EXPECT_EQ(
        (std::vector<std::string>{(folder_ / "b.png").string(), (folder_ / "d.png").string()}),
        window_->Files->SelectedFiles());
}

TEST_F(ViewerFilesTest, GridKeys) {
    GridOf(folder_, {"a.png", "b.png", "c.png"});
    ASSERT_TRUE(window_->Files->GridShown);
    EXPECT_TRUE(window_->Files->GridKey(win::VK_SPACE, false, false)) << "Space is consumed";
    EXPECT_TRUE(window_->Files->GridKey(win::VK_RIGHT, false, false));
    EXPECT_EQ(1, window_->Files->Grid->Selection().Focus());
    EXPECT_TRUE(window_->Files->GridKey('A', true, false));
    EXPECT_EQ(3, window_->Files->Grid->Selection().Selected().Size());
    EXPECT_FALSE(window_->Files->GridKey('C', true, true)) << "Ctrl+Shift+C is the path command's";
    EXPECT_FALSE(window_->Files->GridKey('A', false, false));
    EXPECT_TRUE(window_->Files->GridKey(win::VK_ESCAPE, false, false));
    EXPECT_FALSE(window_->Files->GridShown);
}

TEST_F(ViewerFilesTest, APictureHandedOverLeavesTheGrid) {
    ImageSession& session = GridOf(folder_, {"a.png", "b.png", "c.png"});
    ASSERT_TRUE(window_->Files->GridShown);
    window_->OpenPath((folder_ / "c.png").string());
    EXPECT_FALSE(window_->Files->GridShown)
        << "the picture opened is shown, not hidden behind the grid";
    EXPECT_EQ(2, session.Index());
}

TEST_F(ViewerFilesTest, GridDeleteIsOneUndoEntry) {
    const test::ScopedEnv share("XDG_DATA_HOME", (folder_ / "share").string());
    const fs::path pictures = folder_ / "pictures";
    fs::create_directories(pictures);
    ImageSession& session = GridOf(pictures, {"a.png", "b.png", "c.png", "d.png", "e.png"});
    ASSERT_TRUE(window_->Files->GridShown);
    window_->Files->GridKey(win::VK_RIGHT, false, false);
    window_->Files->GridKey(win::VK_RIGHT, false, true);  // b and c, the cursor on c
    window_->Files->GridKey(win::VK_DELETE, false, false);
    EXPECT_EQ("Moved 2 to the Trash. Ctrl+Z puts them back.", window_->Toast.value_or(""));
    EXPECT_FALSE(fs::exists(pictures / "b.png"));
    EXPECT_FALSE(fs::exists(pictures / "c.png"));
    EXPECT_EQ(3, session.Count());
    EXPECT_EQ(1, window_->Files->Grid->Selection().Focus()) << "the cursor lands on d, now second";
    ASSERT_EQ(1u, window_->Files->UndoStack.size());
    EXPECT_EQ("delete of 2 pictures", window_->Files->UndoStack.back().Label);

    // The place of the first is taken: the undo stops there and says so.
    Touch(pictures / "b.png");
    window_->Files->UndoLast();
    EXPECT_NE(0, window_->Toast.value_or("").rfind("Undid", 0)) << window_->Toast.value_or("");
    EXPECT_FALSE(fs::exists(pictures / "c.png")) << "not tried after the first failure";
    EXPECT_TRUE(window_->Files->UndoStack.empty());

    window_->Files->Grid->Selection().SetCount(session.Count());
    window_->Files->Grid->Selection().Reset(session.Count() - 1);
    window_->Files->DeleteSelected();
    EXPECT_FALSE(fs::exists(pictures / "e.png"));
    window_->Files->UndoLast();
    EXPECT_EQ("Undid the delete of 1 pictures.", window_->Toast.value_or(""));
    EXPECT_TRUE(fs::exists(pictures / "e.png"));
}

TEST_F(ViewerFilesTest, GridNeedsAPicture) {
    window_->Files->ToggleGrid();
    EXPECT_FALSE(window_->Files->GridShown);
    EXPECT_EQ("Open a picture first.", window_->Toast.value_or(""));
}

// [SECTION] Undo

TEST_F(ViewerFilesTest, UndoRunsNewestFirst) {
    std::vector<std::string> ran;
    window_->Files->UndoLast();
    EXPECT_EQ("Nothing to undo.", window_->Toast.value_or(""));
    for (const char* label : {"delete of a.png", "rename of b.png"})
        window_->Files->UndoStack.push_back({label, [&ran, label]() -> std::optional<std::string> {
                                                 ran.push_back(label);
                                                 return std::nullopt;
                                             }});
    window_->Files->UndoStack.push_back({"delete of c.png", []() -> std::optional<std::string> {
                                             return "The place of c.png is taken.";
                                         }});
    window_->Files->UndoLast();
    EXPECT_EQ("The place of c.png is taken.", window_->Toast.value_or(""))
        << "a failure is shown in place of the success";
    EXPECT_EQ(2u, window_->Files->UndoStack.size()) << "a failed entry is gone all the same";
    window_->Files->UndoLast();
    EXPECT_EQ("Undid the rename of b.png.", window_->Toast.value_or(""));
    window_->Files->UndoLast();
    EXPECT_EQ((std::vector<std::string>{"rename of b.png", "delete of a.png"}), ran);
}

TEST(ViewerUndo, RestoreStopsAtTheFirstFailure) {
    std::vector<std::string> tried;
    const auto failure = ViewerFiles::RestoreInOrder(
        {"a", "b", "c"}, [&](const std::string& path) -> std::optional<std::string> {
            tried.push_back(path);
            if (path == "b") return "b could not be put back.";
            return std::nullopt;
        });
    EXPECT_EQ("b could not be put back.", failure.value_or(""));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), tried);
    EXPECT_FALSE(ViewerFiles::RestoreInOrder({}, [](const std::string&) {
                     return std::optional<std::string>("never");
                 }).has_value());
}

// [SECTION] Rename

TEST_F(ViewerFilesTest, RenameObjections) {
    Touch(folder_ / "a.png");
    Touch(folder_ / "b.png");
    const std::string a = (folder_ / "a.png").string();
    const struct {
        std::string to;
        bool refused;
        const char* what;
    } cases[] = {
        {a, false, "the same name is no objection"},
        {(folder_ / "A.png").string(), false, "a change of case alone is allowed"},
        {(folder_ / "b.png").string(), true, "another file's name is taken"},
        {(folder_ / "c.png").string(), false, "a free name is fine"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.refused, ViewerFiles::RenameObjection(a, c.to).has_value()) << c.what;
    // Beside an existing A.png, a case-blind test would let a.png -> A.png through.
    Touch(folder_ / "A.png");
    EXPECT_EQ("A file with that name already exists.",
              ViewerFiles::RenameObjection(a, (folder_ / "A.png").string()).value_or(""));
}

TEST_F(ViewerFilesTest, RenameMovesAndUndoMovesBack) {
    Touch(folder_ / "a.png");
    const std::string from = (folder_ / "a.png").string();
    const std::string to = (folder_ / "A.png").string();
    window_->CurrentPath = from;
    window_->Files->DoRename(from, from);
    EXPECT_TRUE(window_->Files->UndoStack.empty()) << "the same name renames nothing";

    window_->Files->DoRename(from, to);
    EXPECT_TRUE(fs::exists(to));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(to, window_->CurrentPath.value_or(""));
    EXPECT_EQ("Renamed to A.png", window_->Toast.value_or(""));
    window_->Files->UndoLast();
    EXPECT_TRUE(fs::exists(from));
    EXPECT_FALSE(fs::exists(to));
    EXPECT_EQ("Undid the rename of a.png.", window_->Toast.value_or(""));

    // A name taken after the prompt checked it is never overwritten.
    Touch(folder_ / "b.png");
    window_->Files->DoRename(from, (folder_ / "b.png").string());
    EXPECT_EQ(0, window_->Toast.value_or("").rfind("Could not rename: ", 0));
    EXPECT_TRUE(fs::exists(from));
    std::ifstream b(folder_ / "b.png");
    EXPECT_EQ('x', b.get());

    // Names the prompt would refuse never reach the disk by another route either.
    fs::create_directories(folder_ / "sub");
    const std::string bad[] = {(folder_ / "sub" / "a.png").string(),
                               (folder_ / std::string("q\0.png", 6)).string(),
                               (folder_ / (std::string(300, 'n') + ".png")).string()};
    for (const std::string& to : bad) {
        window_->Files->DoRename(from, to);
        EXPECT_EQ("Could not rename: that name is not allowed.", window_->Toast.value_or(""));
        EXPECT_TRUE(fs::exists(from));
    }
    EXPECT_FALSE(fs::exists(folder_ / "q"));
}

// [SECTION] Paste

TEST_F(ViewerFilesTest, PasteSteps) {
    const std::vector<uint8_t> png = ClipboardOps::BuildPicture(Solid(4, 3)).Png;
    ASSERT_GT(png.size(), 24u);
    std::vector<uint8_t> huge = png;  // the IHDR claims 70000 x 70000
    for (int i : {16, 20}) {
        huge[i] = 0;
        huge[i + 1] = 1;
        huge[i + 2] = 0x11;
        huge[i + 3] = 0x70;
    }
    const std::vector<uint8_t> truncated(png.begin(), png.begin() + png.size() / 2);
    Touch(folder_ / "shown.png");
    ::mkfifo((folder_ / "fifo").c_str(), 0600);
    const std::string read = "That picture could not be read.";
    const struct {
        PasteResult pasted;
        std::string toast;
        bool shown;
        const char* what;
    } cases[] = {
        {{}, "The clipboard has no picture.", false, "nothing found"},
        {{.Found = true, .Refusal = "too large"}, "too large", false, "a refusal is shown"},
        {{.Found = true, .Path = (folder_ / "gone.png").string()},
         "The copied file is not there any more.",
         false,
         "a missing file"},
        {{.Found = true, .Path = folder_.string()}, read, false, "a folder"},
        {{.Found = true, .Path = (folder_ / "fifo").string()}, read, false, "a FIFO is not read"},
        {{.Found = true, .Png = huge},
         PictureLimits::PasteRefusal(70000, 70000),
         false,
         "a huge PNG is refused from its header"},
        {{.Found = true, .Png = truncated}, read, false, "truncated PNG bytes"},
        {{.Found = true, .Image = Solid(2, 2, 20000, 2)},
         PictureLimits::PasteRefusal(20000, 2),
         false,
         "a bitmap too large at its source"},
        {{.Found = true, .Problem = ClipboardOps::TooSlowText()},
         ClipboardOps::TooSlowText(),
         false,
         "a paste that outlasted its deadline"},
        {{.Cancelled = true}, "", false, "a stopped paste changes nothing"},
        {{.Found = true, .Png = png}, "", true, "PNG bytes are decoded"},
        {{.Found = true, .Image = Solid(5, 5)}, "", true, "a bitmap is used directly"},
    };
    for (const auto& c : cases) {
        window_->Toast.reset();
        window_->CurrentImage.reset();
        window_->CurrentPath = (folder_ / "shown.png").string();
        window_->ErrorText.reset();
        window_->Files->PasteBaseFolder.reset();
        window_->Files->ApplyPaste(c.pasted);
        EXPECT_EQ(c.toast, window_->Toast.value_or("")) << c.what;
        EXPECT_EQ(c.shown, window_->CurrentImage != nullptr) << c.what;
        if (c.shown) {
            EXPECT_FALSE(window_->CurrentPath.has_value()) << c.what;
            EXPECT_EQ("Picture from the clipboard", window_->ErrorText.value_or("")) << c.what;
            EXPECT_EQ(folder_.string(), window_->Files->PasteFolder()) << c.what;
        } else {
            EXPECT_EQ((folder_ / "shown.png").string(), window_->CurrentPath.value_or(""))
                << c.what;
        }
    }
    // The paste file goes once the picture is decoded; only the private folder stays.
    const fs::path own = folder_ / ("lumora-" + std::to_string(::getuid()));
    ASSERT_TRUE(fs::is_directory(own));
    EXPECT_TRUE(fs::is_empty(own));
    EXPECT_EQ(0700u, static_cast<unsigned>(fs::status(own).permissions()));
}

TEST_F(ViewerFilesTest, PasteFolderFallsBackToPictures) {
    window_->Files->PasteBaseFolder = (folder_ / "gone").string();
    const test::ScopedEnv home("HOME", folder_.string());
    const test::ScopedEnv config("XDG_CONFIG_HOME", (folder_ / "config").string());
    EXPECT_EQ(folder_.string(), window_->Files->PasteFolder()) << "no Pictures folder: home";
    fs::create_directories(folder_ / "Pictures");
    EXPECT_EQ((folder_ / "Pictures").string(), window_->Files->PasteFolder());
    fs::create_directories(folder_ / "config");
    fs::create_directories(folder_ / "Bilder");
    std::ofstream(folder_ / "config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    EXPECT_EQ((folder_ / "Bilder").string(), window_->Files->PasteFolder());
}

TEST_F(ViewerFilesTest, CopyOfAReducedPictureDecodesOnThePool) {
    std::ofstream(folder_ / "broken.png") << "not a picture";
    window_->CurrentPath = (folder_ / "broken.png").string();
    window_->CurrentImage = std::make_shared<const DecodedImage>(Solid(4, 4, 40, 40));
    window_->Files->CopyPicture();
    EXPECT_EQ("Copying...", window_->Toast.value_or(""));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto ready = [&] {
        std::lock_guard<std::mutex> lock(window_->Files->ClipboardResult->Lock);
        return window_->Files->ClipboardResult->Message.has_value();
    };
    while (!ready() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    window_->Files->OnClipboardMessage();
    EXPECT_EQ(0, window_->Toast.value_or("").rfind("Could not copy: ", 0))
        << window_->Toast.value_or("");
    window_->Files->OnClipboardMessage();  // taken once: a second message changes nothing
    EXPECT_EQ(0, window_->Toast.value_or("").rfind("Could not copy: ", 0));
}

// [SECTION] Thumbnail textures

TEST_F(ViewerFilesTest, TexturesAreForgottenAfterADetach) {
    window_->Renderer = std::make_shared<ImGuiRenderer>(
        1.0f, std::make_shared<const FontFinder>(std::vector<std::string>{}));
    std::vector<ThumbnailTextures::Handle> released;
    window_->Files->Textures = std::make_unique<ThumbnailTextures>(
        [&](ThumbnailTextures::Handle h) { released.push_back(h); });
    window_->Files->TextureGeneration = window_->Renderer->ImageGeneration();
    window_->Files->Textures->Add("a", 11);
    const DecodedImagePtr thumb = std::make_shared<const DecodedImage>(Solid(2, 2));
    EXPECT_EQ(11u, window_->Files->ThumbnailTexture("a", thumb)) << "one upload per path";

    window_->Files->TextureGeneration = window_->Renderer->ImageGeneration() - 1;  // a detach since
    window_->Files->ThumbnailTexture("a", thumb);
    EXPECT_EQ(0, window_->Files->Textures->Count());
    EXPECT_TRUE(released.empty()) << "the detach released them already";
    EXPECT_EQ(window_->Renderer->ImageGeneration(), window_->Files->TextureGeneration);
}

TEST_F(ViewerFilesTest, ThumbnailUseFollowsTheViews) {
    std::vector<ThumbnailTextures::Handle> released;
    window_->Files->Textures = std::make_unique<ThumbnailTextures>(
        [&](ThumbnailTextures::Handle h) { released.push_back(h); });
    window_->Files->FilmstripShown = true;
    window_->Files->UpdateThumbnailUse();
    window_->Files->Textures->Add("a", 5);
    window_->Files->FilmstripShown = false;
    EXPECT_EQ(1, window_->Files->Textures->Count()) << "one frame late";
    window_->Files->UpdateThumbnailUse();
    EXPECT_EQ(0, window_->Files->Textures->Count());
    EXPECT_EQ(std::vector<ThumbnailTextures::Handle>{5}, released);
}

}  // namespace
}  // namespace lumora

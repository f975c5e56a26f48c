// Save as, the size estimate, batch conversion and channel packing of the viewer window, over a
// window made without a Win32 window: the pool jobs tell the test instead of posting a message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "ViewerUnitSupport.h"
#include "app/LumoraApp.h"
#include "base/SettingsStore.h"
#include "browse/ImageSession.h"
#include "common/NumberText.h"
#include "export/ImageExporter.h"
#include "export/PngWriter.h"
#include "image/ImageDecodeException.h"
#include "panels/ExportPanel.h"
#include "panels/GridView.h"
#include "panels/PackPanel.h"
#include "viewer/ExportExchange.h"
#include "viewer/ViewerExport.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerWindow.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

DecodedImagePtr Picture(int32_t w, int32_t h, int32_t sourceW = 0, int32_t sourceH = 0) {
    ImageInfo info;
    info.Format = "PNG";
    return std::make_shared<const DecodedImage>(std::vector<uint8_t>(size_t(w) * h * 4, 200), info,
                                                w, h, sourceW ? sourceW : w, sourceH ? sourceH : h);
}

void WritePng(const fs::path& path, int32_t w, int32_t h) {
    const std::vector<uint8_t> rgba(size_t(w) * h * 4, 90);
    const std::vector<uint8_t> bytes = PngWriter::Encode(w, h, rgba, int64_t(w) * 4);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class MarksScope {
public:
    MarksScope() : previous_(NumberText::SetForTesting(&marks_)) {}
    ~MarksScope() { NumberText::SetForTesting(previous_); }

private:
    NumberText::Marks marks_;
    const NumberText::Marks* previous_;
};

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("viewer-export-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        window_ = std::make_shared<ViewerWindow>(app_);
        // The jobs may outlive the test by a moment: they hold the counters, not the fixture.
        window_->Export->Exchange->Notify = [told = told_](bool) {
            std::lock_guard lock(told->Mutex);
            ++told->Count;
            told->Changed.notify_all();
        };
        window_->Export->Encoder = [encodes = encodes_](const DecodedImage& image,
                                                        const ExportOptions& options,
                                                        std::span<const uint8_t> exif) {
            ++*encodes;
            return ImageExporter::Encode(image, options, exif);
        };
        // The scratch Trash: a replaced file moves here.
        window_->Export->Recycle = [trash = dir_ / "Trash"](const std::string& path,
                                                            const std::string& original) {
            fs::create_directories(trash);
            fs::rename(path, trash / fs::path(original).filename());
            return true;
        };
    }
    void TearDown() override {
        window_.reset();
        std::error_code ignored;
        fs::permissions(dir_, fs::perms::owner_all, ignored);
        fs::remove_all(dir_, ignored);
    }

    // Waits until the pool jobs told the window `n` times in all, then picks the results up.
    bool WaitTold(int32_t n, int32_t ms = 10000) {
        std::unique_lock lock(told_->Mutex);
        const bool ok = told_->Changed.wait_for(lock, std::chrono::milliseconds(ms),
                                                [&] { return told_->Count >= n; });
        lock.unlock();
        window_->Export->OnExportMessage();
        window_->Export->OnPackMessage();
        return ok;
    }

    // Picks up what the jobs tell the window until `done` holds; false when it does not within
    // 10 s.
    bool PickUpUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            int32_t seen = 0;
            {
                std::lock_guard lock(told_->Mutex);
                seen = told_->Count;
            }
            window_->Export->OnExportMessage();
            window_->Export->OnPackMessage();
            if (done()) return true;
            std::unique_lock lock(told_->Mutex);
            if (!told_->Changed.wait_until(lock, end, [&] { return told_->Count > seen; }))
                return done();
        }
    }
    bool ToastStarts(const std::string& text) const {
        return window_->Toast.value_or("").rfind(text, 0) == 0;
    }

    void Show(DecodedImagePtr picture, std::optional<std::string> path) {
        window_->CurrentImage = std::move(picture);
        window_->CurrentPath = std::move(path);
    }

    MarksScope marks_;
    LumoraApp app_{Options{}, ::testing::TempDir() + "viewer-export-data", nullptr};
    std::shared_ptr<ViewerWindow> window_;
    fs::path dir_;
    struct Told {
        std::mutex Mutex;
        std::condition_variable Changed;
        int32_t Count = 0;
    };
    std::shared_ptr<Told> told_ = std::make_shared<Told>();
    std::shared_ptr<std::atomic<int32_t>> encodes_ = std::make_shared<std::atomic<int32_t>>(0);
    test::SharedSettingsReset settings_;
};

// [SECTION] Rules

TEST(ExportRules, DdsSize) {
    ExportOptions bc7;
    ExportOptions bc1 = bc7;
    bc1.Dds = DdsFormat::BC1;
    bc1.DdsMips = false;
    ExportOptions rgba = bc7;
    rgba.Dds = DdsFormat::Rgba8;
    const struct {
        int32_t w, h;
        ExportOptions options;
        int64_t expected;
    } cases[] = {
        {1000, 1000, bc7, 1'333'461},
        {1000, 1000, bc1, 500'128},
        {16384, 16384, rgba, 1'431'655'765 + 128},
        {1, 1, bc1, 128},
        // Far past what any file holds: saturates instead of wrapping.
        {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), rgba,
         std::numeric_limits<int64_t>::max()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, ViewerExport::DdsSize(c.w, c.h, c.options)) << c.w << "x" << c.h;
}

TEST(ExportRules, EstimateText) {
    MarksScope marks;
    EXPECT_EQ("Result: 800 x 600, about 500 KB (50% of the original file)",
              ViewerExport::EstimateText(800, 600, 512'000, 1'024'000));
    // A pasted picture has no source size: no percentage.
    EXPECT_EQ("Result: 10 x 10, about 999 bytes", ViewerExport::EstimateText(10, 10, 999, 0));
    // Truncated, not rounded.
    EXPECT_EQ("Result: 1 x 1, about 2 bytes (66% of the original file)",
              ViewerExport::EstimateText(1, 1, 2, 3));
    // n * 100 past 64 bits still gives a sane percentage.
    const int64_t huge = std::numeric_limits<int64_t>::max() / 10;
    EXPECT_NE(std::string::npos,
              ViewerExport::EstimateText(1, 1, huge, huge / 2).find("(200% of the original"));
}

TEST(ExportRules, SuggestedSavePath) {
    const struct {
        std::optional<std::string> shown;
        std::optional<std::string> name;
        ExportFormat format;
        std::string expected;
    } cases[] = {
        {"/p/cat.png", std::nullopt, ExportFormat::Png, "/p/cat (converted).png"},
        {"/p/CAT.PNG", std::nullopt, ExportFormat::Png, "/p/CAT (converted).png"},
        {"/p/cat.png", std::nullopt, ExportFormat::Jpeg, "/p/cat.jpg"},
        {"/p/cat.png", "rock_packed", ExportFormat::Png, "/p/rock_packed.png"},
        {std::nullopt, std::nullopt, ExportFormat::Webp, "/pics/Pasted picture.webp"},
        {std::nullopt, "rock_packed", ExportFormat::Tga, "/pics/rock_packed.tga"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, ViewerExport::SuggestedSavePath(c.shown, "/pics", c.name, c.format));
}

TEST(ExportRules, SavedText) {
    MarksScope marks;
    EXPECT_EQ("Saved a.png (2 KB).",
              ViewerExport::SavedText("/p/a.png", PlaceResult{"/p/a.png", false, false}, 2048));
    EXPECT_EQ("Saved a.png (2 KB). The old file is in the Trash.",
              ViewerExport::SavedText("/p/a.png", PlaceResult{"/p/a.png", true, false}, 2048));
    EXPECT_EQ(
        "The old a.png could not be moved to the Trash, so it was kept. Saved as a (2).png "
        "(2 KB).",
        ViewerExport::SavedText("/p/a.png", PlaceResult{"/p/a (2).png", false, true}, 2048));
}

TEST(ExportRules, BatchSummary) {
    MarksScope marks;
    BatchResult plain;
    plain.Converted = 3;
    plain.BytesIn = 3 * 1024;
    plain.BytesOut = 1024;
    EXPECT_EQ("Converted 3 of 3 (3 KB to 1 KB).", ViewerExport::BatchSummary(plain, 3));

    BatchResult stopped = plain;
    stopped.Converted = 5;
    stopped.Cancelled = true;
    stopped.Skipped = 1;
    stopped.Recycled = 1;
    stopped.LeftoversRemoved = 2;
    EXPECT_EQ(
        "Stopped. Converted 5 of 12 (3 KB to 1 KB).\n"
        "1 skipped because the file already existed.\n"
        "1 old file is in the Trash.\n"
        "Removed 2 leftover files of an interrupted conversion.",
        ViewerExport::BatchSummary(stopped, 12));

    BatchResult failing;
    failing.Recycled = 2;
    failing.Numbered = 1;
    failing.Failed = 8;
    for (int i = 1; i <= 8; ++i)
        failing.Errors.emplace_back("/in/f" + std::to_string(i) + ".png", "damaged");
    EXPECT_EQ(
        "Converted 0 of 8 (0 bytes to 0 bytes).\n"
        "2 old files are in the Trash.\n"
        "1 could not replace the old file (it could not go to the Trash), so they were "
        "saved with a number.\n"
        "8 could not be converted:\n"
        " - f1.png: damaged\n - f2.png: damaged\n - f3.png: damaged\n"
        " - f4.png: damaged\n - f5.png: damaged",
        ViewerExport::BatchSummary(failing, 8));
}

// [SECTION] Packing

TEST(ExportPack, Cases) {
    std::map<std::string, int32_t> decodes;
    const ViewerExport::DecodeFn decode = [&](const std::string& path, const DecodeRequest&) {
        ++decodes[path];
        if (path.find("wide") != std::string::npos) return *Picture(2048, 512);
        if (path.find("bad") != std::string::npos)
            throw ImageDecodeException("This file is damaged.");
        return *Picture(1024, 1024);
    };
    using S = ChannelSource;
    {
        const PackOutcome out = ViewerExport::PackPictures(
            {"/t/rock_orm_ao.png", "/t/wide.png", "/t/ROCK_ORM_AO.png", std::nullopt},
            {S::Red, S::Green, S::Blue, S::One}, decode);
        ASSERT_TRUE(out.Result) << out.Error.value_or("");
        EXPECT_EQ(2048, out.Result->Width());
        EXPECT_EQ(1024, out.Result->Height());
        EXPECT_EQ(2048, out.Result->SourceWidth());
        EXPECT_EQ("PNG", out.Result->Info().Format);
        EXPECT_TRUE(out.Result->Info().HasAlpha);
        EXPECT_EQ("rock_orm_ao_packed", out.Name);
        // The same file in two slots (any letter case) is decoded once.
        EXPECT_EQ(1, decodes["/t/rock_orm_ao.png"]);
        EXPECT_EQ(0, decodes["/t/ROCK_ORM_AO.png"]);
        EXPECT_EQ(1, decodes["/t/wide.png"]);
    }
    {
        const PackOutcome out =
            ViewerExport::PackPictures({"/t/a.png", "/t/bad.png", "/t/a.png", std::nullopt},
                                       {S::Red, S::Red, S::Red, S::One}, decode);
        EXPECT_FALSE(out.Result);
        EXPECT_EQ("Could not pack: This file is damaged.", out.Error.value_or(""));
    }
    {
        const PackOutcome out =
            ViewerExport::PackPictures({std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                                       {S::Zero, S::One, S::Zero, S::One}, decode);
        EXPECT_FALSE(out.Result);
        EXPECT_EQ("Choose a picture for at least one channel.", out.Error.value_or(""));
    }
    {
        const PackOutcome out =
            ViewerExport::PackPictures({std::nullopt, "/t/.png", std::nullopt, std::nullopt},
                                       {S::Zero, S::Red, S::Zero, S::One}, decode);
        EXPECT_EQ("packed", out.Name);
    }
}

TEST_F(ExportTest, PackOpensSaveAsWithoutCameraData) {
    Show(Picture(64, 64), (dir_ / "base.png").string());
    window_->Export->Decoder = [](const std::string&, const DecodeRequest&) {
        return *Picture(32, 16);
    };
    window_->Export->OpenPack();
    ASSERT_TRUE(window_->Export->PackPanel->IsOpen);
    window_->Export->PackPanel->OnUseCurrent(0);
    window_->Export->PackPanel->OnUseCurrent(1);
    window_->Export->PackPanel->OnUseCurrent(2);
    ASSERT_TRUE(window_->Export->PackPanel->CanBuild());
    window_->Export->BuildPack();
    EXPECT_TRUE(window_->Export->PackPanel->Busy);
    ASSERT_TRUE(WaitTold(1));
    EXPECT_FALSE(window_->Export->PackPanel->IsOpen);
    EXPECT_FALSE(window_->Export->PackPanel->Busy);
    EXPECT_TRUE(window_->Export->ExportPanel->IsOpen);
    EXPECT_FALSE(window_->Export->CarryExif);
    EXPECT_EQ("base_packed", window_->Export->SuggestedName.value_or(""));
    ASSERT_TRUE(window_->Export->SaveSource);
    EXPECT_EQ(32, window_->Export->SaveSource->Width());
}

// [SECTION] Estimate

TEST_F(ExportTest, ThreeQuickChangesEncodeOnce) {
    Show(Picture(40, 30), std::nullopt);
    window_->Export->OpenSaveAs();
    for (int quality : {50, 60, 70}) {
        window_->Export->ExportPanel->Options.Format = ExportFormat::Jpeg;
        window_->Export->ExportPanel->Options.Quality = quality;
        window_->Export->OnExportChanged();
    }
    ASSERT_TRUE(WaitTold(1));
    // The other jobs end after their wait without telling; give them that time.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(1, encodes_->load());
    EXPECT_EQ(70, window_->Export->LastExportOptions.Quality);
    EXPECT_EQ(0u, window_->Export->ExportPanel->Estimate.find("Result: 40 x 30, about "))
        << window_->Export->ExportPanel->Estimate;
    // A pasted picture: no percentage.
    EXPECT_EQ(std::string::npos, window_->Export->ExportPanel->Estimate.find('%'));
}

TEST_F(ExportTest, LateTicketNeverReplacesNewerText) {
    Show(Picture(8, 8), std::nullopt);
    window_->Export->OpenSaveAs();
    ExportExchange& exchange = *window_->Export->Exchange;
    const int64_t current = exchange.EstimateTicket.load();
    exchange.PutEstimate(current, "newest");
    exchange.PutEstimate(current - 1, "late");
    window_->Export->OnExportMessage();
    EXPECT_EQ("newest", window_->Export->ExportPanel->Estimate);
    // A text of an old request alone is not shown either.
    exchange.PutEstimate(current - 1, "late");
    window_->Export->OnExportMessage();
    EXPECT_EQ("newest", window_->Export->ExportPanel->Estimate);
}

TEST_F(ExportTest, CloseDropsRunningEstimate) {
    Show(Picture(8, 8), std::nullopt);
    window_->Export->OpenSaveAs();
    window_->Export->CloseExport();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(0, encodes_->load());
    EXPECT_FALSE(window_->Export->Exchange->TakeEstimate());
}

TEST_F(ExportTest, DdsEstimateNeedsNoEncoding) {
    Show(Picture(1000, 1000), std::nullopt);
    window_->Export->OpenSaveAs();
    window_->Export->ExportPanel->Options.Format = ExportFormat::Dds;
    window_->Export->OnExportChanged();
    EXPECT_EQ(ViewerExport::EstimateText(1000, 1000, 1'333'461, 0),
              window_->Export->ExportPanel->Estimate);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(0, encodes_->load());
}

TEST_F(ExportTest, ReducedPreviewSavesFromFullPicture) {
    const fs::path file = dir_ / "big.png";
    WritePng(file, 300, 200);
    Show(Picture(150, 100, 300, 200), file.string());
    window_->Export->OpenSaveAs();
    EXPECT_FALSE(window_->Export->SaveSource);
    EXPECT_EQ("Loading the full picture...", window_->Export->ExportPanel->Estimate);
    window_->Export->DoSave();
    EXPECT_EQ("The picture is still loading.", window_->Toast.value_or(""));
    ASSERT_TRUE(WaitTold(1));
    ASSERT_TRUE(window_->Export->SaveSource);
    EXPECT_EQ(300, window_->Export->SaveSource->Width());
    ASSERT_TRUE(WaitTold(2));
    EXPECT_NE(std::string::npos,
              window_->Export->ExportPanel->Estimate.find("% of the original file"))
        << window_->Export->ExportPanel->Estimate;
}

TEST_F(ExportTest, LateLoadNeverBecomesTheSavedPicture) {
    const fs::path file = dir_ / "big.png";
    WritePng(file, 300, 200);
    Show(Picture(150, 100, 300, 200), file.string());
    window_->Export->OpenSaveAs();
    window_->Export->CloseExport();
    ASSERT_TRUE(WaitTold(1));
    EXPECT_FALSE(window_->Export->SaveSource);
    // Opened again for a picture that needs no load: the first load stays dropped.
    Show(Picture(20, 20), std::nullopt);
    window_->Export->OpenSaveAs();
    EXPECT_EQ(20, window_->Export->SaveSource->Width());
}

TEST_F(ExportTest, TooLargeIsRefused) {
    Show(Picture(16, 16, 16385, 100), std::nullopt);
    window_->Export->OpenSaveAs();
    EXPECT_FALSE(window_->Export->ExportPanel->IsOpen);
    EXPECT_NE(std::string::npos, window_->Toast.value_or("").find("16384"));
}

// [SECTION] Saving

TEST_F(ExportTest, DoSaveWritesAndRecyclesTheOldFile) {
    const fs::path shown = dir_ / "cat.png";
    WritePng(shown, 16, 16);
    const fs::path target = dir_ / "out.png";
    std::ofstream(target) << "old";
    Show(Picture(16, 16), shown.string());
    std::string offered, filter, extension;
    window_->Export->SaveDialog = [&](const std::string& s, const std::string& f,
                                      const std::string& e, LateAnswer) {
        offered = s;
        filter = f;
        extension = e;
        return DialogAnswer{true, target.string()};
    };
    window_->Export->OpenSaveAs();
    window_->Export->ExportPanel->OnRun();  // outside a frame the deferred save runs at once
    ASSERT_TRUE(PickUpUntil([&] { return !window_->Export->DialogPending(); }));
    EXPECT_EQ((dir_ / "cat (converted).png").string(), offered);
    EXPECT_EQ(std::string("PNG\0*.png\0All files\0*.*\0", 24), filter);
    EXPECT_EQ("png", extension);
    EXPECT_FALSE(window_->Export->ExportPanel->IsOpen);
    ASSERT_TRUE(PickUpUntil([&] { return ToastStarts("Saved out.png ("); }))
        << window_->Toast.value_or("");
    EXPECT_NE(std::string::npos, window_->Toast->find("The old file is in the Trash."));
    EXPECT_TRUE(fs::exists(dir_ / "Trash" / "out.png"));
    EXPECT_GT(fs::file_size(target), 3u);
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_NE(".part", entry.path().extension()) << entry.path();
}

// A dialog that was given up for (the prompt asks instead) may still answer: a portal that
// answered late shows its chooser after all. The choice made there is saved, and the prompt
// standing in for it closes; for a panel closed meanwhile it is dropped.
TEST_F(ExportTest, AChoiceMadeInADialogAnsweredLateIsStillSaved) {
    const fs::path shown = dir_ / "cat.png";
    WritePng(shown, 16, 16);
    Show(Picture(16, 16), shown.string());
    LateAnswer late;
    window_->Export->SaveDialog = [&late](const std::string&, const std::string&,
                                          const std::string&, LateAnswer l) {
        late = std::move(l);
        return DialogAnswer{};  // not shown in time
    };
    const struct {
        const char* what;
        bool closed;  // the panel is closed before the late answer
    } cases[] = {{"taken", false}, {"dropped", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path target = dir_ / (std::string("late-") + c.what + ".png");
        late = nullptr;
        window_->Export->OpenSaveAs();
        window_->Export->DoSave();
        ASSERT_TRUE(PickUpUntil([&] { return window_->Prompt.IsOpen(); }));
        ASSERT_TRUE(late);
        if (c.closed) window_->Export->CloseExport();
        std::thread([late, target] { late(DialogAnswer{true, target.string()}); }).join();
        if (c.closed) {
            window_->Export->OnExportMessage();  // the late answer is there already
            EXPECT_FALSE(fs::exists(target));
            window_->Prompt.Close();
            continue;
        }
        ASSERT_TRUE(PickUpUntil([&] { return fs::exists(target); }));
        EXPECT_FALSE(window_->Prompt.IsOpen()) << "the prompt answered nothing any more";
        EXPECT_GT(fs::file_size(target), 0u);
    }
}

// The save prompt stands in for a file dialog, which asks before it replaces a file: the first
// Enter on an existing file's path only warns, a second Enter on the same path replaces it (the
// old file to the Trash).
TEST_F(ExportTest, SavePromptAsksBeforeReplacing) {
    const fs::path shown = dir_ / "cat.png";
    WritePng(shown, 16, 16);
    const fs::path old = dir_ / "old.png";
    std::ofstream(old) << "old";
    Show(Picture(16, 16), shown.string());
    window_->Export->SaveDialog = [](const std::string&, const std::string&, const std::string&,
                                     LateAnswer) {
        return DialogAnswer{};  // as when no dialog can be shown
    };
    window_->Export->OpenSaveAs();
    window_->Export->DoSave();
    TextPrompt& prompt = window_->Prompt;
    ASSERT_TRUE(PickUpUntil([&] { return prompt.IsOpen(); }));
    auto type = [&](const std::string& text) {
        prompt.OnKey('A', true, false);
        for (const char ch : text)
            prompt.OnChar(static_cast<uint8_t>(ch));
    };
    const std::string warning =
        "old.png exists. Enter again replaces it; the old file goes to the Trash.";
    type(old.string());
    prompt.OnKey(0x0D, false, false);
    ASSERT_TRUE(prompt.IsOpen());
    ASSERT_TRUE(prompt.Status());
    EXPECT_FALSE(prompt.Status()->Ok);
    EXPECT_EQ(warning, prompt.Status()->Text);
    EXPECT_EQ(3u, fs::file_size(old));  // not replaced yet

    // Another existing file is asked about in turn.
    const fs::path other = dir_ / "other.png";
    std::ofstream(other) << "other";
    type(other.string());
    EXPECT_FALSE(prompt.Status());  // the edit cleared the warning
    prompt.OnKey(0x0D, false, false);
    ASSERT_TRUE(prompt.IsOpen());
    EXPECT_EQ("other.png exists. Enter again replaces it; the old file goes to the Trash.",
              prompt.Status()->Text);

    type(old.string());
    prompt.OnKey(0x0D, false, false);
    ASSERT_TRUE(prompt.IsOpen());
    EXPECT_EQ(warning, prompt.Status()->Text);
    prompt.OnKey(0x0D, false, false);
    EXPECT_FALSE(prompt.IsOpen());
    ASSERT_TRUE(PickUpUntil([&] { return ToastStarts("Saved old.png ("); }))
        << window_->Toast.value_or("");
    EXPECT_NE(std::string::npos, window_->Toast->find("The old file is in the Trash."));
    EXPECT_TRUE(fs::exists(dir_ / "Trash" / "old.png"));
    EXPECT_GT(fs::file_size(old), 3u);
}

TEST_F(ExportTest, DoSaveFailuresAreTold) {
    Show(Picture(16, 16), std::nullopt);
    const fs::path locked = dir_ / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const bool root = ::geteuid() == 0;
    const struct {
        fs::path target;
    } cases[] = {{locked / "x.png"}, {locked}, {fs::path("/proc") / "lumora-save-test.png"}};
    for (const auto& c : cases) {
        // Root writes into any folder it may not; /proc refuses it too.
        if (root && c.target.parent_path() == locked) continue;
        window_->Export->SaveDialog = [target = c.target](const std::string&, const std::string&,
                                                          const std::string&, LateAnswer) {
            return DialogAnswer{true, target.string()};
        };
        window_->Toast.reset();
        window_->Export->OpenSaveAs();
        window_->Export->DoSave();
        EXPECT_TRUE(PickUpUntil([&] { return ToastStarts("Could not save: "); }))
            << window_->Toast.value_or("");
        EXPECT_TRUE(fs::is_directory(locked));
        for (const auto& entry : fs::directory_iterator(locked))
            ADD_FAILURE() << "left behind: " << entry.path();
    }
}

TEST_F(ExportTest, CancelledDialogKeepsThePanelOpen) {
    Show(Picture(16, 16), std::nullopt);
    window_->Export->SaveDialog = [](const std::string&, const std::string&, const std::string&,
                                     LateAnswer) {
        return DialogAnswer{true, std::nullopt};
    };
    window_->Export->OpenSaveAs();
    window_->Export->DoSave();
    ASSERT_TRUE(PickUpUntil([&] { return !window_->Export->DialogPending(); }));
    EXPECT_TRUE(window_->Export->ExportPanel->IsOpen);
    EXPECT_FALSE(window_->Prompt.IsOpen());
}

// A dialog the test holds open: it counts the dialogs started and returns once it is answered.
struct HeldDialog {
    std::mutex Mutex;
    std::condition_variable Changed;
    int32_t Started = 0;
    std::optional<DialogAnswer> Given;

    DialogAnswer Hold() {
        std::unique_lock lock(Mutex);
        ++Started;
        Changed.notify_all();
        Changed.wait(lock, [&] { return Given.has_value(); });
        return *Given;
    }
    bool WaitStarted(int32_t n) {
        std::unique_lock lock(Mutex);
        return Changed.wait_for(lock, std::chrono::seconds(10), [&] { return Started >= n; });
    }
    void Answer(DialogAnswer answer) {
        std::lock_guard lock(Mutex);
        Given = std::move(answer);
        Changed.notify_all();
    }
    int32_t Count() {
        std::lock_guard lock(Mutex);
        return Started;
    }
};

// The dialogs run on the pool while the window goes on: a second Save as, Choose folder or
// Ctrl+S meanwhile opens no second dialog, and an answer that comes after the panel closed (even
// when it opened again since, or the window closed) changes nothing.
TEST_F(ExportTest, AnswersOfADialogOutAreTakenOnceAndOnlyForTheirPanel) {
    const fs::path shown = dir_ / "cat.png";
    WritePng(shown, 16, 16);
    Show(Picture(16, 16), shown.string());
    auto held = std::make_shared<HeldDialog>();
    window_->Export->SaveDialog = [held](const std::string&, const std::string&, const std::string&,
                                         LateAnswer) { return held->Hold(); };
    window_->Export->FolderDialog = [held](const std::string&) { return held->Hold(); };
    ExportPanel& panel = *window_->Export->ExportPanel;
    const std::string stillOpen = ViewerExport::kDialogStillOpen;

    const struct {
        const char* what;
        bool folder;
    } cases[] = {{"save", false}, {"folder", true}};
    int32_t started = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto open = [&] {
            if (c.folder) {
                window_->Export->CloseExport();
                panel.OutputFolder.reset();
                panel.Open("Convert", true, 2);
                panel.OnChooseFolder();
            } else {
                window_->Export->OpenSaveAs();
                window_->Export->DoSave();
            }
        };
        const fs::path late = dir_ / (std::string("late-") + c.what + ".png");
        held->Given.reset();
        open();
        ASSERT_TRUE(held->WaitStarted(++started));
        EXPECT_TRUE(window_->Export->DialogPending());

        // Asked again while it is out: told so, and the panel stays as it is.
        for (auto again : std::initializer_list<std::function<void()>>{
                 [&] { window_->Export->DoSave(); }, [&] { panel.OnChooseFolder(); },
                 [&] { window_->Export->OpenSaveAs(); }}) {
            window_->Toast.reset();
            again();
            if (window_->Toast) {
                EXPECT_EQ(stillOpen, *window_->Toast);
            }
        }
        EXPECT_EQ(stillOpen, window_->Toast.value_or(""));  // the Ctrl+S command
        EXPECT_TRUE(panel.IsOpen);
        EXPECT_EQ(c.folder, panel.Batch);

        // The panel closes, and opens again, before the answer comes: it is dropped.
        window_->Export->CloseExport();
        if (c.folder)
            panel.Open("Convert", true, 2);
        else
            window_->Export->OpenSaveAs(nullptr, true, std::nullopt);  // as the edit mode does
        window_->Toast.reset();
        held->Answer(DialogAnswer{true, c.folder ? dir_.string() : late.string()});
        ASSERT_TRUE(PickUpUntil([&] { return !window_->Export->DialogPending(); }));
        EXPECT_TRUE(panel.IsOpen);
        EXPECT_FALSE(window_->Toast) << *window_->Toast;
        EXPECT_FALSE(window_->Prompt.IsOpen());
        EXPECT_FALSE(panel.OutputFolder);
        EXPECT_FALSE(fs::exists(late));

        // The next request opens a dialog again, whose answer is taken.
        held->Given.reset();
        open();
        ASSERT_TRUE(held->WaitStarted(++started));
        held->Answer(DialogAnswer{true, c.folder ? dir_.string() : late.string()});
        if (c.folder) {
            ASSERT_TRUE(PickUpUntil([&] { return panel.OutputFolder.has_value(); }));
            EXPECT_EQ(dir_.string(), *panel.OutputFolder);
        } else {
            ASSERT_TRUE(PickUpUntil([&] { return ToastStarts("Saved late-save.png ("); }))
                << window_->Toast.value_or("");
        }
    }
    EXPECT_EQ(started, held->Count());

    // An answer after the window closed reaches nobody.
    held->Given.reset();
    window_->Export->OpenSaveAs();
    window_->Export->DoSave();
    ASSERT_TRUE(held->WaitStarted(++started));
    int32_t told = 0;
    {
        std::lock_guard lock(told_->Mutex);
        told = told_->Count;
    }
    window_.reset();
    held->Answer(DialogAnswer{true, (dir_ / "gone.png").string()});
    std::unique_lock lock(told_->Mutex);
    EXPECT_TRUE(told_->Changed.wait_for(lock, std::chrono::seconds(10),
                                        [&] { return told_->Count > told; }));
    EXPECT_FALSE(fs::exists(dir_ / "gone.png"));
}

// The settings may change while the save dialog is out: the file gets the format its name was
// asked for.
TEST_F(ExportTest, SaveUsesTheSettingsTheDialogWasAskedFor) {
    Show(Picture(16, 16), std::nullopt);
    auto held = std::make_shared<HeldDialog>();
    window_->Export->SaveDialog = [held](const std::string&, const std::string&, const std::string&,
                                         LateAnswer) { return held->Hold(); };
    window_->Export->OpenSaveAs();
    window_->Export->ExportPanel->Options.Format = ExportFormat::Png;
    window_->Export->DoSave();
    ASSERT_TRUE(held->WaitStarted(1));
    window_->Export->ExportPanel->Options.Format = ExportFormat::Bmp;
    window_->Export->OnExportChanged();
    const fs::path target = dir_ / "asked.png";
    held->Answer(DialogAnswer{true, target.string()});
    ASSERT_TRUE(PickUpUntil([&] { return ToastStarts("Saved asked.png ("); }))
        << window_->Toast.value_or("");
    char magic[4] = {};
    std::ifstream(target, std::ios::binary).read(magic, 4);
    EXPECT_EQ(std::string("\x89PNG", 4), std::string(magic, 4));
}

// Without zenity and without a session bus no dialog can show: the text prompt asks for the
// path, and for the batch's folder, instead of the buttons doing nothing.
TEST_F(ExportTest, WithoutADialogThePromptAsks) {
    struct Env {
        const char* name;
        std::optional<std::string> old;
    } env[] = {{"PATH", {}}, {"DBUS_SESSION_BUS_ADDRESS", {}}, {"XDG_RUNTIME_DIR", {}}};
    for (Env& e : env)
        if (const char* v = std::getenv(e.name)) e.old = v;
    ::setenv("PATH", dir_.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);

    const fs::path shown = dir_ / "cat.png";
    WritePng(shown, 16, 16);
    Show(Picture(16, 16), shown.string());
    window_->Export->OpenSaveAs();
    window_->Export->DoSave();
    ASSERT_TRUE(PickUpUntil([&] { return window_->Prompt.IsOpen(); }));
    EXPECT_EQ((dir_ / "cat (converted).png").string(), window_->Prompt.Text());
    const struct {
        std::string typed;
        bool refused;
    } cases[] = {{"cat.png", true},
                 {dir_.string(), true},
                 {(dir_ / "missing" / "x.png").string(), true},
                 {(dir_ / "typed.png").string(), false}};
    for (const auto& c : cases) {
        window_->Prompt.Show(window_->Prompt.Request());
        for (int i = 0; i < 200; ++i)
            window_->Prompt.OnKey(0x08, false, false);
        for (const char ch : c.typed)
            window_->Prompt.OnChar(static_cast<uint8_t>(ch));
        window_->Prompt.Submit();
        EXPECT_EQ(c.refused, window_->Prompt.IsOpen()) << c.typed;
    }
    ASSERT_TRUE(PickUpUntil([&] { return ToastStarts("Saved typed.png ("); }))
        << window_->Toast.value_or("");
    EXPECT_TRUE(fs::is_regular_file(dir_ / "typed.png"));

    window_->Export->ExportPanel->Open("Convert", true, 2);
    window_->Export->ExportPanel->OnChooseFolder();
    ASSERT_TRUE(PickUpUntil([&] { return window_->Prompt.IsOpen(); }));
    window_->Prompt.Show(window_->Prompt.Request());
    for (int i = 0; i < 200; ++i)
        window_->Prompt.OnKey(0x08, false, false);
    for (const char ch : dir_.string())
        window_->Prompt.OnChar(static_cast<uint8_t>(ch));
    window_->Prompt.Submit();
    EXPECT_EQ(dir_.string(), window_->Export->ExportPanel->OutputFolder.value_or(""));

    for (const Env& e : env) {
        if (e.old)
            ::setenv(e.name, e.old->c_str(), 1);
        else
            ::unsetenv(e.name);
    }
}

// [SECTION] Batch

TEST_F(ExportTest, StartBatchConvertsEndToEnd) {
    std::vector<std::string> files;
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        WritePng(dir_ / name, 8, 8);
        files.push_back((dir_ / name).string());
    }
    std::ofstream(dir_ / "broken.png") << "not a picture";
    files.push_back((dir_ / "broken.png").string());
    window_->Export->ExportPanel->Options.Format = ExportFormat::Bmp;
    window_->Export->ExportPanel->OutputFolder = (dir_ / "out").string();
    window_->Export->ExportPanel->Open("Convert", true, 4);
    window_->Export->StartBatch(files);
    EXPECT_TRUE(window_->Export->ExportPanel->Running);
    EXPECT_EQ("Converting 0 of 4...", window_->Export->ExportPanel->Progress);
    EXPECT_EQ(ExportFormat::Bmp, window_->Export->LastExportOptions.Format);
    for (int n = 1; window_->Export->ExportPanel->Running && n < 20; ++n)
        ASSERT_TRUE(WaitTold(n));
    EXPECT_FALSE(window_->Export->ExportPanel->Running);
    EXPECT_EQ(0u, window_->Export->ExportPanel->Message.find("Converted 3 of 4 ("))
        << window_->Export->ExportPanel->Message;
    EXPECT_NE(std::string::npos, window_->Export->ExportPanel->Message.find(
                                     "1 could not be converted:\n - broken.png: "));
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"})
        EXPECT_TRUE(fs::exists(dir_ / "out" / name)) << name;
}

TEST_F(ExportTest, OpenBatchTakesTheGridSelectionElseTheFolder) {
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"})
        WritePng(dir_ / name, 8, 8);
    test::WithSession(*window_);
    window_->Session->Open((dir_ / "a.png").string());
    ASSERT_EQ(4, window_->Session->Count());

    window_->Export->OpenBatch();
    EXPECT_EQ("Convert all 4 pictures in this folder", window_->Export->ExportPanel->Title);
    EXPECT_EQ(4, window_->Export->ExportPanel->PictureCount);
    EXPECT_EQ("Every picture is converted with these settings. The originals are not changed.",
              window_->Export->ExportPanel->Estimate);
    window_->Export->CloseExport();

    window_->Files->Grid = std::make_unique<GridView>();
    window_->Files->GridShown = true;
    GridSelection& selection = window_->Files->Grid->Selection();
    selection.SetCount(4);
    selection.Click(3, false, false);
    selection.Click(0, true, false);
    selection.Click(2, true, false);
    window_->Export->OpenBatch();
    EXPECT_EQ("Convert 3 selected pictures", window_->Export->ExportPanel->Title);
    window_->Export->ExportPanel->OutputFolder = (dir_ / "out").string();
    window_->Export->ExportPanel->OnRun();
    for (int n = 1; window_->Export->ExportPanel->Running && n < 20; ++n)
        ASSERT_TRUE(WaitTold(n));
    EXPECT_EQ(0u, window_->Export->ExportPanel->Message.find("Converted 3 of 3 ("))
        << window_->Export->ExportPanel->Message;
    EXPECT_FALSE(fs::exists(dir_ / "out" / "b.png"));
    for (const char* name : {"a.png", "c.png", "d.png"})
        EXPECT_TRUE(fs::exists(dir_ / "out" / name)) << name;
}

TEST_F(ExportTest, StoppedBatchSaysSo) {
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) {
        WritePng(dir_ / ("p" + std::to_string(i) + ".png"), 8, 8);
        files.push_back((dir_ / ("p" + std::to_string(i) + ".png")).string());
    }
    window_->Export->ExportPanel->OutputFolder = (dir_ / "out").string();
    window_->Export->ExportPanel->Open("Convert", true, 12);
    window_->Export->StartBatch(files);
    window_->Export->ExportPanel->OnKey(0x1B);  // Esc while running stops
    // At once, and while the files in flight finish and still report.
    EXPECT_EQ("Stopping...", window_->Export->ExportPanel->Progress);
    for (int n = 1; window_->Export->ExportPanel->Running && n < 30; ++n) {
        ASSERT_TRUE(WaitTold(n));
        EXPECT_EQ("Stopping...", window_->Export->ExportPanel->Progress);
    }
    EXPECT_EQ(0u, window_->Export->ExportPanel->Message.find("Stopped. Converted "))
        << window_->Export->ExportPanel->Message;
    EXPECT_NE(std::string::npos, window_->Export->ExportPanel->Message.find(" of 12 ("));
}

}  // namespace
}  // namespace lumora

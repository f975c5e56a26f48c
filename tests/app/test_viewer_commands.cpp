// The viewer window's window and application commands over windows made without a Win32 window:
// the close guard, where a window starts when nothing live asks, settings applied per key to
// two windows, the update question and its answers, the weekly-check rule, the update toasts,
// the once-only report notice and the refusal of paths the open dialog may answer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "ViewerUnitSupport.h"
#include "app/LumoraApp.h"
#include "base/SettingsStore.h"
#include "browse/ImageSession.h"
#include "panels/EditPanel.h"
#include "panels/UpdateQuestion.h"
#include "reports/ErrorReports.h"
#include "support/ScopedEnv.h"
#include "update/UpdateService.h"
#include "viewer/ViewerAppCommands.h"
#include "viewer/ViewerEdit.h"
#include "viewer/ViewerPlacement.h"
#include "viewer/ViewerWindow.h"
#include "viewer/ViewerWindowCommands.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using test::WithSession;

class ViewerCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("viewer-commands-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Settings and reports of these tests live in their own folder, never the user's.
        data_.emplace("LUMORA_DATA", dir_.string());
    }
    void TearDown() override {
        data_.reset();
        fs::remove_all(dir_);
    }

    fs::path dir_;
    std::optional<test::ScopedEnv> data_;
    test::SharedSettingsReset settings_;
};

TEST(ViewerCloseGuard, WarnsThenClosesWithinFourSecondsThenWarnsAgain) {
    int64_t deadline = 0;
    const struct {
        bool edits;
        int64_t now;
        bool warns;
        int64_t deadlineAfter;
        const char* what;
    } steps[] = {
        {false, 10'000, false, 0, "nothing unsaved closes at once"},
        {true, 10'000, true, 14'000, "unsaved edits warn and arm the guard"},
        {true, 12'000, false, 14'000, "a second request within 4 s closes"},
        {true, 14'000, false, 14'000, "the deadline itself still closes"},
        {true, 14'001, true, 18'001, "after 4 s the next request warns again"},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(s.warns, ViewerWindowCommands::CloseWarns(s.edits, s.now, deadline)) << s.what;
        EXPECT_EQ(s.deadlineAfter, deadline) << s.what;
    }
}

TEST_F(ViewerCommandsTest, CloseWithUnsavedEditsOnlyWarns) {
    LumoraApp app(Options{}, dir_.string());
    ViewerWindow w(app);
    w.Editor->EditPanel = std::make_unique<EditPanel>();
    w.Editor->EditPanel->IsOpen = true;
    w.Editor->EditPanel->HasChanges = true;
    ASSERT_TRUE(w.Commands.Find("close"));
    CommandRegistry::Run(*w.Commands.Find("close"));
    EXPECT_EQ(ViewerWindowCommands::kUnsavedCloseText, w.Toast.value_or(""));
    EXPECT_GT(w.WindowCommands->DiscardDeadline, LumoraApp::TickCount());
    // The window manager's close (title-bar button, Alt+F4) takes the same guard.
    w.Toast.reset();
    w.WindowCommands->DiscardDeadline = 0;
    w.Started = true;
    w.OnMessage(win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
    w.Started = false;
    EXPECT_EQ(ViewerWindowCommands::kUnsavedCloseText, w.Toast.value_or(""));
    // A closed panel guards nothing, whatever it still holds.
    w.Editor->EditPanel->IsOpen = false;
    EXPECT_FALSE(w.WindowCommands->HasUnsavedEdits());
}

TEST_F(ViewerCommandsTest, StartBoundsWithoutALiveWindowOrUsablePlacement) {
    LumoraApp app(Options{}, dir_.string());
    auto spawner = std::make_shared<ViewerWindow>(app);  // never started: not live
    const struct {
        bool spawned;
        std::optional<WindowSettings> saved;
        const char* what;
    } cases[] = {
        {true, std::nullopt, "a spawner that is not live gives no cascade"},
        {false, std::nullopt, "no saved placement: the system's default"},
        {false, WindowSettings{0, 0, 0, 0, false, true}, "an empty saved rectangle is unusable"},
        {false, WindowSettings{-90000, -90000, 800, 600, true, false},
         "a placement of the old version far off every monitor"},
    };
    for (const auto& c : cases) {
        SettingsStore::Current().Window = c.saved;
        WindowRequest request;
        if (c.spawned) request.Spawner = spawner;
        bool maximized = true;
        EXPECT_FALSE(ViewerPlacement::StartBounds(app, request, maximized)) << c.what;
        EXPECT_FALSE(maximized) << c.what;
    }
}

TEST_F(ViewerCommandsTest, ApplySettingPerKeyOverTwoWindows) {
    Options options;
    options.RunSelfTest = true;  // nothing saved
    LumoraApp app(options, dir_.string());
    ViewerWindow a(app), b(app);
    WithSession(a);
    WithSession(b);
    UserSettings& s = SettingsStore::Current();
    auto both = [&](const std::string& key) {
        a.ApplySetting(key);
        b.ApplySetting(key);
    };

    s.Wrap = false;
    both("wheel");
    EXPECT_FALSE(a.Session->Wrap().load());
    EXPECT_FALSE(b.Session->Wrap().load()) << "every key takes the wrap setting";

    s.Sort = "size";
    s.SortDescending = true;
    both("sort");
    for (ViewerWindow* w : {&a, &b}) {
        EXPECT_EQ(2, w->Session->Order().load()) << "sort re-lists in every window";
        EXPECT_TRUE(w->Session->Descending().load());
    }

    a.View.Mode = FitMode::Manual;
    b.View.Mode = FitMode::FitDown;
    s.Fit = "fit-all";
    both("fit");
    EXPECT_EQ(FitMode::Manual, a.View.Mode) << "a manual zoom stays";
    EXPECT_EQ(FitMode::FitAll, b.View.Mode) << "fitting follows the new default";

    a.AppCommands->UpdateBox->Visible = b.AppCommands->UpdateBox->Visible = true;
    s.AutoUpdate = true;
    s.UpdateAnswer.clear();
    both("autoupdate");
    EXPECT_EQ("yes", s.UpdateAnswer) << "while unanswered the answer follows the switch";
    EXPECT_FALSE(a.AppCommands->UpdateBox->Visible);
    EXPECT_FALSE(b.AppCommands->UpdateBox->Visible);

    a.AppCommands->UpdateBox->Visible = b.AppCommands->UpdateBox->Visible = true;
    both("update-answer");
    EXPECT_FALSE(a.AppCommands->UpdateBox->Visible || b.AppCommands->UpdateBox->Visible)
        << "an answer hides the box";

    a.AppCommands->UpdateBox->Visible = true;
    both("checkerboard");
    EXPECT_TRUE(a.AppCommands->UpdateBox->Visible) << "other keys leave the box alone";
}

TEST_F(ViewerCommandsTest, UpdateQuestionVisibilityAndBothAnswers) {
    // Visible is decided once, at set-up, by the question's own rule.
    {
        LumoraApp app(Options{}, dir_.string());
        ViewerWindow w(app);
        EXPECT_EQ(UpdateQuestion::ShouldAsk(SettingsStore::Current(), false, true, w.Exercise),
                  w.AppCommands->UpdateBox->Visible);
    }
    const struct {
        bool yes;
        bool exercise;
        const char* answer;
        bool autoUpdate;
        bool checkConsidered;
    } cases[] = {
        {true, false, "yes", true, true},
        {false, false, "no", false, false},
        {true, true, "yes", true, false},  // exercise mode starts no check
    };
    for (const auto& c : cases) {
        SettingsStore::Current() = UserSettings{};
        // Checked a moment ago: a started automatic check finds it not due and stays offline.
        SettingsStore::Current().LastUpdateCheckUtc = UtcTime::Now();
        LumoraApp app(Options{}, dir_.string());
        auto w = std::make_shared<ViewerWindow>(app);
        w->Exercise = c.exercise;
        app.Windows().Add(w.get(), true);
        w->AppCommands->UpdateBox->Visible = true;
        w->AppCommands->UpdateBox->Answered(c.yes);
        EXPECT_EQ("", SettingsStore::Current().UpdateAnswer) << "the answer waits for the frame";
        w->RunDeferred();
        EXPECT_EQ(c.answer, SettingsStore::Current().UpdateAnswer);
        EXPECT_EQ(c.autoUpdate, SettingsStore::Current().AutoUpdate);
        EXPECT_EQ(c.checkConsidered, app.AutoCheckDone) << c.answer << " " << c.exercise;
        EXPECT_FALSE(w->AppCommands->UpdateBox->Visible) << "either answer hides the question";
        EXPECT_EQ(c.answer, SettingsStore::Load().UpdateAnswer) << "the answer is saved";
        app.Windows().Remove(w.get());
    }
}

TEST_F(ViewerCommandsTest, NewWindowHandsOverOnlyTheSessionsCurrentPicture) {
    const fs::path file = dir_ / "a.png";
    std::ofstream(file) << "x";
    const auto picture = std::make_shared<const DecodedImage>(std::vector<uint8_t>(4 * 4 * 4, 9),
                                                              ImageInfo{}, 4, 4, 8, 8);
    const struct {
        bool deleted;
        bool editOpen;
        const char* sessionPath;
        bool path;
        bool image;
        const char* what;
    } cases[] = {
        {false, false, "a.png", true, true, "the shown picture goes along, reduced or not"},
        {false, false, "A.PNG", true, true, "a path differing only in case is the same file"},
        {false, true, "a.png", true, false, "an open edit is not handed over"},
        {false, false, "b.png", true, false, "the session moved on: the file decodes anew"},
        {true, false, "a.png", false, false, "a deleted file opens an empty window"},
    };
    for (const auto& c : cases) {
        LumoraApp app(Options{}, dir_.string());
        std::optional<WindowRequest> made;
        app.MakeWindow = [&](LumoraApp&, const WindowRequest& r) {
            made = r;
            return std::shared_ptr<ViewerWindow>();
        };
        auto w = std::make_shared<ViewerWindow>(app);
        WithSession(*w);
        w->Session->Adopt((dir_ / c.sessionPath).string(), picture);
        w->CurrentPath = file.string();
        w->CurrentImage = picture;
        w->Editor->EditPanel = std::make_unique<EditPanel>();
        w->Editor->EditPanel->IsOpen = c.editOpen;
        const fs::path moved = dir_ / "moved.png";
        if (c.deleted) fs::rename(file, moved);
        w->WindowCommands->NewWindow();
        app.OpenWaitingWindows();
        if (c.deleted) fs::rename(moved, file);
        ASSERT_TRUE(made) << c.what;
        EXPECT_EQ(c.path, made->Path.has_value()) << c.what;
        EXPECT_EQ(c.image, made->Image == picture) << c.what;
        EXPECT_EQ(c.image, made->Image != nullptr) << c.what;
    }
}

TEST_F(ViewerCommandsTest, WithoutADialogThePromptAsksForAPath) {
    const fs::path file = dir_ / "a.png";
    std::ofstream(file) << "x";
    std::optional<test::ScopedEnv> path, bus, runtime;
    path.emplace("PATH", dir_.string());  // no zenity here
    // ... and no session bus, so no portal either.
    bus.emplace("DBUS_SESSION_BUS_ADDRESS", nullptr);
    runtime.emplace("XDG_RUNTIME_DIR", dir_.string());
    const test::ScopedEnv noDisplay("DISPLAY", nullptr);
    LumoraApp app(Options{}, dir_.string());
    ViewerWindow w(app);
    WithSession(w);
    CommandRegistry::Run(*w.Commands.Find("open"));
    runtime.reset();
    bus.reset();
    path.reset();
    ASSERT_TRUE(w.Prompt.IsOpen());
    auto type = [&](const std::string& text) {
        w.Prompt.Show(w.Prompt.Request());
        for (char ch : text)
            w.Prompt.OnChar(static_cast<uint8_t>(ch));
        w.Prompt.Submit();
    };
    type(dir_.string());
    EXPECT_TRUE(w.Prompt.IsOpen()) << "a folder is refused and the prompt stays";
    type(file.string());
    EXPECT_FALSE(w.Prompt.IsOpen());
    EXPECT_EQ(file.string(), w.Session->CurrentPath().value_or("")) << "it opens in this window";
}

TEST_F(ViewerCommandsTest, WhatTheDialogAnswers) {
    const fs::path file = dir_ / "a.png";
    std::ofstream(file) << "x";
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    // No session bus, so no portal behind the fake zenity.
    const test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    const test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir_.string());
    const test::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    // zenity is asked only where it has a display to show on.
    const test::ScopedEnv display("DISPLAY", ":0");
    const struct {
        std::string printed;
        int exitCode;
        bool opened;
        bool toast;
        bool prompt;
        const char* what;
    } cases[] = {
        {file.string(), 0, true, false, false, "a chosen picture opens"},
        {dir_.string(), 0, false, true, false, "a folder is refused"},
        {fifo.string(), 0, false, true, false, "a FIFO is refused"},
        {(dir_ / "gone.png").string(), 0, false, true, false, "a missing file is refused"},
        {"", 1, false, false, false, "a cancel does nothing"},
        {"", 255, false, false, true, "a dialog that could not show falls to the prompt"},
    };
    for (const auto& c : cases) {
        std::ofstream(bin / "zenity")
            << "#!/bin/sh\nprintf '%s\\n' '" << c.printed << "'\nexit " << c.exitCode << "\n";
        fs::permissions(bin / "zenity", fs::perms::owner_all);
        LumoraApp app(Options{}, dir_.string());
        ViewerWindow w(app);
        WithSession(w);
        w.WindowCommands->ShowOpenDialog();
        EXPECT_EQ(c.opened, w.Session->CurrentPath() == file.string()) << c.what;
        EXPECT_EQ(c.toast, w.Toast.has_value()) << c.what;
        EXPECT_EQ(c.prompt, w.Prompt.IsOpen()) << c.what;
    }
}

TEST_F(ViewerCommandsTest, InstallUpdateOnlyWhenReadyAndNothingUnsaved) {
    const fs::path setup = dir_ / "Lumora-9.0.0-setup.run";
    std::ofstream(setup) << "#!/bin/sh\n";
    const struct {
        UpdatePhase phase;
        bool fileThere;
        bool unsavedEdits;
        std::optional<std::string> toast;
        const char* what;
    } cases[] = {
        {UpdatePhase::UpToDate, true, false, std::nullopt, "nothing is ready"},
        {UpdatePhase::Ready, false, false, std::nullopt, "the installer was removed meanwhile"},
        {UpdatePhase::Ready, true, true,
         "Save or discard your edits first, then install the update.",
         "unsaved edits would vanish with the windows"},
        // Without the signed size and digest the installer refuses to start.
        {UpdatePhase::Ready, true, false,
         "Could not start the installer: No update is ready to "
         "install.",
         "a failed start closes no window"},
    };
    for (const auto& c : cases) {
        Options options;
        options.RunSelfTest = true;
        LumoraApp app(options, dir_.string());
        ViewerWindow w(app);
        app.Updates().Publish(c.phase, "", std::nullopt,
                              c.fileThere ? std::optional<std::string>(setup.string())
                                          : std::optional<std::string>((dir_ / "gone").string()));
        w.Editor->EditPanel = std::make_unique<EditPanel>();
        w.Editor->EditPanel->IsOpen = c.unsavedEdits;
        w.Editor->EditPanel->HasChanges = c.unsavedEdits;
        const CommandRegistry::CommandPtr install = w.Commands.Find("install-update");
        ASSERT_TRUE(install);
        EXPECT_EQ(c.phase == UpdatePhase::Ready, install->IsEnabled()) << c.what;
        w.AppCommands->InstallUpdate();
        EXPECT_EQ(c.toast, w.Toast) << c.what;
    }
}

TEST_F(ViewerCommandsTest, ACheckWhileOneRunsOnlySaysSo) {
    for (UpdatePhase phase : {UpdatePhase::Checking, UpdatePhase::Downloading}) {
        LumoraApp app(Options{}, dir_.string());
        ViewerWindow w(app);
        app.Updates().Publish(phase, "", std::nullopt, std::nullopt);
        CommandRegistry::Run(*w.Commands.Find("check-updates"));
        EXPECT_EQ("Already checking for updates.", w.Toast.value_or(""));
        EXPECT_FALSE(SettingsStore::Current().LastUpdateCheckUtc) << "no new check is noted";
    }
}

TEST(ViewerUpdates, WeeklyCheckIsDue) {
    const UtcTime now = UtcTime::FromParts(2026, 6, 15, 12, 0, 0);
    const int64_t day = 864'000'000'000;
    const struct {
        std::optional<int64_t> agoTicks;
        bool due;
        const char* what;
    } cases[] = {
        {std::nullopt, true, "never checked"},
        {6 * day, false, "six days ago"},
        {7 * day - 1, false, "just short of a week"},
        {7 * day, true, "seven days ago"},
        {30 * day, true, "a month ago"},
        {-day, true, "a day in the future (a clock that was wrong)"},
    };
    for (const auto& c : cases) {
        std::optional<UtcTime> last;
        if (c.agoTicks) last = UtcTime::FromTicks(now.Ticks() - *c.agoTicks);
        EXPECT_EQ(c.due, ViewerAppCommands::UpdateCheckDue(last, now)) << c.what;
    }
}

TEST(ViewerUpdates, ToastTexts) {
    const std::string ready = " Press Ctrl+K and choose \"Install the downloaded update\".";
    const struct {
        UpdatePhase phase;
        const char* detail;
        bool manual;
        std::optional<std::string> toast;
    } cases[] = {
        {UpdatePhase::Ready, "Lumora 2.0 is ready.", false, "Lumora 2.0 is ready." + ready},
        {UpdatePhase::Ready, "Lumora 2.0 is ready.", true, "Lumora 2.0 is ready." + ready},
        {UpdatePhase::Ready, "", false, ready},
        {UpdatePhase::UpToDate, "Lumora is up to date.", true, "Lumora is up to date."},
        {UpdatePhase::UpToDate, "Lumora is up to date.", false, std::nullopt},
        {UpdatePhase::Failed, "Could not reach the server.", true, "Could not reach the server."},
        {UpdatePhase::Failed, "Could not reach the server.", false, std::nullopt},
    };
    for (const auto& c : cases) {
        UpdateStatus status;
        status.Phase = c.phase;
        status.Detail = c.detail;
        EXPECT_EQ(c.toast, ViewerAppCommands::UpdateToast(status, c.manual))
            << c.detail << " manual " << c.manual;
    }
}

TEST_F(ViewerCommandsTest, ReportNoticeOncePerProcessAndReport) {
    ErrorReports::Record(dir_.string(), "window",
                         std::make_exception_ptr(std::runtime_error("broken")), std::nullopt,
                         "test gpu");
    // A file in the reports folder that is no report must not stop the notice.
    std::ofstream(fs::path(ErrorReports::ReportsFolder(dir_.string())) / "junk.json") << "{nope";
    {
        LumoraApp app(Options{}, dir_.string());
        ViewerWindow first(app), second(app);
        first.AppCommands->NoticePendingReports();
        EXPECT_EQ(ViewerAppCommands::kReportNoticeText, first.Toast.value_or(""));
        second.AppCommands->NoticePendingReports();
        EXPECT_FALSE(second.Toast) << "one notice per process";
    }
    {
        // The next run: the same report is not announced again.
        SettingsStore::Current() = SettingsStore::Load();
        LumoraApp app(Options{}, dir_.string());
        ViewerWindow w(app);
        w.AppCommands->NoticePendingReports();
        EXPECT_FALSE(w.Toast) << "one notice per report";
    }
    {
        // A run that may not save settings never notices.
        SettingsStore::Current() = UserSettings{};
        Options options;
        options.ExitAfterFirstFrame = true;
        LumoraApp app(options, dir_.string());
        ViewerWindow w(app);
        w.AppCommands->NoticePendingReports();
        EXPECT_FALSE(w.Toast);
        EXPECT_FALSE(app.ReportNoticeDone);
    }
}

TEST_F(ViewerCommandsTest, DialogAnswersThatAreNoPicture) {
    const fs::path file = dir_ / "a.png";
    std::ofstream(file) << "x";
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const struct {
        std::string path;
        bool refused;
    } cases[] = {
        {file.string(), false},   {dir_.string(), true},
        {fifo.string(), true},    {(dir_ / "gone.png").string(), true},
        {"relative/a.png", true}, {"", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.refused, ViewerWindowCommands::PictureRefusal(c.path).has_value()) << c.path;
}

TEST(ViewerLicences, FolderBesideTheProgram) {
    EXPECT_EQ("/opt/lumora/licenses", ViewerAppCommands::LicenceFolder("/opt/lumora"));
    EXPECT_EQ("/opt/lumora/licenses", ViewerAppCommands::LicenceFolder("/opt/lumora/"));
}

}  // namespace
}  // namespace lumora

// The viewer window's application-level wiring: the menu bar, about box, reports panel,
// settings panel and update question are connected here with their commands; a setting change
// reaches every window; stored error reports are noticed once and sent on request; the weekly
// update check runs and a downloaded update is installed.
//
// Sections: Menus and panels, Browser and licences, Error reports, Settings, Updates.
#include <chrono>
#include <filesystem>

#include "base/AppVersion.h"
#include "base/Background.h"
#include "base/Product.h"
#include "base/SettingsStore.h"
#include "browse/ImageSession.h"
#include "files/ClipboardOps.h"
#include "files/ClipboardText.h"
#include "frame/IAppHost.h"
#include "panels/AboutBox.h"
#include "panels/CommandBox.h"
#include "panels/KeyList.h"
#include "panels/ReportsPanel.h"
#include "panels/SettingsPanel.h"
#include "panels/UpdateQuestion.h"
#include "shell/WindowsIntegration.h"
#include "ui/VirtualKeys.h"
#include "update/UpdateInstaller.h"
#include "update/UpdateService.h"
#include "viewer/ViewerAppCommands.h"
#include "viewer/ViewerMessages.h"
#include "viewer/ViewerWindow.h"
#include "viewer/ViewerWindowCommands.h"

namespace lumora {

namespace {

bool AskUpdatesForced() {
    const char* value = std::getenv("LUMORA_ASK_UPDATES");
    return value && std::string(value) == "1";
}

// Paste into the text prompt happens on the UI thread, inside a key: it may hold the frame this
// long for the clipboard's owner, another program. A local owner answers in a few milliseconds.
constexpr std::chrono::milliseconds kPasteWait{250};
// The prompt keeps at most 1024 UTF-16 units of a paste (under 4 KB of UTF-8) after dropping
// line breaks and other controls; this leaves room for those and never moves a whole document.
constexpr size_t kPasteBytes = 16 * 1024;

void CloseOverlays(lumora::CommandBox* box, lumora::KeyList* keys) {
    if (box) box->Close();
    if (keys) keys->SetOpen(false);
}

}  // namespace

ViewerAppCommands::ViewerAppCommands(ViewerWindow& window) : Window(window) {}

ViewerAppCommands::~ViewerAppCommands() = default;

// [SECTION] Menus and panels

void ViewerAppCommands::RegisterMenuCommands() {
    // The menu bar itself is made with the command box (SetUpCommands): its choices already
    // run after the frame in which they were clicked.
    Window.Prompt.SetClipboardText = [this](const std::string& text) {
        return ClipboardOps::SetText(win::X11Window(Window.Handle()), text);
    };
    Window.Prompt.GetClipboardText = [this]() -> std::optional<std::string> {
        ClipboardTextAnswer answer = ClipboardText::Get(kPasteWait, kPasteBytes);
        if (answer.Late)
            Window.ShowToast("The clipboard did not answer in time. Try pasting again.");
        return std::move(answer.Text);
    };
    Window.Prompt.Defer = [this](std::function<void()> action) { Window.Defer(std::move(action)); };

    About = std::make_unique<AboutBox>();
    About->Version = [] { return AppVersion::Number(); };
    About->SiteAddress = Product::WebAddress();
    About->OpenSite = [this] {
        Window.DeferredActions.push_back([this] { OpenInBrowser(Product::WebAddress()); });
        Window.Wake(1);
    };
    About->OpenLicences = [this] {
        Window.DeferredActions.push_back([this] { OpenLicences(); });
        Window.Wake(1);
    };
    Window.Commands.Add({
        .Id = "about",
        .Title = "About Lumora",
        .Group = "App",
        .Keywords = "version licence licenses credits",
        .Action =
            [this] {
                CloseOverlays(Window.CommandBox.get(), Window.KeyList.get());
                About->IsOpen = true;
                Window.Wake(1);
            },
    });

    UpdateBox = std::make_unique<UpdateQuestionBox>();
    UpdateBox->Host = Product::ServerHost();
    // Both answers are recorded: an unrecorded "no" would bring the question back at every
    // start.
    UpdateBox->Answered = [this](bool yes) {
        Window.DeferredActions.push_back([this, yes] { AnswerUpdateQuestion(yes); });
        Window.Wake(1);
    };
    // Decided once, here: a setting changed later hides the box but never shows it again.
    UpdateBox->Visible = UpdateQuestion::ShouldAsk(Window.Settings, AskUpdatesForced(),
                                                   Window.App.MaySaveSettings(), Window.Exercise);
}

void ViewerAppCommands::AnswerUpdateQuestion(bool yes) {
    std::function<void()> then = [this] { StartAutoUpdateCheck(); };
    if (Window.Exercise) then = [] {};
    UpdateQuestion::Answer(Window.Settings, yes, then);
    Window.App.SettingChanged("update-answer");
}

// [SECTION] Browser and licences

ShellOps::Outcome ViewerAppCommands::ShellOutcome() {
    // xdg-open returns once the opener ended; its exit code is the only failure it reports, so
    // the answer may come long after the command, from the thread that waited for it.
    const win::HWND handle = Window.Handle();
    std::shared_ptr<TextSlot> slot = ShellResult;
    return [slot, handle](std::optional<std::string> failure) {
        if (!failure) return;
        slot->Put(std::move(*failure));
        win::PostMessage(handle, viewermsg::ShellDone, 0, 0);
    };
}

void ViewerAppCommands::OnShellMessage() {
    if (const std::optional<std::string> text = ShellResult->Take()) Window.ShowToast(*text);
}

void ViewerAppCommands::OpenInBrowser(const std::string& address) {
    if (address.empty()) {
        Window.ShowToast("Could not open the browser.");
        return;
    }
    ShellOps::XdgOpen(address, "Could not open the browser", ShellOutcome());
}

std::string ViewerAppCommands::LicenceFolder(const std::string& programFolder) {
    if (programFolder.empty() || programFolder.back() == '/') return programFolder + "licenses";
    return programFolder + "/licenses";
}

void ViewerAppCommands::OpenLicences() {
    const std::string folder = LicenceFolder(UpdateInstaller::ProgramFolder());
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        Window.ShowToast("The licence texts are missing from Lumora's folder.");
        return;
    }
    ShellOps::XdgOpen(folder, "Could not open the folder", ShellOutcome());
}

// [SECTION] Error reports

void ViewerAppCommands::RegisterReportCommands() {
    ReportsPanel = std::make_unique<lumora::ReportsPanel>();
    ReportsPanel->Count = [this] { return static_cast<int32_t>(Reports.size()); };
    ReportsPanel->Text = [this](int32_t i) {
        if (i < 0 || static_cast<size_t>(i) >= Reports.size()) return std::string();
        return ErrorReports::Preview(Reports[static_cast<size_t>(i)].Report);
    };
    ReportsPanel->Send = [this](int32_t i) { SendReport(i); };
    ReportsPanel->Discard = [this](int32_t i) {
        if (i < 0 || static_cast<size_t>(i) >= Reports.size()) return;
        ErrorReports::Discard(Reports[static_cast<size_t>(i)].Path);
        Reports = ErrorReports::Pending(SettingsStore::Folder());
        ReportsPanel->Message = "Discarded.";
        Window.Wake(1);
    };
    ReportsPanel->Close = [this] {
        ReportsPanel->IsOpen = false;
        Window.Wake(1);
    };
    CloseReportsPanel = ReportsPanel->Close;
    Window.Commands.Add({
        .Id = "error-reports",
        .Title = "Error reports: review and send...",
        .Group = "App",
        .Keywords = "crash bug problem feedback report send",
        .Action = [this] { OpenReports(); },
    });
}

void ViewerAppCommands::OpenReports() {
    CloseOverlays(Window.CommandBox.get(), Window.KeyList.get());
    Reports = ErrorReports::Pending(SettingsStore::Folder());
    ReportsPanel->Open();
    Window.Wake(1);
}

void ViewerAppCommands::SendReport(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= Reports.size() || !ReportsPanel) return;
    const PendingReport& report = Reports[static_cast<size_t>(index)];
    ReportsPanel->Busy = true;
    ReportsPanel->Message = "Sending...";
    const win::HWND handle = Window.Handle();
    std::shared_ptr<TextSlot> slot = ReportResult;
    ErrorReports::SendInBackground(
        report.Path, report.Report, ErrorReports::Server(),
        [slot](const std::string& sentence) { slot->Put(sentence); },
        [handle] { win::PostMessage(handle, viewermsg::Report, 0, 0); });
}

void ViewerAppCommands::OnReportMessage() {
    if (!ReportsPanel) return;
    if (std::optional<std::string> sentence = ReportResult->Take())
        ReportsPanel->Message = std::move(*sentence);
    ReportsPanel->Busy = false;
    Reports = ErrorReports::Pending(SettingsStore::Folder());
    Window.Wake(1);
}

void ViewerAppCommands::NoticePendingReports() {
    if (!Window.App.MaySaveSettings() || Window.App.ReportNoticeDone) return;
    Window.App.ReportNoticeDone = true;
    const std::vector<PendingReport> pending = ErrorReports::Pending(SettingsStore::Folder());
    if (pending.empty()) return;
    const std::string name = std::filesystem::path(pending.front().Path).filename().string();
    if (Window.Settings.LastReportNotice == name) return;
    Window.Settings.LastReportNotice = name;
    SettingsStore::Save(Window.Settings);
    Window.ShowToast(kReportNoticeText);
}

// [SECTION] Settings

void ViewerAppCommands::RegisterSettingsCommands() {
    SetUpSettings();
    auto settings = [this] {
        CloseOverlays(Window.CommandBox.get(), Window.KeyList.get());
        SettingsPanel->IsOpen = !SettingsPanel->IsOpen;
        Window.Wake(1);
    };
    // clang-format off
    const Command rows[] = {
        {.Id = "settings", .Title = "Settings", .Group = "App",
         .Keywords = "options preferences", .Keys = {Ctrl(Vk::OemComma)},
         .Action = settings},
        {.Id = "make-default", .Title = "Make Lumora my image viewer...", .Group = "App",
         .Keywords = "default app associate open with windows",
         .Action = [this] { MakeDefaultViewer(); }},
    };
    // clang-format on
    for (const Command& row : rows)
        Window.Commands.Add(row);
}

void ViewerAppCommands::SetUpSettings() {
    SettingsPanel = std::make_unique<lumora::SettingsPanel>(
        Window.Settings, [this](const std::string& key) { OnSettingChanged(key); },
        [this] { MakeDefaultViewer(); });
}

void ViewerAppCommands::OnSettingChanged(const std::string& key) {
    Window.App.SettingChanged(key);
}

void ViewerAppCommands::MakeDefaultViewer() {
    try {
        // No desktop has a default-applications page to open: the registration is all.
        const std::vector<std::string> notes = WindowsIntegration::Register(false, true);
        std::string toast = "Lumora now opens your pictures.";
        for (const std::string& note : notes)
            toast += " " + note;
        Window.ShowToast(toast);
    } catch (const std::exception& e) {
        Window.ErrorText = e.what();
    }
    Window.Wake(1);
}

// [SECTION] Updates

void ViewerAppCommands::RegisterUpdateCommands() {
    auto installUpdateEnabled = [this] {
        return Window.App.HasUpdates() &&
               Window.App.Updates().Status()->Phase == UpdatePhase::Ready;
    };
    // clang-format off
    const Command rows[] = {
        {.Id = "check-updates", .Title = "Check for updates", .Group = "App",
         .Keywords = "new version upgrade download release",
         .Action = [this] { CheckForUpdates(true); }},
        {.Id = "install-update", .Title = "Install the downloaded update", .Group = "App",
         .Keywords = "upgrade restart new version",
         .Action = [this] { InstallUpdate(); }, .Enabled = installUpdateEnabled},
    };
    // clang-format on
    for (const Command& row : rows)
        Window.Commands.Add(row);
}

bool ViewerAppCommands::UpdateCheckDue(const std::optional<UtcTime>& last, UtcTime now) {
    if (!last || *last > now) return true;
    return now.Ticks() - last->Ticks() >= kUpdateCheckTicks;
}

std::optional<std::string> ViewerAppCommands::UpdateToast(const UpdateStatus& status, bool manual) {
    if (status.Phase == UpdatePhase::Ready) return status.Detail + kReadySentence;
    if (manual) return status.Detail;
    return std::nullopt;
}

void ViewerAppCommands::StartAutoUpdateCheck() {
    if (!Window.Settings.AutoUpdate || !Window.App.MaySaveSettings() || Window.App.AutoCheckDone)
        return;
    Window.App.AutoCheckDone = true;
    if (UpdateCheckDue(Window.Settings.LastUpdateCheckUtc, UtcTime::Now())) CheckForUpdates(false);
}

void ViewerAppCommands::CheckForUpdates(bool manual) {
    UpdateService& service = Window.App.Updates();
    const UpdatePhase phase = service.Status()->Phase;
    if (phase == UpdatePhase::Checking || phase == UpdatePhase::Downloading) {
        Window.ShowToast("Already checking for updates.");
        return;
    }
    if (manual) Window.ShowToast("Checking for updates...");
    ManualUpdateCheck = manual;
    if (Window.App.MaySaveSettings()) {
        Window.Settings.LastUpdateCheckUtc = UtcTime::Now();
        SettingsStore::Save(Window.Settings);
    }
    const win::HWND handle = Window.Handle();
    Background::Run([&service] { service.CheckAsync(nullptr); }, [](const std::string&) {},
                    [handle] { win::PostMessage(handle, viewermsg::Update, 0, 0); });
}

void ViewerAppCommands::OnUpdateMessage() {
    if (!Window.App.HasUpdates()) return;
    const std::shared_ptr<const UpdateStatus> status = Window.App.Updates().Status();
    if (const std::optional<std::string> text = UpdateToast(*status, ManualUpdateCheck))
        Window.ShowToast(*text);
    Window.Wake(1);
}

void ViewerAppCommands::InstallUpdate() {
    if (!Window.App.HasUpdates()) return;
    const std::shared_ptr<const UpdateStatus> status = Window.App.Updates().Status();
    std::error_code ec;
    if (status->Phase != UpdatePhase::Ready || !status->SetupPath ||
        !std::filesystem::is_regular_file(*status->SetupPath, ec))
        return;
    // The installer closes every window: edits nobody saved would be lost without a word.
    bool unsaved = Window.WindowCommands->HasUnsavedEdits();
    for (ViewerWindow* w : Window.App.Windows().Snapshot())
        unsaved = unsaved || w->WindowCommands->HasUnsavedEdits();
    if (unsaved) {
        Window.ShowToast("Save or discard your edits first, then install the update.");
        return;
    }
    try {
        UpdateInstaller::Start(*status);
    } catch (const std::exception& e) {
        Window.ShowToast(std::string("Could not start the installer: ") + e.what());
        return;
    }
    Window.App.CloseAll();
}

}  // namespace lumora

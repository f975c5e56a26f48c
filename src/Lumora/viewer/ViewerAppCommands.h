// The viewer window's application commands (ViewerAppCommands.cpp): menus, about, error
// reports, settings, the update question and updates, and the browser or folder starts they
// make.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/UtcTime.h"
#include "files/ShellOps.h"
#include "reports/ErrorReports.h"

namespace lumora {

class AboutBox;
class ReportsPanel;
class SettingsPanel;
class UpdateQuestionBox;
class ViewerWindow;
struct UpdateStatus;

class ViewerAppCommands {
public:
    explicit ViewerAppCommands(ViewerWindow& window);
    ~ViewerAppCommands();
    ViewerAppCommands(const ViewerAppCommands&) = delete;
    ViewerAppCommands& operator=(const ViewerAppCommands&) = delete;

    ViewerWindow& Window;

    // A week in UTC ticks of 100 ns.
    static constexpr int64_t kUpdateCheckTicks = 6'048'000'000'000;
    static constexpr const char* kReportNoticeText =
        "Lumora hit an error last time. Ctrl+K, \"error reports\" to review it.";
    static constexpr const char* kReadySentence =
        " Press Ctrl+K and choose \"Install the downloaded update\".";

    std::unique_ptr<AboutBox> About;
    std::unique_ptr<lumora::SettingsPanel> SettingsPanel;
    std::unique_ptr<lumora::ReportsPanel> ReportsPanel;
    std::function<void()> CloseReportsPanel;
    void RegisterUpdateCommands();
    void RegisterMenuCommands();
    void RegisterReportCommands();
    void RegisterSettingsCommands();
    void AnswerUpdateQuestion(bool yes);
    void OpenInBrowser(const std::string& address);
    void OpenLicences();
    void OpenReports();
    void NoticePendingReports();
    void SendReport(int32_t index);
    void OnReportMessage();
    void SetUpSettings();
    void MakeDefaultViewer();
    void OnSettingChanged(const std::string& key);
    void StartAutoUpdateCheck();
    void CheckForUpdates(bool manual);
    void OnUpdateMessage();
    void InstallUpdate();
    // Whether the weekly check is due: never checked, a week or more ago, or a recorded time
    // later than now (a clock that was wrong must not stop the check for years).
    static bool UpdateCheckDue(const std::optional<UtcTime>& last, UtcTime now);
    // The toast after a check: a ready download always, anything else only for a manual check.
    static std::optional<std::string> UpdateToast(const UpdateStatus& status, bool manual);
    // The licence folder beside the program.
    static std::string LicenceFolder(const std::string& programFolder);
    std::vector<PendingReport> Reports;
    // The sentence of a finished upload, written on the pool and taken on the UI thread; shared
    // so that an upload that outlives the window writes into memory that still exists.
    struct TextSlot {
        std::mutex Lock;
        std::optional<std::string> Text;
        void Put(std::string text) {
            std::lock_guard lock(Lock);
            Text = std::move(text);
        }
        std::optional<std::string> Take() {
            std::lock_guard lock(Lock);
            return std::exchange(Text, std::nullopt);
        }
    };
    std::shared_ptr<TextSlot> ReportResult = std::make_shared<TextSlot>();
    // The toast of a desktop tool (the browser, the file manager) that failed, from the thread
    // that waited for it.
    std::shared_ptr<TextSlot> ShellResult = std::make_shared<TextSlot>();
    void OnShellMessage();
    // Where a desktop request started from this window reports its end: a failure is put in
    // ShellResult and posted (ShellDone), so it becomes a toast on the UI thread; success says
    // nothing. Safe to call after the window is gone.
    ShellOps::Outcome ShellOutcome();
    bool ManualUpdateCheck = false;
    std::unique_ptr<UpdateQuestionBox> UpdateBox;
};

}  // namespace lumora

// A viewer window of this process (run under xvfb-run) on a session bus of its own, where a
// service owns the desktop portal's and the file manager's names but never answers, as a portal
// still starting or a hung file manager does: Ctrl+E, Ctrl+Shift+O and Save as return at once,
// the window goes on drawing and stepping through its folder while the call is out, and the bar
// (or, for Save as, the path prompt) tells what came of it once the call's wait is over or the
// answer came. A picture whose name is not UTF-8 reaches the chooser too, its name shown with
// U+FFFD, and the window stays up.
//
// Xlib comes last (see ViewerTestSupport.h).
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ViewerTestSupport.h"
#include "browse/ImageSession.h"
#include "files/ShellOps.h"
#include "panels/ExportPanel.h"
#include "support/PrivateBus.h"
#include "support/ScopedEnv.h"
#include "support/TempPath.h"
#include "ui/VirtualKeys.h"
#include "viewer/ViewerExport.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace lumora::testing;

// A private dbus-daemon and, on it, one connection that owns the portal's and the file
// manager's names. Calls are kept, unanswered, until Refuse() answers those kept so far with an
// error; a call never refused stays silent.
class SilentDesktop {
public:
    SilentDesktop() {
        std::string pattern = ::lumora::test::TempPath("lumora-silent-bus-XXXXXX");
        if (!::mkdtemp(pattern.data())) return;
        folder_ = pattern;
        address_ = "unix:path=" + folder_ + "/bus";
        daemon_ = test::StartPrivateBus(address_);
        if (daemon_ < 0) return;
        DBusError error;
        dbus_error_init(&error);
        service_ = dbus_connection_open_private(address_.c_str(), &error);
        if (service_ && dbus_bus_register(service_, &error)) {
            int owned = 0;
            for (const char* name :
                 {"org.freedesktop.portal.Desktop", "org.freedesktop.FileManager1"})
                if (dbus_bus_request_name(service_, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
                    DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
                    ++owned;
            ready_ = owned == 2;
        }
        dbus_error_free(&error);
        if (!service_) return;
        thread_ = std::thread([this] {
            while (!stop_ && dbus_connection_read_write(service_, 20)) {
                while (DBusMessage* m = dbus_connection_pop_message(service_)) {
                    if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
                        std::lock_guard lock(lock_);
                        kept_.push_back(m);
                        ++calls_;
                    } else {
                        dbus_message_unref(m);
                    }
                }
                if (refuse_.exchange(false)) {
                    std::lock_guard lock(lock_);
                    for (DBusMessage* m : kept_) {
                        DBusMessage* no = dbus_message_new_error(
                            m, "org.freedesktop.DBus.Error.AccessDenied", "not now");
                        dbus_connection_send(service_, no, nullptr);
                        dbus_message_unref(no);
                        dbus_message_unref(m);
                    }
                    kept_.clear();
                }
            }
        });
    }
    ~SilentDesktop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (DBusMessage* m : kept_)
            dbus_message_unref(m);
        if (service_) {
            dbus_connection_close(service_);
            dbus_connection_unref(service_);
        }
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }
    SilentDesktop(const SilentDesktop&) = delete;
    SilentDesktop& operator=(const SilentDesktop&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Address() const { return address_; }
    int Calls() const { return calls_; }
    void Refuse() { refuse_ = true; }
    // The "current_name" of the last save dialog kept unanswered, "(none)" without one.
    std::string SuggestedName() {
        std::lock_guard lock(lock_);
        for (auto m = kept_.rbegin(); m != kept_.rend(); ++m) {
            if (!dbus_message_is_method_call(*m, "org.freedesktop.portal.FileChooser", "SaveFile"))
                continue;
            DBusMessageIter args, dict;
            dbus_message_iter_init(*m, &args);
            dbus_message_iter_next(&args);  // the parent
            dbus_message_iter_next(&args);  // the title
            for (dbus_message_iter_recurse(&args, &dict);
                 dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
                 dbus_message_iter_next(&dict)) {
                DBusMessageIter entry, value;
                dbus_message_iter_recurse(&dict, &entry);
                const char* key = nullptr;
                dbus_message_iter_get_basic(&entry, &key);
                dbus_message_iter_next(&entry);
                dbus_message_iter_recurse(&entry, &value);
                if (std::string(key) != "current_name" ||
                    dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_STRING)
                    continue;
                const char* name = nullptr;
                dbus_message_iter_get_basic(&value, &name);
                return name;
            }
        }
        return "(none)";
    }

private:
    std::string folder_, address_;
    pid_t daemon_ = -1;
    DBusConnection* service_ = nullptr;
    bool ready_ = false;
    std::thread thread_;
    std::atomic<bool> stop_{false}, refuse_{false};
    std::atomic<int> calls_{0};
    std::mutex lock_;
    std::vector<DBusMessage*> kept_;
};

class ViewerPortalDisplay : public ViewerWindowTest {
protected:
    // The bus must be named before anything in the process reads the address: libdbus keeps
    // the first one it read.
    static void SetUpTestSuite() {
        PrivateDesktopWorld();
        if (const char* was = std::getenv("DBUS_SESSION_BUS_ADDRESS")) processBus_ = was;
        if (std::system("command -v dbus-daemon > /dev/null") == 0) {
            desktop_ = new SilentDesktop();
            ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop_->Address().c_str(), 1);
        }
        win::PrepareThreads();
    }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
        if (processBus_)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", processBus_->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    void SetUp() override {
        if (!desktop_) GTEST_SKIP() << "no dbus-daemon";
        ASSERT_TRUE(desktop_->Ready());
        ViewerWindowTest::SetUp();
    }

    static SilentDesktop* desktop_;
    static std::optional<std::string> processBus_;  // the process's own, back at the end
};

SilentDesktop* ViewerPortalDisplay::desktop_ = nullptr;
std::optional<std::string> ViewerPortalDisplay::processBus_;

TEST_F(ViewerPortalDisplay, ASilentDesktopNeverStopsTheWindow) {
    // No xdg-open to fall back on: what the file manager's silence came to reaches the bar.
    fs::create_directories(dir_ / "bin");
    const test::ScopedEnv path("PATH", (dir_ / "bin").string());
    WriteSolidPng(dir_ / "b.png", 64, 48, 200, 40, 40);
    WriteSolidPng(dir_ / "c.png", 64, 48, 40, 200, 40);
    const auto window = ShowSolidPicture("a.png", 64, 48, 40, 40, 200);
    ASSERT_TRUE(window);
    ASSERT_TRUE(PumpUntil([&] { return window->Session->Count() == 3; }));

    const struct {
        const char* command;
        int32_t key;
        bool shift;
        bool refused;  // the service answers with an error once the window has stepped
        const char* told;
    } cases[] = {
        {"open-with", 'O', true, false, ShellOps::kChooserSilent},
        {"reveal", 'E', false, false, ShellOps::kFileManagerSilent},
        {"open-with", 'O', true, true, ShellOps::kChooserRefused},
    };
    int shot = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        window->Toast.reset();
        const int before = desktop_->Calls();
        const std::string was = window->CurrentPath.value_or("");
        window->ProcessKey(c.key, true, true, c.shift, false);
        window->ProcessKey(c.key, false, true, c.shift, false);
        // The key has returned; the call reaches the service and stays unanswered.
        EXPECT_FALSE(window->Toast.has_value()) << *window->Toast;
        ASSERT_TRUE(PumpUntil([&] { return desktop_->Calls() == before + 1; }));

        // Meanwhile the window steps to the next picture and paints it.
        window->ProcessKey(Vk::Right, true, false, false, false);
        window->ProcessKey(Vk::Right, false, false, false, false);
        ASSERT_TRUE(PumpUntil([&] {
            return window->CurrentPath && *window->CurrentPath != was && window->CurrentImage &&
                   window->ErrorText == std::nullopt;
        }));
        const fs::path frame = dir_ / ("pending-" + std::to_string(++shot) + ".png");
        window->ShotPath = frame.string();
        window->Wake(1);
        ASSERT_TRUE(PumpUntil([&] { return fs::exists(frame); }));
        EXPECT_FALSE(window->Toast.has_value()) << "answered before the frame: " << *window->Toast;

        if (c.refused) desktop_->Refuse();
        ASSERT_TRUE(PumpUntil([&] { return window->Toast.has_value(); }));
        EXPECT_EQ(c.told, *window->Toast);
    }
}

// Save as with no zenity on PATH asks the silent portal's file chooser: the panel's button
// returns at once and the window paints while the call is out; a second Save as meanwhile opens
// no second chooser, also once the panel is closed and the window has stepped on; an answer
// for the closed panel is dropped, and when the call's wait is over the path prompt asks.
TEST_F(ViewerPortalDisplay, SaveAsWithASilentPortalNeverStopsTheWindow) {
    fs::create_directories(dir_ / "bin");
    const test::ScopedEnv path("PATH", (dir_ / "bin").string());
    WriteSolidPng(dir_ / "b.png", 64, 48, 200, 40, 40);
    const auto window = ShowSolidPicture("a.png", 64, 48, 40, 40, 200);
    ASSERT_TRUE(window);
    ASSERT_TRUE(PumpUntil([&] { return window->Session->Count() == 2; }));
    const std::string shown = window->CurrentPath.value_or("");
    auto saveAs = [&] {
        window->ProcessKey('S', true, true, false, false);
        window->ProcessKey('S', false, true, false, false);
    };
    auto toastAfter = [&](const std::function<void()>& ask) {
        window->Toast.reset();
        ask();
        return PumpUntil([&] { return window->Toast.has_value(); }) ? *window->Toast
                                                                    : std::string();
    };

    saveAs();
    ASSERT_TRUE(PumpUntil([&] { return window->Export->ExportPanel->IsOpen; }));
    const int before = desktop_->Calls();
    window->Export->ExportPanel->OnRun();  // the panel's "Save as..."
    ASSERT_TRUE(PumpUntil([&] { return desktop_->Calls() == before + 1; }));

    // The chooser's call is out: a frame is painted meanwhile and nothing has answered yet.
    const fs::path frame = dir_ / "pending-save.png";
    window->ShotPath = frame.string();
    window->Wake(1);
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(frame); }));
    EXPECT_FALSE(window->Prompt.IsOpen()) << "the dialog held the frame";
    EXPECT_TRUE(window->Export->DialogPending());
    EXPECT_EQ(ViewerExport::kDialogStillOpen,
              toastAfter([&] { window->Export->ExportPanel->OnRun(); }));

    // Esc closes the panel, the window steps on, and Ctrl+S still opens no second chooser.
    window->ProcessKey(Vk::Escape, true, false, false, false);
    window->ProcessKey(Vk::Escape, false, false, false, false);
    ASSERT_FALSE(window->Export->ExportPanel->IsOpen);
    window->ProcessKey(Vk::Right, true, false, false, false);
    window->ProcessKey(Vk::Right, false, false, false, false);
    ASSERT_TRUE(PumpUntil([&] {
        return window->CurrentPath && *window->CurrentPath != shown && window->CurrentImage;
    }));
    EXPECT_EQ(ViewerExport::kDialogStillOpen, toastAfter(saveAs));
    EXPECT_FALSE(window->Export->ExportPanel->IsOpen);

    // The call's wait ends: its answer belongs to no panel any more.
    ASSERT_TRUE(PumpUntil([&] { return !window->Export->DialogPending(); }));
    EXPECT_FALSE(window->Prompt.IsOpen());
    EXPECT_EQ(before + 1, desktop_->Calls());

    // Save as again asks the portal again; unanswered, the prompt asks for the path instead.
    saveAs();
    ASSERT_TRUE(PumpUntil([&] { return window->Export->ExportPanel->IsOpen; }));
    window->Export->ExportPanel->OnRun();
    ASSERT_TRUE(PumpUntil([&] { return desktop_->Calls() == before + 2; }));
    ASSERT_TRUE(PumpUntil([&] { return window->Prompt.IsOpen(); }));
    EXPECT_EQ((dir_ / "b (converted).png").string(), window->Prompt.Text());
}

// Save as of a picture whose name is not UTF-8 (a Latin-1 "caf\xE9.png" in a folder of the
// same kind, from an old archive) through the portal: the chooser is asked, with the name's odd
// byte shown as U+FFFD, and the window goes on drawing; when the portal refuses, the path
// prompt offers the path, and Enter saves it beside the picture with the bytes of its folder
// and name.
TEST_F(ViewerPortalDisplay, SaveAsOfANameThatIsNotUtf8AsksThePortal) {
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "f\xF6to");
    const test::ScopedEnv path("PATH", (dir_ / "bin").string());
    const auto window = ShowSolidPicture("f\xF6to/caf\xE9.png", 64, 48, 40, 40, 200);
    ASSERT_TRUE(window);
    window->ProcessKey('S', true, true, false, false);
    window->ProcessKey('S', false, true, false, false);
    ASSERT_TRUE(PumpUntil([&] { return window->Export->ExportPanel->IsOpen; }));
    const int before = desktop_->Calls();
    window->Export->ExportPanel->OnRun();  // the panel's "Save as..."
    ASSERT_TRUE(PumpUntil([&] { return desktop_->Calls() == before + 1; }));
    EXPECT_EQ("caf\xEF\xBF\xBD (converted).png", desktop_->SuggestedName());

    const fs::path frame = dir_ / "asking.png";
    window->ShotPath = frame.string();
    window->Wake(1);
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(frame); }));
    EXPECT_TRUE(window->Export->DialogPending());

    desktop_->Refuse();
    ASSERT_TRUE(PumpUntil([&] { return window->Prompt.IsOpen(); }));
    EXPECT_EQ((dir_ / "f\xEF\xBF\xBDto" / "caf\xEF\xBF\xBD (converted).png").string(),
              window->Prompt.Text());
    window->ProcessKey(Vk::Return, true, false, false, false);
    window->ProcessKey(Vk::Return, false, false, false, false);
    const fs::path saved = dir_ / "f\xF6to" / "caf\xE9 (converted).png";
    EXPECT_TRUE(PumpUntil([&] { return fs::exists(saved); }))
        << (window->Prompt.Status() ? window->Prompt.Status()->Text : window->Toast.value_or(""));
}

}  // namespace
}  // namespace lumora

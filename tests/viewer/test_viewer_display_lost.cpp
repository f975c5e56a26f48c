// The built Lumora when its X server goes away: each case starts a server of its own, kills it at
// one moment of the run (during the start, idle after the first frame, in the middle of a paste
// from a clipboard owner that trickles, with two windows open) and wants the process gone, with
// the exit code and sentence of a lost display, no crash file and no error report, and (once a
// window was up) its placement saved as a close saves it. The wait for the end only catches a
// process that never ends: it allows what a loaded machine needs, and the exit code and the
// sentence tell an orderly end from a kill.
// Once, a lost server left Lumora spinning at a full core, deaf to SIGTERM, or crashing in
// Xlib's exit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "ViewerTestSupport.h"
#include "owner/OwnerProcess.h"
#include "support/ScopedEnv.h"

// X11 last: its macros (None, Bool, Status...) must not reach the headers above.
#include <X11/Xlib.h>

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace lumora::testing;
using Clock = std::chrono::steady_clock;

constexpr int32_t kVkV = 0x56, kVkN = 0x4E;
constexpr char kLostSentence[] = "Lumora: the display went away";
constexpr char kNoDisplaySentence[] = "Lumora: there is no display to open a window on";

// An Xvfb of the case's own, ready when the constructor returns; killed at the moment chosen.
class PrivateServer {
public:
    PrivateServer() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24",
                     "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The number, then a line break once the server is ready.
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number_.push_back(c);
        ::close(fds[0]);
    }
    ~PrivateServer() { Kill(); }
    std::string Name() const { return ":" + number_; }
    bool Ready() const { return pid_ > 0 && !number_.empty(); }
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string number_;
};

enum class Doing { Starting, Idle, Pasting, TwoWindows };

struct Moment {
    const char* name;
    Doing doing;
    int afterMs;  // Starting: how long after the start; else how long after the state is reached
};

void PrintTo(const Moment& m, std::ostream* out) {
    *out << m.name;
}

class DisplayLost : public LumoraProcessTest, public ::testing::WithParamInterface<Moment> {
protected:
    // Waits up to `limit` for the process to end, without reaping it (Wait does that).
    static bool EndsWithin(pid_t pid, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid)
                return true;
            if (Clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

TEST_P(DisplayLost, EndsAsALostDisplay) {
    const Moment moment = GetParam();
    PrivateServer server;
    ASSERT_TRUE(server.Ready());
    // Lumora, the driver and the clipboard owner all meet the case's own server.
    const test::ScopedEnv display("DISPLAY", server.Name());
    const fs::path picture = dir_ / "red.png";
    WriteSolidPng(picture, 320, 240, 220, 30, 30);
    std::unique_ptr<ChildProcess> run = Lumora({picture.string()});

    std::optional<TrickleOwner> owner;
    if (moment.doing != Doing::Starting) {
        // The fixture's helpers look at x_: here, the case's server, let go before it dies.
        Display* const outer = x_;
        x_ = XOpenDisplay(server.Name().c_str());
        ASSERT_NE(nullptr, x_);
        // Reaching the moment waits as long as a heavily loaded machine needs to map and draw
        // the window: these limits only catch a run that never gets there.
        constexpr auto kReach = std::chrono::seconds(60);
        const WindowId w = WaitForWindows(1, kReach.count() * 1000) == 1 ? Windows().front() : 0;
        XWindowAttributes a{};
        const bool drawn =
            w && XGetWindowAttributes(x_, w, &a) &&
            WaitFor([&] { return ScreenPixel(x_, w, a.width / 2, a.height / 2) == 0xDC1E1E; },
                    kReach);
        bool ready = drawn;
        if (drawn && moment.doing == Doing::Pasting) {
            // Announced as 1 MB, 64 bytes every 100 ms: the paste is still under way when the
            // server goes.
            owner.emplace("image/png", 1 << 20, 64, 100);
            ready = owner->Owning() && Key(w, kVkV, Mod::Ctrl) == 0;
        } else if (drawn && moment.doing == Doing::TwoWindows) {
            ready = Key(w, kVkN, Mod::Ctrl) == 0 && WaitForWindows(2, kReach.count() * 1000) == 2;
        }
        XCloseDisplay(x_);
        x_ = outer;
        ASSERT_TRUE(ready) << "the run never reached the moment";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(moment.afterMs));

    server.Kill();
    const bool ended = EndsWithin(run->Pid(), std::chrono::seconds(30));
    if (!ended) ::kill(run->Pid(), SIGKILL);
    const int code = run->Wait();
    EXPECT_TRUE(ended) << "still running 30 s after the server went";
    EXPECT_EQ(1, code) << run->Err();
    // A start killed before Lumora reached the server never had a display to lose.
    const bool said = run->Err().find(kLostSentence) != std::string::npos ||
                      (moment.doing == Doing::Starting &&
                       run->Err().find(kNoDisplaySentence) != std::string::npos);
    EXPECT_TRUE(said) << run->Err();
    EXPECT_FALSE(fs::exists(dir_ / "lumora-crash.txt"));
    const fs::path reports = dir_ / "data" / "reports";
    EXPECT_TRUE(!fs::exists(reports) || fs::is_empty(reports));
    // What a close saves, saved without the server: the window's placement.
    if (moment.doing != Doing::Starting) {
        EXPECT_NE(std::string::npos, ReadText(dir_ / "data" / "settings.json").find("\"window\""));
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, DisplayLost,
                         ::testing::Values(Moment{"AtTheStart", Doing::Starting, 0},
                                           Moment{"StartPlus300ms", Doing::Starting, 300},
                                           Moment{"StartPlus800ms", Doing::Starting, 800},
                                           Moment{"StartPlus1500ms", Doing::Starting, 1500},
                                           Moment{"IdleAfterTheFirstFrame", Doing::Idle, 500},
                                           Moment{"DuringAPaste", Doing::Pasting, 600},
                                           Moment{"WithTwoWindows", Doing::TwoWindows, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumora

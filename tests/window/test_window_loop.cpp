// The message loop: posts from several threads, closed windows, timers, painting, the hand-over
// entry, the quit request of a signal, shutting down and the exit of a lost display.
#include <fcntl.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <future>
#include <map>

#include "WindowTestSupport.h"

// X11 last: its macros (None, Bool, Status...) must not reach the headers above.
#include <X11/Xlib.h>

namespace lumora::win::test {
namespace {

constexpr UINT kPing = WM_APP + 1;

TEST_F(WindowTest, PostsFromFourThreadsKeepEachThreadsOrder) {
    HWND h = Make();
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([h, t] {
            for (int i = 0; i < kEach; ++i)
                ASSERT_TRUE(PostMessage(h, kPing, t, i));
        });
    }
    ASSERT_TRUE(Pump([&] { return Count(h, kPing) == kThreads * kEach; }));
    for (auto& t : threads)
        t.join();
    std::map<WPARAM, LPARAM> next;
    for (const Seen& s : Log()) {
        if (s.message != kPing) continue;
        EXPECT_EQ(s.lParam, next[s.wParam]) << "thread " << s.wParam;
        next[s.wParam] = s.lParam + 1;
    }
}

TEST_F(WindowTest, NothingReachesAClosedWindow) {
    HWND h = Make();
    Log().clear();
    // Queued but not yet dispatched when the window goes: dropped.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(PostMessage(h, kPing, 0, i));
    ASSERT_TRUE(DestroyWindow(h));
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(IsWindowAlive(h));
    // Posts from other threads after the close fail.
    std::vector<std::thread> threads;
    std::atomic<int> accepted{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                accepted += PostMessage(h, kPing, 1, i);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(accepted.load(), 0);
    PumpFor(100);
    EXPECT_EQ(Count(h, kPing), 0u);
    // The close itself: WM_DESTROY, then WM_NCDESTROY, then nothing.
    std::vector<UINT> order;
    for (const Seen& s : Log()) {
        if (s.hwnd == h) order.push_back(s.message);
    }
    const std::vector<UINT> want = {WM_DESTROY, WM_NCDESTROY};
    EXPECT_EQ(order, want);
}

TEST_F(WindowTest, TimersRepeatUntilKilledAndAreReplacedById) {
    HWND h = Make();
    ASSERT_TRUE(SetTimer(h, 7, 20));
    ASSERT_TRUE(Pump([&] { return Count(h, WM_TIMER) >= 3; }, 2000));
    for (const Seen& s : Log()) {
        if (s.message == WM_TIMER) {
            EXPECT_EQ(s.wParam, 7u);
        }
    }
    ASSERT_TRUE(KillTimer(h, 7));
    EXPECT_FALSE(KillTimer(h, 7));
    const size_t before = Count(h, WM_TIMER);
    PumpFor(100);
    EXPECT_EQ(Count(h, WM_TIMER), before);
    // The same id again replaces the interval instead of adding a second timer.
    ASSERT_TRUE(SetTimer(h, 8, 2000));
    ASSERT_TRUE(SetTimer(h, 8, 20));
    ASSERT_TRUE(Pump([&] { return Count(h, WM_TIMER) > before; }, 1000));
    EXPECT_FALSE(SetTimer(0, 1, 10));
}

TEST_F(WindowTest, OnePaintPerInvalidWindowAndTurn) {
    HWND a = Make(50, 50), b = Make(500, 50);
    Pump([&] { return !IsInvalid(a) && !IsInvalid(b); });
    Log().clear();
    InvalidateRect(a, nullptr, false);
    InvalidateRect(a, nullptr, false);
    InvalidateRect(b, nullptr, false);
    ValidateRect(b, nullptr);
    InvalidateRect(a, nullptr, false);
    PumpFor(80);
    EXPECT_EQ(Count(a, WM_PAINT), 1u);
    EXPECT_EQ(Count(b, WM_PAINT), 0u);

    // A window that asks for another frame while it paints gets it in the next turn, after
    // what was posted meanwhile: frames never starve the queue.
    Log().clear();
    int frames = 0;
    Hook() = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (h == a && m == WM_PAINT) {
            ValidateRect(a, nullptr);
            if (++frames < 4) {
                PostMessage(a, kPing, frames, 0);
                InvalidateRect(a, nullptr, false);
            }
            return 0;
        }
        return std::nullopt;
    };
    InvalidateRect(a, nullptr, false);
    ASSERT_TRUE(Pump([&] { return frames >= 4; }));
    std::vector<UINT> seq;
    for (const Seen& s : Log()) {
        if (s.hwnd == a && (s.message == WM_PAINT || s.message == kPing)) seq.push_back(s.message);
    }
    const std::vector<UINT> want = {WM_PAINT, kPing, WM_PAINT, kPing, WM_PAINT, kPing, WM_PAINT};
    EXPECT_EQ(seq, want);
}

// The hand-over: a listener thread delivers a frame to the most recently activated window.
TEST_F(WindowTest, CopyDataFromAListenerThreadReachesTheLastActivatedWindow) {
    constexpr uint64_t kTag = 0x41524D4C;
    const std::u16string path = u"/pictures/été.png";
    std::vector<uint8_t> payload((path.size() + 1) * 2);
    std::memcpy(payload.data(), path.c_str(), payload.size());

    std::vector<std::pair<HWND, std::u16string>> got;
    Hook() = [&](HWND h, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (m != WM_COPYDATA) return std::nullopt;
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
        if (cds->dwData != kTag) return 0;
        got.emplace_back(
            h, std::u16string(static_cast<const char16_t*>(cds->lpData), cds->cbData / 2 - 1));
        return 1;
    };
    auto listen = [&](uint64_t tag) {
        LRESULT reply = -1;
        std::atomic<bool> done{false};
        std::thread listener([&] {
            reply =
                SendCopyDataToActive(tag, payload.data(), static_cast<uint32_t>(payload.size()));
            done = true;
        });
        Pump([&] { return done.load(); });
        listener.join();
        return reply;
    };

    // No shown window yet (the ticker is hidden): the answer is 0.
    EXPECT_EQ(listen(kTag), 0);
    // A window shown without activation (a quiet first window) still takes it.
    HWND quiet = Make(900, 50, 320, 240, SW_SHOWNOACTIVATE);
    EXPECT_EQ(listen(kTag), 1);

    HWND a = Make(50, 50);
    HWND b = Make(500, 50);
    EXPECT_EQ(listen(kTag), 1);
    EXPECT_EQ(listen(kTag + (uint64_t{1} << 32)), 0);  // refused by the window
    SetForegroundWindow(a);
    EXPECT_EQ(listen(kTag), 1);
    DestroyWindow(a);
    EXPECT_EQ(listen(kTag), 1);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], std::make_pair(quiet, path));
    EXPECT_EQ(got[1], std::make_pair(b, path));
    EXPECT_EQ(got[2], std::make_pair(a, path));
    EXPECT_EQ(got[3], std::make_pair(b, path));

    // A loop that does not turn in time answers 0, and the withdrawn frame is never delivered.
    std::thread late([&] { EXPECT_EQ(SendCopyDataToActive(kTag, payload.data(), 4, 50), 0); });
    late.join();
    PumpFor(50);
    EXPECT_EQ(got.size(), 4u);
}

TEST_F(WindowTest, TermSignalClosesEveryWindow) {
    HWND a = Make(50, 50), b = Make(500, 50);
    Hook() = [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_CLOSE) return 0;  // kept open: the test only watches the request
        return std::nullopt;
    };
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    ASSERT_TRUE(Pump([&] { return Count(a, WM_CLOSE) == 1 && Count(b, WM_CLOSE) == 1; }));
    EXPECT_TRUE(IsWindow(a));
    // With the default handling the request destroys the window.
    Hook() = nullptr;
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
    ASSERT_TRUE(Pump([&] { return !IsWindow(a) && !IsWindow(b); }));
}

TEST_F(WindowTest, QuitEndsTheLoopWithItsCode) {
    HWND h = Make();
    Hook() = [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == kPing) PostQuitMessage(3);
        return std::nullopt;
    };
    PostMessage(h, kPing, 0, 0);
    PostMessage(h, kPing + 1, 0, 0);  // queued in the same turn: still dispatched
    MSG m;
    int code = -1;
    while (GetMessage(&m) > 0)
        DispatchMessage(&m);
    code = static_cast<int>(m.wParam);
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(Count(h, kPing + 1), 1u);
}

// Runs last in this file's order: shutting down makes every post fail, waiting hand-overs get 0,
// and windowing starts again afterwards.
TEST_F(WindowTest, PostsDuringShutdownFail) {
    HWND h = Make();
    ASSERT_TRUE(PostMessage(h, kPing, 0, 0));
    ShutdownWindowing();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(PostMessage(h, kPing, 0, 0));
    EXPECT_FALSE(PostMessage(0, kPing, 0, 0));
    std::thread t([] { EXPECT_EQ(SendCopyDataToActive(1, "x", 1, 1000), 0); });
    t.join();
    Ticker() = 0;
    made_.clear();
    InitWindowing();
}

}  // namespace
}  // namespace lumora::win::test

namespace lumora::win::test {
namespace {

// Starts a private X server; returns its pid and sets DISPLAY to it.
pid_t StartPrivateServer() {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Its notes (a display number already taken) are not the process's words under test.
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten",
               "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    // Xvfb writes its number and then a newline once it is ready; closing the pipe before the
    // newline arrives would make its second write fail and the server quit.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    close(fds[0]);
    if (number.empty()) return -1;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return pid;
}

// Where the UI thread is when the server dies. Each way ends the process in the one exit, with
// the save first and the sentence after, and never in Xlib's exit() or a spin.
enum class Moment {
    LoopWaiting,      // idle in GetMessage, SDL waiting on the socket
    IconBeingSet,     // writing a large icon property, the write that once looped in Xlib
    BusyElsewhere,    // not talking to X at all: only the watch can see it
    OtherConnection,  // another thread's own connection meets the loss
    SaveStuck,        // the save never returns: the time limit still ends the process
};

[[noreturn]] void EndWhenTheServerDies(Moment moment) {
    ShutdownWindowing();
    const pid_t server = StartPrivateServer();
    if (server <= 0) _exit(10);
    SetDisplayLossExit(7, "display gone");
    SetDisplayLossSave([moment] {
        if (moment == Moment::SaveStuck) {
            for (;;)
                pause();
        }
        [[maybe_unused]] const ssize_t n = write(2, "saved\n", 6);
    });
    WatchDisplay();
    try {
        InitWindowing();
    } catch (...) {
        kill(server, SIGKILL);
        _exit(11);
    }
    WNDCLASSEX wc;
    wc.lpfnWndProc = &RecordingProc;
    wc.lpszClassName = "Lumora.Test.Lost";
    RegisterClassEx(wc);
    const HWND a =
        CreateWindowEx(0, wc.lpszClassName, "a", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr);
    const HWND b =
        CreateWindowEx(0, wc.lpszClassName, "b", WS_OVERLAPPEDWINDOW, 200, 0, 100, 100, nullptr);
    ShowWindow(a, SW_SHOW);
    ShowWindow(b, SW_SHOW);
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
         std::chrono::steady_clock::now() < until;) {
        MSG m;
        if (PeekMessage(&m))
            DispatchMessage(&m);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (moment == Moment::OtherConnection) {
        // The server dies only once the other connection is open: on a loaded machine the
        // thread may not have connected yet after any fixed pause, and its failed connect (12)
        // would then end the process instead of the loss.
        std::promise<void> connected;
        std::future<void> open = connected.get_future();
        std::thread([connected = std::move(connected)]() mutable {
            Display* d = XOpenDisplay(nullptr);
            if (!d) _exit(12);
            connected.set_value();
            for (;;) {
                XSync(d, False);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }).detach();
        open.wait();
    }
    // Only a hang is caught by time: the alarm allows what a loaded machine needs. An end that
    // waits for the busy UI thread shows as its own code (20), not as a late 7.
    signal(SIGALRM, [](int) { _exit(30); });
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    alarm(30);
    switch (moment) {
        case Moment::LoopWaiting:
        case Moment::SaveStuck: {
            MSG m;
            while (GetMessage(&m) > 0)
                DispatchMessage(&m);
            break;
        }
        case Moment::IconBeingSet: {
            std::vector<uint8_t> pixels(256 * 256 * 4, 0x80);
            HICON icon = CreateIconFromRgba(256, 256, pixels.data());
            for (;;)
                DefWindowProc(a, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        }
        case Moment::BusyElsewhere:
        case Moment::OtherConnection:
            // Busy far longer than the watch needs to see the loss on a loaded machine (its
            // thread may wait seconds for a processor there, under ThreadSanitizer more so); a
            // passing run ends as soon as the watch sees it, so this never lengthens one.
            std::this_thread::sleep_for(std::chrono::seconds(20));
            break;
    }
    _exit(20);
}

struct LossCase {
    const char* name;
    Moment moment;
    const char* said;  // standard error, as a regular expression
};

void PrintTo(const LossCase& c, std::ostream* out) {
    *out << c.name;
}

class LostDisplayTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(LostDisplayTest, EndsTheProcessWithItsCodeAfterTheSave) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(EndWhenTheServerDies(GetParam().moment), ::testing::ExitedWithCode(7),
                GetParam().said);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, LostDisplayTest,
    ::testing::Values(LossCase{"LoopWaiting", Moment::LoopWaiting, "^saved\ndisplay gone\n$"},
                      LossCase{"IconBeingSet", Moment::IconBeingSet, "^saved\ndisplay gone\n$"},
                      LossCase{"BusyElsewhere", Moment::BusyElsewhere, "^saved\ndisplay gone\n$"},
                      LossCase{"OtherConnection", Moment::OtherConnection,
                               "^saved\ndisplay gone\n$"},
                      LossCase{"SaveStuck", Moment::SaveStuck, "^display gone\n$"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumora::win::test

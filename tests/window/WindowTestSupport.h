// Shared fixture of the window tests: a recording window class, a ticker window whose timer
// keeps the loop turning while a test waits, and a runner for xdotool in the background.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "window/Window.h"

namespace lumora::win::test {

struct Seen {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

inline std::vector<Seen>& Log() {
    static std::vector<Seen> log;
    return log;
}

// A test's own handling; returning a value skips the default handling.
inline std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>& Hook() {
    static std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> hook;
    return hook;
}

inline HWND& Ticker() {
    static HWND ticker = 0;
    return ticker;
}

inline LRESULT RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (h != Ticker()) Log().push_back(Seen{h, m, w, l});
    if (Hook()) {
        if (auto r = Hook()(h, m, w, l)) return *r;
    }
    return DefWindowProc(h, m, w, l);
}

inline std::string TestClass() {
    return "Lumora.Test." + std::to_string(getpid());
}

class WindowTest : public ::testing::Test {
public:
    static std::string Capture(const std::string& command) {
        std::string out;
        if (FILE* p = popen(command.c_str(), "r")) {
            char buf[256];
            while (fgets(buf, sizeof buf, p))
                out += buf;
            pclose(p);
        }
        return out;
    }

protected:
    void SetUp() override {
        InitWindowing();
        if (!ClassExists(TestClass())) {
            WNDCLASSEX wc;
            wc.style = CS_DBLCLKS;
            wc.lpfnWndProc = &RecordingProc;
            wc.lpszClassName = TestClass();
            ASSERT_TRUE(RegisterClassEx(wc));
        }
        if (!IsWindow(Ticker())) {
            Ticker() = CreateWindowEx(0, TestClass(), "ticker", 0, 0, 0, 8, 8, nullptr);
            ASSERT_NE(Ticker(), 0u);
        }
        Log().clear();
        Hook() = nullptr;
    }
    void TearDown() override {
        Hook() = nullptr;
        for (HWND h : made_) {
            if (IsWindow(h)) DestroyWindow(h);
        }
        MSG m;
        while (PeekMessage(&m)) {
            if (m.message != WM_QUIT) DispatchMessage(&m);
        }
        Log().clear();
    }

    // A shown window of the recording class with its client area at (x, y).
    HWND Make(int32_t x = 100, int32_t y = 100, int32_t w = 320, int32_t h = 240,
              int show = SW_SHOW) {
        HWND hwnd =
            CreateWindowEx(0, TestClass(), "test", WS_OVERLAPPEDWINDOW, x, y, w, h, nullptr);
        EXPECT_NE(hwnd, 0u);
        if (hwnd && show >= 0) ShowWindow(hwnd, show);
        made_.push_back(hwnd);
        return hwnd;
    }

    // Runs the loop until done() or the time-out; false on time-out. WM_QUIT ends it too.
    bool Pump(const std::function<bool()>& done, int timeoutMs = 5000) {
        SetTimer(Ticker(), 1, 10);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        MSG m;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (GetMessage(&m) == 0) break;
            DispatchMessage(&m);
        }
        KillTimer(Ticker(), 1);
        return done();
    }
    // Runs the loop for a while (to show that something does not happen).
    void PumpFor(int ms) {
        Pump([] { return false; }, ms);
    }

    // Runs a shell command on another thread while the loop turns; returns its exit status.
    int RunWhilePumping(const std::string& command, const std::function<bool()>& done = nullptr,
                        int timeoutMs = 10000) {
        std::atomic<bool> finished{false};
        int status = -1;
        std::thread t([&] {
            status = std::system(command.c_str());
            finished = true;
        });
        Pump([&] { return finished.load() && (!done || done()); }, timeoutMs);
        t.join();
        return status;
    }

    static size_t Count(HWND h, UINT message) {
        size_t n = 0;
        for (const Seen& s : Log())
            n += s.hwnd == h && s.message == message;
        return n;
    }

    std::vector<HWND> made_;
};

}  // namespace lumora::win::test

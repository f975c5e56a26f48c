// The window base: class, creation at given bounds, the close sequence and the object's lifetime,
// exceptions out of message handling, and the message loop's quit code.
#include <stdexcept>

#include "WindowTestSupport.h"
#include "frame/Win32Window.h"

namespace lumora::win::test {
namespace {

struct Events {
    std::vector<UINT> messages;
    std::vector<std::string> unhandled;
    bool deleted = false;
    bool deletedInsideNcDestroy = false;
};

class ProbeWindow : public Win32Window {
public:
    ProbeWindow(Events& events, const std::optional<PixelRect>& bounds = std::nullopt,
                bool activate = true)
        : Win32Window("Probe", 400, 300, activate, bounds, false), events_(events) {}
    ~ProbeWindow() override { events_.deleted = true; }

    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        events_.messages.push_back(message);
        if (message == WM_APP + 5) throw std::runtime_error("broken handler");
        if (message == WM_APP + 6) throw 42;
        if (message == WM_APP + 7) {
            PostQuitMessage(static_cast<int>(wParam));
            return 0;
        }
        const LRESULT r = Win32Window::OnMessage(message, wParam, lParam);
        // The base let go of the handle; the object must still be alive here.
        if (message == WM_NCDESTROY) events_.deletedInsideNcDestroy = events_.deleted;
        return r;
    }
    void OnUnhandled(std::exception_ptr error) override {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            events_.unhandled.push_back(e.what());
        } catch (...) {
            events_.unhandled.push_back("unknown");
        }
    }

private:
    Events& events_;
};

class Win32WindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Win32Window::SetClassName("Lumora.Window.test-" + std::to_string(getpid()));
    }
};

TEST_F(Win32WindowTest, ToolsFindTheWindowsByClass) {
    Events e1, e2;
    auto a = std::make_shared<ProbeWindow>(e1);
    auto b = std::make_shared<ProbeWindow>(e2);
    const std::vector<HWND> ours = {a->Handle(), b->Handle()};
    EXPECT_EQ(FindWindows(Win32Window::ClassName()), ours);
    EXPECT_EQ(GetClassName(a->Handle()), Win32Window::ClassName());
    // The class is the X11 WM_CLASS: xdotool finds both X windows by it.
    const std::string found =
        Capture("xdotool search --class '^" + Win32Window::ClassName() + "$'");
    EXPECT_NE(found.find(std::to_string(X11Window(a->Handle()))), std::string::npos) << found;
    EXPECT_NE(found.find(std::to_string(X11Window(b->Handle()))), std::string::npos) << found;
    DestroyWindow(a->Handle());
    DestroyWindow(b->Handle());
}

TEST_F(Win32WindowTest, BoundsPlaceTheClientAreaExactly) {
    Events events;
    auto w = std::make_shared<ProbeWindow>(events, PixelRect{130, 170, 500, 350});
    RECT r;
    ASSERT_TRUE(GetWindowRect(w->Handle(), &r));
    EXPECT_EQ(r, (RECT{130, 170, 630, 520}));
    Pump([] { return false; }, 100);
    const std::string geometry =
        Capture("xdotool getwindowgeometry " + std::to_string(X11Window(w->Handle())));
    EXPECT_NE(geometry.find("Position: 130,170"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Geometry: 500x350"), std::string::npos) << geometry;
    DestroyWindow(w->Handle());
}

TEST_F(Win32WindowTest, CloseDestroysAndTheObjectDiesAfterNcDestroy) {
    Events events;
    HWND h;
    {
        auto w = std::make_shared<ProbeWindow>(events);
        h = w->Handle();
        ASSERT_NE(h, 0u);
        // One message after construction makes the window's handle owning.
        PostMessage(h, WM_APP + 1, 0, 0);
        ASSERT_TRUE(
            Pump([&] { return !events.messages.empty() && events.messages.back() == WM_APP + 1; }));
    }
    EXPECT_FALSE(events.deleted);  // the window still holds its object
    events.messages.clear();
    ASSERT_TRUE(PostMessage(h, WM_CLOSE, 0, 0));
    ASSERT_TRUE(Pump([&] { return events.deleted; }));
    std::erase(events.messages, WM_PAINT);
    const std::vector<UINT> want = {WM_CLOSE, WM_DESTROY, WM_NCDESTROY};
    EXPECT_EQ(events.messages, want);
    EXPECT_FALSE(events.deletedInsideNcDestroy);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(PostMessage(h, WM_APP + 1, 0, 0));
}

TEST_F(Win32WindowTest, AltF4AsksThroughTheSystemCloseAndAWindowMayRefuseIt) {
    Events events;
    auto w = std::make_shared<ProbeWindow>(events);
    const HWND h = w->Handle();
    const LPARAM alt = static_cast<LPARAM>(KF_ALTDOWN);
    // The default handling turns Alt+F4 into the user's close request, which closes.
    events.messages.clear();
    SendMessage(h, WM_SYSKEYDOWN, VK_F1 + 3, alt);
    const std::vector<UINT> want = {WM_SYSKEYDOWN, WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY,
                                    WM_NCDESTROY};
    EXPECT_EQ(events.messages, want);
    EXPECT_FALSE(IsWindow(h));
    // Other system commands and plain F4 close nothing.
    Events other;
    auto v = std::make_shared<ProbeWindow>(other);
    SendMessage(v->Handle(), WM_SYSCOMMAND, 0xF020, 0);
    SendMessage(v->Handle(), WM_SYSKEYDOWN, VK_F1 + 3, 0);
    EXPECT_TRUE(IsWindow(v->Handle()));
    DestroyWindow(v->Handle());
}

TEST_F(Win32WindowTest, ReleasedObjectsGetNoMoreMessages) {
    Events events;
    auto w = std::make_shared<ProbeWindow>(events);
    const HWND h = w->Handle();
    w->Release();
    events.messages.clear();
    PostMessage(h, WM_APP + 1, 0, 0);
    Pump([] { return false; }, 50);
    EXPECT_TRUE(events.messages.empty());
    w.reset();  // the destructor takes the orphaned window down
    EXPECT_TRUE(events.deleted);
    EXPECT_FALSE(IsWindow(h));
}

TEST_F(Win32WindowTest, ExceptionsReachOnUnhandledAndTheMessageReturnsZero) {
    Events events;
    auto w = std::make_shared<ProbeWindow>(events);
    EXPECT_EQ(SendMessage(w->Handle(), WM_APP + 5, 0, 0), 0);
    ASSERT_TRUE(PostMessage(w->Handle(), WM_APP + 6, 0, 0));
    ASSERT_TRUE(Pump([&] { return events.unhandled.size() == 2; }));
    EXPECT_EQ(events.unhandled, (std::vector<std::string>{"broken handler", "unknown"}));
    // The loop goes on.
    ASSERT_TRUE(PostMessage(w->Handle(), WM_APP + 1, 0, 0));
    EXPECT_TRUE(Pump([&] { return events.messages.back() == WM_APP + 1; }));
    DestroyWindow(w->Handle());
}

TEST_F(Win32WindowTest, RunMessageLoopReturnsTheQuitCode) {
    Events events;
    auto w = std::make_shared<ProbeWindow>(events);
    ASSERT_TRUE(PostMessage(w->Handle(), WM_APP + 7, 4, 0));
    EXPECT_EQ(Win32Window::RunMessageLoop(), 4);
    DestroyWindow(w->Handle());
}

// The base's own failure path ends the loop with code 1.
TEST_F(Win32WindowTest, BaseOnUnhandledEndsTheLoopWithOne) {
    struct Thrower : Win32Window {
        Thrower() : Win32Window("Thrower", 200, 100, true, std::nullopt, false) {}
        LRESULT OnMessage(UINT m, WPARAM w, LPARAM l) override {
            if (m == WM_APP + 2) throw std::runtime_error("boom");
            return Win32Window::OnMessage(m, w, l);
        }
    };
    auto t = std::make_shared<Thrower>();
    PostMessage(t->Handle(), WM_APP + 2, 0, 0);
    EXPECT_EQ(Win32Window::RunMessageLoop(), 1);
    DestroyWindow(t->Handle());
}

}  // namespace
}  // namespace lumora::win::test

// Posts from outside the process: X11 ClientMessages of type _LUMORA_POST reach a window as its
// exercise messages and nothing else; and the outside driver, lumora-drive, with its keys, shots,
// posts and argument errors.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "WindowTestSupport.h"

// X11 last: its macros (None, Bool, Status...) must not reach the headers above.
#include <X11/Xlib.h>

namespace lumora::win::test {
namespace {

class OutsideTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        x_ = XOpenDisplay(nullptr);
        ASSERT_NE(x_, nullptr);
    }
    void TearDown() override {
        if (x_) XCloseDisplay(x_);
        WindowTest::TearDown();
    }

    // A ClientMessage to the window's X11 id from another connection, as the driver sends it.
    void Send(HWND h, long message, long wParam, long lParam, const char* type = kOutsidePostAtom,
              int format = 32) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = X11Window(h);
        e.xclient.message_type = XInternAtom(x_, type, False);
        e.xclient.format = format;
        e.xclient.data.l[0] = message;
        e.xclient.data.l[1] = wParam;
        e.xclient.data.l[2] = lParam;
        XSendEvent(x_, e.xclient.window, False, NoEventMask, &e);
        XFlush(x_);
    }

    // The window's messages from WM_APP up.
    static std::vector<Seen> Private(HWND h) {
        std::vector<Seen> out;
        for (const Seen& s : Log())
            if (s.hwnd == h && s.message >= WM_APP) out.push_back(s);
        return out;
    }

    // Runs lumora-drive with the arguments while the loop turns; its exit code and what it
    // printed.
    int Drive(const std::string& args, std::string* output = nullptr,
              const std::function<bool()>& done = nullptr) {
        const std::string log = testing::TempDir() + "lumora-drive-" + std::to_string(getpid());
        const int status =
            RunWhilePumping(std::string(LUMORA_DRIVE) + " " + args + " >" + log + " 2>&1", done);
        if (output) {
            std::ifstream in(log);
            output->assign(std::istreambuf_iterator<char>(in), {});
        }
        std::remove(log.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static std::string Id(HWND h) { return std::to_string(X11Window(h)); }
    static std::string HexId(HWND h) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lx", X11Window(h));
        return hex;
    }

    Display* x_ = nullptr;
};

TEST_F(OutsideTest, OnlyTheExerciseMessagesReachTheWindow) {
    HWND a = Make(100, 100), b = Make(500, 100);
    // Refused: other numbers (the private messages of background work among them), another
    // message type, another format.
    Send(a, WM_APP + 1, 7, 7);
    Send(a, WM_APP + 2, 7, 7);
    Send(a, WM_APP + 12, 7, 7);
    Send(a, WM_CLOSE, 0, 0);
    Send(a, WM_EXERCISE_KEY, 7, 7, "_LUMORA_OTHER");
    Send(a, WM_EXERCISE_KEY, 7, 7, kOutsidePostAtom, 16);
    // Taken, each by its own window, lParam sign-extended from 32 bits.
    Send(a, WM_EXERCISE_KEY, VK_RIGHT, 3);
    Send(b, WM_EXERCISE_KEY, 'A', 1);
    Send(a, WM_EXERCISE_SHOT, 0, 0xFFFFFFFFL);
    ASSERT_TRUE(
        Pump([&] { return !Private(a).empty() && Private(a).back().message >= WM_APP + 11; }));
    PumpFor(100);

    const std::vector<Seen> got = Private(a);
    std::string seen;
    for (const Seen& s : got)
        seen += " " + std::to_string(s.message) + "(" + std::to_string(s.wParam) + ", " +
                std::to_string(s.lParam) + ")";
    ASSERT_EQ(2u, got.size()) << seen;
    EXPECT_EQ(WM_EXERCISE_KEY, got[0].message);
    EXPECT_EQ(WPARAM{VK_RIGHT}, got[0].wParam);
    EXPECT_EQ(3, got[0].lParam);
    EXPECT_EQ(WM_EXERCISE_SHOT, got[1].message);
    EXPECT_EQ(-1, got[1].lParam);
    ASSERT_EQ(1u, Private(b).size());
    EXPECT_EQ(WPARAM{'A'}, Private(b)[0].wParam);
    EXPECT_EQ(1, Private(b)[0].lParam);
    EXPECT_EQ(0u, Count(a, WM_DESTROY)) << "an outside WM_CLOSE is dropped";
}

TEST_F(OutsideTest, DriverArgumentErrors) {
    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"", "no command"},
        {"click 5 1", "unknown command \"click\""},
        {"key 5", "key takes WID VK"},
        {"key 5 0x27 ctrl shift alt", "key takes WID VK"},
        {"key 0 0x27", "WID is out of range"},
        {"key 0x1FFFFFFFFF 0x27", "WID is out of range"},
        {"key -5 0x27", "WID is not a number"},
        {"key abc 0x27", "WID is not a number"},
        {"key 5 0", "VK is out of range"},
        {"key 5 255", "VK is out of range"},
        {"key 5 0x", "VK is not a number"},
        {"key 5 0x27 alt", "expected ctrl or shift"},
        {"key 5 0x27 ctrl ctrl", "expected ctrl or shift"},
        {"shot 5", "shot takes WID FILE"},
        {"shot 5 ''", "FILE is empty"},
        {"shot 5 f 0", "SECONDS must be above 0"},
        {"shot 5 f nan", "SECONDS must be above 0"},
        {"shot 5 f 2s", "SECONDS must be above 0"},
        {"shot 5 f 3601", "SECONDS must be above 0"},
        {"post 5", "post takes WID MESSAGE"},
        {"post 5 0x800A 1 2 3", "post takes WID MESSAGE"},
        {"post 5 0x100000000", "MESSAGE is out of range"},
        {"post 5 0x800A -1", "WPARAM is not a number"},
        {"post 5 0x800A 1 -2147483649", "LPARAM is out of range"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(2, Drive(c.args, &out)) << c.args;
        EXPECT_NE(std::string::npos, out.find(c.message)) << c.args << ": " << out;
        EXPECT_NE(std::string::npos, out.find("usage: lumora-drive")) << c.args;
    }
}

TEST_F(OutsideTest, DriverFailuresOfTheDisplayWindowAndFile) {
    HWND h = Make();
    struct Case {
        std::string args;
        const char* message;
    };
    const std::string file = testing::TempDir() + "never-written.png";
    const Case cases[] = {
        {"key 0x1FFFFFF 0x27", "no window 0x1ffffff"},
        {"shot 0x1FFFFFF " + file, "no window 0x1ffffff"},
        {"post 0x1FFFFFF 0x800A", "no window 0x1ffffff"},
        // Nobody writes the capture here: the driver gives up with a reason.
        {"shot " + Id(h) + " " + file + " 0.3", "was not replaced within 0.3 s"},
        {"key " + Id(h) + " 0x07", "has no key on this display's keyboard"},
        {"key " + Id(h) + " 0xE9", "has no key on this display's keyboard"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(1, Drive(c.args, &out)) << c.args;
        EXPECT_NE(std::string::npos, out.find(c.message)) << c.args << ": " << out;
    }
    const std::string noDisplay = std::string("DISPLAY=:99999 ") + LUMORA_DRIVE + " key 5 0x27";
    EXPECT_NE(std::string::npos, Capture(noDisplay + " 2>&1").find("cannot open the X display"));
}

TEST_F(OutsideTest, DriverKeysReachTheWindowWithTheirModifiers) {
    HWND a = Make(100, 100), b = Make(600, 100);
    ASSERT_TRUE(Pump([&] { return Count(b, WM_SETFOCUS) > 0; }, 3000));
    Log().clear();
    // a lacks the focus: the driver gives it the focus first.
    ASSERT_EQ(0, Drive("key " + Id(a) + " 0x27 ctrl shift", nullptr,
                       [&] { return Count(a, WM_KEYUP) >= 3; }));
    std::vector<std::pair<UINT, WPARAM>> keys;
    for (const Seen& s : Log())
        if (s.hwnd == a && (s.message == WM_KEYDOWN || s.message == WM_KEYUP))
            keys.emplace_back(s.message, s.wParam);
    const std::vector<std::pair<UINT, WPARAM>> expected = {
        {WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, VK_SHIFT}, {WM_KEYDOWN, VK_RIGHT},
        {WM_KEYUP, VK_RIGHT},     {WM_KEYUP, VK_SHIFT},   {WM_KEYUP, VK_CONTROL},
    };
    EXPECT_EQ(expected, keys);
    EXPECT_EQ(0u, Count(b, WM_KEYDOWN));

    // The same key twice in a row stays two presses (never read as one held key).
    Log().clear();
    ASSERT_EQ(0, Drive("key " + Id(a) + " 0x41"));
    ASSERT_EQ(0, Drive("key " + Id(a) + " 65", nullptr, [&] { return Count(a, WM_KEYUP) >= 2; }));
    EXPECT_EQ(2u, Count(a, WM_KEYDOWN));
    EXPECT_EQ(2u, Count(a, WM_CHAR));
}

TEST_F(OutsideTest, DriverShotReturnsOnceTheFileIsReplaced) {
    HWND h = Make();
    const std::string file = testing::TempDir() + "shot-" + std::to_string(getpid()) + ".png";
    int shots = 0;
    // The window's part: a capture written beside the target and moved into place.
    Hook() = [&](HWND w, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (w != h || m != WM_EXERCISE_SHOT) return std::nullopt;
        const std::string temp = file + ".tmp";
        std::ofstream(temp) << "capture " << ++shots;
        std::rename(temp.c_str(), file.c_str());
        return 0;
    };
    std::remove(file.c_str());
    EXPECT_EQ(0, Drive("shot " + Id(h) + " " + file));     // no file before
    EXPECT_EQ(0, Drive("shot " + HexId(h) + " " + file));  // a file before, replaced
    EXPECT_EQ(2, shots);
    std::ifstream in(file);
    EXPECT_EQ("capture 2", std::string(std::istreambuf_iterator<char>(in), {}));
    std::remove(file.c_str());
}

TEST_F(OutsideTest, DriverPostCarriesItsParameters) {
    HWND h = Make();
    ASSERT_EQ(0, Drive("post " + Id(h) + " 0x800A 0x41 -2", nullptr,
                       [&] { return !Private(h).empty(); }));
    ASSERT_EQ(1u, Private(h).size());
    EXPECT_EQ(WM_EXERCISE_KEY, Private(h)[0].message);
    EXPECT_EQ(WPARAM{0x41}, Private(h)[0].wParam);
    EXPECT_EQ(-2, Private(h)[0].lParam);
}

}  // namespace
}  // namespace lumora::win::test

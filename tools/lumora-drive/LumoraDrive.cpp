// lumora-drive: drives a running Lumora window from outside, for tests and the step-latency
// benchmark under Xvfb.
//
//   lumora-drive key WID VK [ctrl] [shift]    press and release one key in the window
//   lumora-drive shot WID FILE [SECONDS]      ask for a capture, wait until FILE is replaced
//   lumora-drive post WID MESSAGE [WPARAM [LPARAM]]   send one outside post (tests)
//
// WID is the window's X11 id (decimal, or hex with 0x); VK a Win32 virtual-key code (1..254).
// Keys go through the XTEST extension, so they take the path a user's key takes (the window
// gets the input focus first when it lacks it). A shot posts the exercise capture message; the
// program writes its capture to the path in its LUMORA_EXERCISE_SHOT (started with
// LUMORA_EXERCISE=1), which must be FILE. FILE counts as replaced once it is a regular file
// that differs from what was there before (another file, time stamp or size); the program
// writes captures by rename, so that file is complete. Waits at most SECONDS (default 10).
//
// Exit status: 0 done, 1 the display, window or file failed us, 2 bad arguments.
//
// Index: [SECTION] Arguments, Display, Keys, Shots.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "window/Window.h"

// X11 last: its macros (None, Bool, Status...) must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace win = lumora::win;

constexpr const char* kUsage =
    "usage: lumora-drive key WID VK [ctrl] [shift]\n"
    "       lumora-drive shot WID FILE [SECONDS]\n"
    "       lumora-drive post WID MESSAGE [WPARAM [LPARAM]]\n";

// Bad arguments (exit 2, with the usage) and failures of the display, window or file (exit 1).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct DriveError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// [SECTION] Arguments

enum class Kind { Key, Shot, Post };

struct Request {
    Kind kind = Kind::Key;
    unsigned long window = 0;
    int vk = 0;
    bool ctrl = false, shift = false;
    std::string file;
    double seconds = 10;
    uint32_t message = 0, wParam = 0;
    int32_t lParam = 0;
};

// A whole decimal or 0x-hex number within [low, high]; signs only where low is negative.
int64_t Number(const std::string& text, const char* what, int64_t low, int64_t high) {
    const char* s = text.c_str();
    bool negative = false;
    if (low < 0 && *s == '-') {
        negative = true;
        ++s;
    }
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    bool digits = *s != '\0';
    for (const char* p = s; *p; ++p)
        digits = digits && (base == 16 ? std::isxdigit(static_cast<unsigned char>(*p))
                                       : std::isdigit(static_cast<unsigned char>(*p)));
    if (!digits) throw UsageError(std::string(what) + " is not a number: \"" + text + "\"");
    errno = 0;
    const unsigned long long magnitude = std::strtoull(s, nullptr, base);
    // Beyond 2^62 every range here is exceeded anyway; the cap keeps the negation defined.
    const bool huge = errno == ERANGE || magnitude > (1ull << 62);
    const int64_t v = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (huge || v < low || v > high)
        throw UsageError(std::string(what) + " is out of range: \"" + text + "\"");
    return v;
}

Request Parse(const std::vector<std::string>& args) {
    if (args.empty()) throw UsageError("no command");
    Request r;
    const std::string& command = args[0];
    if (command == "key") {
        r.kind = Kind::Key;
        if (args.size() < 3 || args.size() > 5) throw UsageError("key takes WID VK [ctrl] [shift]");
    } else if (command == "shot") {
        r.kind = Kind::Shot;
        if (args.size() < 3 || args.size() > 4) throw UsageError("shot takes WID FILE [SECONDS]");
    } else if (command == "post") {
        r.kind = Kind::Post;
        if (args.size() < 3 || args.size() > 5)
            throw UsageError("post takes WID MESSAGE [WPARAM [LPARAM]]");
    } else {
        throw UsageError("unknown command \"" + command + "\"");
    }
    r.window = static_cast<unsigned long>(Number(args[1], "WID", 1, 0xFFFFFFFF));
    switch (r.kind) {
        case Kind::Key:
            r.vk = static_cast<int>(Number(args[2], "VK", 1, 254));
            for (size_t i = 3; i < args.size(); ++i) {
                bool& flag = args[i] == "ctrl" ? r.ctrl : r.shift;
                if ((args[i] != "ctrl" && args[i] != "shift") || flag)
                    throw UsageError("expected ctrl or shift, each once: \"" + args[i] + "\"");
                flag = true;
            }
            break;
        case Kind::Shot: {
            r.file = args[2];
            if (r.file.empty()) throw UsageError("FILE is empty");
            if (args.size() == 4) {
                char* end = nullptr;
                r.seconds = std::strtod(args[3].c_str(), &end);
                if (args[3].empty() || *end != '\0' || !std::isfinite(r.seconds) ||
                    !(r.seconds > 0) || r.seconds > 3600)
                    throw UsageError("SECONDS must be above 0 and at most 3600: \"" + args[3] +
                                     "\"");
            }
            break;
        }
        case Kind::Post:
            r.message = static_cast<uint32_t>(Number(args[2], "MESSAGE", 0, 0xFFFFFFFF));
            if (args.size() > 3)
                r.wParam = static_cast<uint32_t>(Number(args[3], "WPARAM", 0, 0xFFFFFFFF));
            if (args.size() > 4)
                r.lParam = static_cast<int32_t>(
                    static_cast<uint32_t>(Number(args[4], "LPARAM", INT32_MIN, 0xFFFFFFFF)));
            break;
    }
    return r;
}

// [SECTION] Display

int lastXError = 0;

int NoteXError(Display*, XErrorEvent* e) {
    lastXError = e->error_code;
    return 0;
}

std::string Hex(unsigned long v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", v);
    return text;
}

class Connection {
public:
    Connection() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) {
            const char* name = std::getenv("DISPLAY");
            throw DriveError(std::string("cannot open the X display \"") + (name ? name : "") +
                             "\"");
        }
        XSetErrorHandler(&NoteXError);
    }
    ~Connection() { XCloseDisplay(display_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* operator*() const { return display_; }

    // Waits for the server to take every request so far; true when none of them failed.
    bool Settle() {
        lastXError = 0;
        XSync(display_, False);
        return lastXError == 0;
    }

    // The window's attributes; throws when there is no such window.
    XWindowAttributes Window(unsigned long id) {
        XWindowAttributes a{};
        Settle();
        const Status ok = XGetWindowAttributes(display_, id, &a);
        if (!Settle() || !ok) throw DriveError("no window " + Hex(id) + " on this display");
        return a;
    }

private:
    Display* display_ = nullptr;
};

void Post(Connection& c, unsigned long window, uint32_t message, uint32_t wParam, int32_t lParam) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(*c, win::kOutsidePostAtom, False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(message);
    e.xclient.data.l[1] = static_cast<long>(wParam);
    e.xclient.data.l[2] = static_cast<long>(lParam);
    // No event mask: the event goes to the client that made the window, the program itself.
    const Status sent = XSendEvent(*c, window, False, NoEventMask, &e);
    if (!c.Settle() || !sent) throw DriveError("could not post to window " + Hex(window));
}

// [SECTION] Keys

// The key symbol a Win32 virtual key stands for; 0 for codes without a key here. Letters,
// digits and punctuation by their place on a US keyboard, as the window layer reads them.
KeySym SymbolFor(int vk) {
    if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
    if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
    if (vk >= win::VK_F1 && vk <= win::VK_F24) return XK_F1 + (vk - win::VK_F1);
    if (vk >= win::VK_NUMPAD0 && vk <= win::VK_NUMPAD0 + 9) return XK_KP_0 + (vk - win::VK_NUMPAD0);
    struct Pair {
        int vk;
        KeySym sym;
    };
    static constexpr Pair kPairs[] = {
        {win::VK_BACK, XK_BackSpace},
        {win::VK_TAB, XK_Tab},
        {win::VK_RETURN, XK_Return},
        {win::VK_SHIFT, XK_Shift_L},
        {win::VK_CONTROL, XK_Control_L},
        {win::VK_MENU, XK_Alt_L},
        {win::VK_PAUSE, XK_Pause},
        {win::VK_ESCAPE, XK_Escape},
        {win::VK_SPACE, XK_space},
        {win::VK_PRIOR, XK_Prior},
        {win::VK_NEXT, XK_Next},
        {win::VK_END, XK_End},
        {win::VK_HOME, XK_Home},
        {win::VK_LEFT, XK_Left},
        {win::VK_UP, XK_Up},
        {win::VK_RIGHT, XK_Right},
        {win::VK_DOWN, XK_Down},
        {win::VK_SNAPSHOT, XK_Print},
        {win::VK_INSERT, XK_Insert},
        {win::VK_DELETE, XK_Delete},
        {win::VK_LWIN, XK_Super_L},
        {win::VK_RWIN, XK_Super_R},
        {win::VK_APPS, XK_Menu},
        {win::VK_MULTIPLY, XK_KP_Multiply},
        {win::VK_ADD, XK_KP_Add},
        {win::VK_SUBTRACT, XK_KP_Subtract},
        {win::VK_DECIMAL, XK_KP_Decimal},
        {win::VK_DIVIDE, XK_KP_Divide},
        {win::VK_LSHIFT, XK_Shift_L},
        {win::VK_RSHIFT, XK_Shift_R},
        {win::VK_LCONTROL, XK_Control_L},
        {win::VK_RCONTROL, XK_Control_R},
        {win::VK_LMENU, XK_Alt_L},
        {win::VK_RMENU, XK_Alt_R},
        {win::VK_OEM_1, XK_semicolon},
        {win::VK_OEM_PLUS, XK_equal},
        {win::VK_OEM_COMMA, XK_comma},
        {win::VK_OEM_MINUS, XK_minus},
        {win::VK_OEM_PERIOD, XK_period},
        {win::VK_OEM_2, XK_slash},
        {win::VK_OEM_3, XK_grave},
        {win::VK_OEM_4, XK_bracketleft},
        {win::VK_OEM_5, XK_backslash},
        {win::VK_OEM_6, XK_bracketright},
        {win::VK_OEM_7, XK_apostrophe},
        {win::VK_OEM_102, XK_less},
    };
    for (const Pair& p : kPairs)
        if (p.vk == vk) return p.sym;
    return 0;
}

KeyCode CodeFor(Connection& c, KeySym sym, int vk) {
    const KeyCode code = sym ? XKeysymToKeycode(*c, sym) : 0;
    if (code == 0)
        throw DriveError("virtual key " + Hex(static_cast<unsigned long>(vk)) +
                         " has no key on this display's keyboard");
    return code;
}

void PressKey(Connection& c, const Request& r) {
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(*c, &event, &error, &major, &minor))
        throw DriveError("the X server has no XTEST extension");
    const XWindowAttributes a = c.Window(r.window);
    if (a.map_state != IsViewable) throw DriveError("window " + Hex(r.window) + " is not shown");
    const KeyCode key = CodeFor(c, SymbolFor(r.vk), r.vk);
    std::vector<KeyCode> held;
    if (r.ctrl) held.push_back(CodeFor(c, XK_Control_L, win::VK_CONTROL));
    if (r.shift) held.push_back(CodeFor(c, XK_Shift_L, win::VK_SHIFT));

    // XTEST keys go where the focus is, as a user's do: to the window first.
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(*c, &focus, &revert);
    if (focus != r.window) {
        XSetInputFocus(*c, r.window, RevertToParent, CurrentTime);
        if (!c.Settle()) throw DriveError("could not give window " + Hex(r.window) + " the focus");
    }
    for (KeyCode k : held)
        XTestFakeKeyEvent(*c, k, True, CurrentTime);
    XTestFakeKeyEvent(*c, key, True, CurrentTime);
    XTestFakeKeyEvent(*c, key, False, CurrentTime);
    for (auto k = held.rbegin(); k != held.rend(); ++k)
        XTestFakeKeyEvent(*c, *k, False, CurrentTime);
    if (!c.Settle()) throw DriveError("the X server refused the key events");
}

// [SECTION] Shots

struct FileState {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    off_t size = 0;

    static FileState Of(const std::string& path) {
        struct stat st {};
        FileState f;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return f;
        f.exists = true;
        f.device = st.st_dev;
        f.inode = st.st_ino;
        f.modified = st.st_mtim;
        f.size = st.st_size;
        return f;
    }
    bool Differs(const FileState& o) const {
        return exists != o.exists || device != o.device || inode != o.inode ||
               modified.tv_sec != o.modified.tv_sec || modified.tv_nsec != o.modified.tv_nsec ||
               size != o.size;
    }
};

void TakeShot(Connection& c, const Request& r) {
    c.Window(r.window);
    const FileState before = FileState::Of(r.file);
    Post(c, r.window, win::WM_EXERCISE_SHOT, 0, 0);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(r.seconds);
    auto nextWindowCheck = Clock::now();
    for (;;) {
        const FileState now = FileState::Of(r.file);
        if (now.exists && now.Differs(before)) return;
        if (Clock::now() >= deadline) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%g", r.seconds);
            throw DriveError(r.file + " was not replaced within " + seconds +
                             " s (is the program running with LUMORA_EXERCISE=1 and "
                             "LUMORA_EXERCISE_SHOT set to this file?)");
        }
        if (Clock::now() >= nextWindowCheck) {
            try {
                c.Window(r.window);
            } catch (const DriveError&) {
                throw DriveError("window " + Hex(r.window) + " closed before " + r.file +
                                 " was replaced");
            }
            nextWindowCheck = Clock::now() + std::chrono::milliseconds(200);
        }
        // Another process writes the file; there is nothing in this one to wait on.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

int main(int argc, char** argv) {
    Request request;
    try {
        request = Parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "lumora-drive: %s\n%s", e.what(), kUsage);
        return 2;
    }
    try {
        Connection c;
        switch (request.kind) {
            case Kind::Key:
                PressKey(c, request);
                break;
            case Kind::Shot:
                TakeShot(c, request);
                break;
            case Kind::Post:
                c.Window(request.window);
                Post(c, request.window, request.message, request.wParam, request.lParam);
                break;
        }
    } catch (const DriveError& e) {
        std::fprintf(stderr, "lumora-drive: %s\n", e.what());
        return 1;
    }
    return 0;
}

// The viewer's shared display-test fixture; see ViewerTestSupport.h.
#include "ViewerTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "decode/ImageDecoder.h"
#include "export/PngWriter.h"
#include "startup/Options.h"
#include "viewer/ViewerMessages.h"

// Xlib last: it defines macros (None, Bool, Status) that clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace lumora::testing {

namespace fs = std::filesystem;

// [SECTION] Pictures, pixels and waiting ---------------------------------------------------------

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << c.r << "," << c.g << "," << c.b;
}

void WriteSolidPng(const std::filesystem::path& path, int width, int height, uint8_t r, uint8_t g,
                   uint8_t b, uint8_t a) {
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = r;
        rgba[i + 1] = g;
        rgba[i + 2] = b;
        rgba[i + 3] = a;
    }
    const std::vector<uint8_t> png = PngWriter::Encode(width, height, rgba, width * 4);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

Rgb PixelAt(const DecodedImage& image, int x, int y) {
    const uint8_t* p = image.Pixels().data() + (size_t(y) * image.Width() + x) * 4;
    return {p[0], p[1], p[2]};
}

unsigned long HexAt(const DecodedImage& image, int x, int y) {
    if (x < 0 || y < 0 || x >= image.Width() || y >= image.Height()) return 0xDEADBEEF;
    const Rgb c = PixelAt(image, x, y);
    return (unsigned long)c.r << 16 | (unsigned long)c.g << 8 | (unsigned long)c.b;
}

unsigned long CentreOf(const DecodedImage& image) {
    return HexAt(image, image.Width() / 2, image.Height() / 2);
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int RunCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string CommandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        size_t n = 0;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            out.append(buffer.data(), n);
        ::pclose(pipe);
    }
    return out;
}

std::string ClipboardText(const std::string& type) {
    // The time limit: xclip waits for ever when the owner never answers.
    return CommandOutput("timeout 5 xclip -selection clipboard" +
                         (type.empty() ? std::string() : " -t " + type) + " -o 2>/dev/null");
}

// [SECTION] The built program on X ---------------------------------------------------------------

unsigned long ScreenPixel(_XDisplay* x, WindowId w, int px, int py) {
    XSync(x, False);
    XImage* image = XGetImage(x, w, px, py, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xDEADBEEF;
    const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
}

void LumoraProcessTest::SetUp() {
    x_ = XOpenDisplay(nullptr);
    ASSERT_NE(nullptr, x_) << "needs an X server: run under xvfb-run";
    // A window may go between listing and asking: that must fail a check, not end the run.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // Short: the hand-over socket's path (runtime folder + instance) must fit in 108 bytes.
    static int counter = 0;
    instance_ = "v" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    dir_ = fs::temp_directory_path() / ("lm-" + instance_);
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
}

void LumoraProcessTest::TearDown() {
    if (x_) XCloseDisplay(x_);
    x_ = nullptr;
    fs::remove_all(dir_);
}

std::map<std::string, std::string> LumoraProcessTest::Env() const {
    // The same private desktop as PrivateDesktopWorld gives a test process, per child.
    return {{"LUMORA_DATA", (dir_ / "data").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
            {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_DATA_HOME", (dir_ / "share").string()},
            {"TMPDIR", dir_.string()},
            {"LUMORA_INSTANCE", instance_},
            {"LUMORA_QUIET_CRASH", "1"}};
}

std::map<std::string, std::string> LumoraProcessTest::Exercise(
    const std::map<std::string, std::string>& extra) const {
    std::map<std::string, std::string> env = {{"LUMORA_EXERCISE", "1"},
                                              {"LUMORA_EXERCISE_SHOT", ShotPath()}};
    for (const auto& [k, v] : extra)
        env[k] = v;
    return env;
}

std::unique_ptr<ChildProcess> LumoraProcessTest::Lumora(
    std::vector<std::string> args, const std::map<std::string, std::string>& extra,
    const std::vector<std::string>& unset) {
    args.insert(args.begin(), LUMORA_EXE);
    std::map<std::string, std::string> env = Env();
    for (const auto& [k, v] : extra)
        env[k] = v;
    for (const auto& u : unset)
        env.erase(u);
    return std::make_unique<ChildProcess>(args, env, unset, dir_.string());
}

int LumoraProcessTest::Drive(const std::string& arguments) {
    return RunCommand(std::string(LUMORA_DRIVE) + " " + arguments);
}

int LumoraProcessTest::Key(WindowId w, int vk, Mod mod) {
    const char* held = mod == Mod::Ctrl ? " ctrl" : mod == Mod::Shift ? " shift" : "";
    return Drive("key " + std::to_string(w) + " " + std::to_string(vk) + held);
}

DecodedImage LumoraProcessTest::Shot(WindowId w) {
    const std::string shot = ShotPath();
    EXPECT_EQ(0, Drive("shot " + std::to_string(w) + " " + shot));
    return ImageDecoder::Decode(shot, DecodeRequest{});
}

std::vector<WindowId> LumoraProcessTest::Windows() {
    const std::string cls = "Lumora.Window." + instance_;
    std::vector<WindowId> out;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    XSync(x_, False);
    if (!XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &n)) return out;
    for (unsigned int i = 0; i < n; ++i) {
        XClassHint hint{};
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(x_, children[i], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        if (XGetClassHint(x_, children[i], &hint)) {
            const bool ours = (hint.res_name && cls == hint.res_name) ||
                              (hint.res_class && cls == hint.res_class);
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            if (ours) out.push_back(children[i]);
        }
    }
    if (children) XFree(children);
    return out;
}

size_t LumoraProcessTest::WaitForWindows(size_t count, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    size_t n = 0;
    while ((n = Windows().size()) != count && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return n;
}

WindowId LumoraProcessTest::WaitForWindow() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const std::vector<WindowId> windows = Windows();
        if (!windows.empty()) return windows.front();
        if (std::chrono::steady_clock::now() >= end) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string LumoraProcessTest::Title(WindowId w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(x_, w, &name) && name) {
        out = name;
        XFree(name);
    }
    return out;
}

bool LumoraProcessTest::WaitForTitle(WindowId w, const std::string& title) {
    return WaitFor([&] { return Title(w) == title; });
}

bool LumoraProcessTest::WaitForCentre(WindowId w, unsigned long rgb) {
    XWindowAttributes a{};
    XGetWindowAttributes(x_, w, &a);
    return WaitFor([&] { return ScreenPixel(x_, w, a.width / 2, a.height / 2) == rgb; });
}

void LumoraProcessTest::PointAt(WindowId w, int x, int y) {
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(x_, w, DefaultRootWindow(x_), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(x_, -1, rx, ry, CurrentTime);
    XSync(x_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

void LumoraProcessTest::Click() {
    XTestFakeButtonEvent(x_, 1, True, CurrentTime);
    XSync(x_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XTestFakeButtonEvent(x_, 1, False, CurrentTime);
    XSync(x_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// [SECTION] A window in this process -------------------------------------------------------------

void PumpFor(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    PumpUntil([&] { return std::chrono::steady_clock::now() > until; });
}

void SendKey(const ViewerWindow& window, int32_t vk, bool ctrl) {
    // Bit 0 of lParam: Ctrl.
    win::PostMessage(window.Handle(), viewermsg::ExerciseKey, static_cast<win::WPARAM>(vk),
                     ctrl ? 1 : 0);
}

void PrivateDesktopWorld() {
    static const bool made = [] {
        const fs::path root =
            fs::temp_directory_path() / ("lumora-desktop-" + std::to_string(::getpid()));
        for (const char* sub : {"run", "config", "share", "cache"})
            fs::create_directories(root / sub);
        fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        // The private temporary folder falls back to <TMPDIR>/lumora-<uid> once the runtime
        // folder is gone, as it is while the process ends: inside the folder removed with it,
        // never a fixed name in /tmp.
        ::setenv("TMPDIR", root.c_str(), 1);
        static const std::string kept = root.string();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(kept, ec);
        });
        return true;
    }();
    (void)made;
}

void ViewerWindowTest::SetUp() {
    win::InitWindowing();
    static int counter = 0;
    dir_ = fs::temp_directory_path() /
           ("lumora-window-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::create_directories(dir_);
    quietCrash_.emplace("LUMORA_QUIET_CRASH", "1");
    // The last window's close saves the placement: into this test's folder, never the user's.
    data_.emplace("LUMORA_DATA", (dir_ / "data").string());
    Options options;
    options.Quiet = true;
    app_ = std::make_unique<LumoraApp>(options, (dir_ / "data").string());
}

void ViewerWindowTest::TearDown() {
    for (const std::shared_ptr<ViewerWindow>& window : windows_)
        win::DestroyWindow(window->Handle());
    windows_.clear();
    app_.reset();
    fs::remove_all(dir_);
}

LumoraApp& ViewerWindowTest::App() {
    return *app_;
}

std::shared_ptr<ViewerWindow> ViewerWindowTest::Open(const WindowRequest& request) {
    std::shared_ptr<ViewerWindow> window = ViewerWindow::Open(*app_, request);
    windows_.push_back(window);
    return window;
}

std::shared_ptr<ViewerWindow> ViewerWindowTest::ShowSolidPicture(const std::string& name, int width,
                                                                 int height, uint8_t r, uint8_t g,
                                                                 uint8_t b) {
    WriteSolidPng(dir_ / name, width, height, r, g, b);
    WindowRequest request;
    request.Path = (dir_ / name).string();
    std::shared_ptr<ViewerWindow> window = Open(request);
    if (!PumpUntil([&] { return window->CurrentImage && window->Presented; })) return nullptr;
    return window;
}

}  // namespace lumora::testing

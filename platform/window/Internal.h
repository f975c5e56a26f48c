// Shared state of the window layer's implementation (not for callers). Everything outside the
// Cross block is touched only on the UI thread.
#pragma once

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "window/Window.h"

namespace lumora::win {

struct IconImage {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

struct DropData {
    std::vector<std::u16string> names;
    POINT point{};
};

namespace detail {

using Clock = std::chrono::steady_clock;

// Private message numbers of the loop itself; they never reach a window procedure.
constexpr UINT kPaintPhase = 0xBFF0;  // end of a turn: paint what is still invalid
constexpr UINT kCopyDataTask = 0xBFF1;
constexpr UINT kWake = 0xBFF2;

struct WindowData {
    HWND id = 0;
    SDL_Window* sdl = nullptr;
    uint32_t sdlId = 0;
    std::string className;
    WNDPROC proc = nullptr;
    uint32_t classStyle = 0;
    int64_t userData = 0;
    bool invalid = false;
    bool acceptFiles = false;
    bool trackLeave = false;
    bool destroying = false;
    bool focused = false;
    // The last client rectangle (screen) seen while neither maximised nor minimised.
    RECT normal{};
    RECT previousNormal{};
    // What the last WM_SIZE said, so repeated SDL notices of one change make one message.
    WPARAM sizeKind = ~WPARAM{0};
    int32_t sizeW = -1, sizeH = -1;
    // The rectangle WM_DPICHANGED points at, alive until the next change.
    std::unique_ptr<RECT> dpiSuggested;
    // Files of a drop in progress (between SDL's begin and complete notices).
    std::vector<std::u16string> dropNames;
    // The window manager's frame (Frame.cpp), each RECT holding the thickness of the left, top,
    // right and bottom sides: as last told; the last a framed window was told while neither
    // maximised nor full screen (what a normal placement assumes, and what the frame comes
    // back as when full screen ends); whether the window asks for a frame.
    RECT frame{};
    RECT framedExtents{};
    bool bordered = true;
    // Mapped by ShowWindow; the window manager told (or showed, by reparenting) the frame
    // since the window was created or its border changed; the question asked before the map
    // went unanswered.
    bool mapped = false;
    bool frameTold = false;
    bool requestUnanswered = false;
    // Full screen asked of the window manager (_NET_WM_STATE_FULLSCREEN).
    bool wmFullScreen = false;
    // The client corner the program last put the window at, while the frame that placement
    // assumed is not yet confirmed: the placement holds only once the window is mapped and the
    // window manager has told the frame, and a frame other than the assumed one moves the
    // window there again.
    bool placing = false;
    POINT placed{};
    RECT placedWith{};
    POINT placedSize{};  // the client size when the placement was made (x: width, y: height)
    // Mapped with static gravity (its frame unknown before the map) and not yet seen where it
    // was asked to go.
    bool landing = false;
    // A move of the mapped window under a window manager that tells no frame, until it is seen
    // done: where it was asked to go and where the client was before.
    bool checkingMove = false;
    POINT requested{};
    POINT before{};
};

struct Timer {
    HWND hwnd = 0;
    uint64_t id = 0;
    std::chrono::milliseconds interval{0};
    Clock::time_point due{};
};

struct CopyTask {
    uint64_t dwData = 0;
    std::vector<uint8_t> bytes;
    std::promise<LRESULT> result;
};

struct State {
    bool initialized = false;
    std::thread::id uiThread;
    uint32_t wakeEventType = 0;
    std::map<std::string, WNDCLASSEX> classes;
    std::map<HWND, std::unique_ptr<WindowData>> windows;  // ids rise: creation order
    std::unordered_map<uint32_t, HWND> bySdlId;
    HWND nextId = 1;
    std::deque<MSG> turn;  // messages of the current loop turn
    std::vector<Timer> timers;
    std::vector<HWND> activation;  // activation order, most recent last
    HWND capture = 0;
    bool quitPosted = false;
    int quitCode = 0;
    uint8_t keyDown[256] = {};
    uint32_t mouseButtons = 0;  // MK_ flags of the buttons held
    bool lastKeySys = false;    // the last key press was a system key: its text is WM_SYSCHAR
    // The last button press, for Win32's double-click rule.
    struct Press {
        HWND hwnd = 0;
        uint8_t button = 0;
        uint32_t time = 0;
        int32_t x = 0, y = 0;
        bool wasDouble = false;
    } lastPress;
    uint32_t dpi = 96;
    std::set<DropData*> drops;  // dropped-file sets not yet finished

    // [Cross] Shared with posting threads, under `lock`.
    std::mutex lock;
    bool accepting = false;  // posts are taken
    std::set<HWND> live;
    std::deque<MSG> posted;
    uint64_t nextTask = 1;
    std::map<uint64_t, std::shared_ptr<CopyTask>> tasks;
};

State& S();
WindowData* Find(HWND hwnd);
WindowData* FindBySdl(uint32_t sdlWindowId);
void Wake();  // any thread, under `lock`: breaks the UI thread's wait
void CheckUiThread(const char* what);

// Events.cpp: SDL events become messages appended to the turn.
void TranslateEvent(const SDL_Event& e);
// Keys.cpp
int VirtualKeyFor(const SDL_Keysym& key);
uint32_t ScanCodeFor(SDL_Scancode code, bool* extended);
void AppendUtf16(std::u16string& out, uint32_t codePoint);
// Decodes strict UTF-8; false for malformed input.
bool Utf8ToUtf16(const char* text, std::u16string& out);
std::string Utf16ToUtf8(const std::u16string& text);

// Window.cpp
void UpdateNormalRect(WindowData& w);
void NoteActivated(HWND hwnd);
// Monitors.cpp
uint32_t ReadXftDpi(void* display);  // Xft.dpi of the root window's resources, else 96
void WatchDpi(void* display);        // from the first window on: follow changes
void StopWatchingDpi();
void RefreshDpi(bool notify);
void HandleSysWm(const SDL_SysWMmsg* msg);
// Frame.cpp: the window manager's frame around each window (from the first window on).
void WatchFrames(void* display);
void StopWatchingFrames();
// Asks the server whether an EWMH window manager runs now (its check window alive), not only
// whether one ever announced itself.
bool EwmhManagerRuns();
// Before the window is mapped: asks the window manager for the frame it will draw and waits
// for the answer (bounded), so the first placement already knows it.
void LearnFrameBeforeMap(WindowData& w);
// A new window, before it is mapped: its frame, and with `placed` its client corner at (x, y).
void PrepareFrame(WindowData& w, bool placed, int32_t x, int32_t y);
// The frame a placement made now should assume.
RECT FrameOf(const WindowData& w);
// Puts the client area's top-left corner at (x, y) in screen coordinates, frame or not.
void MoveClient(WindowData& w, int32_t x, int32_t y);
// The window was just mapped (SDL waits for the map itself, so its notice never reaches the
// event handler): the frame is read now where the window manager shows it, and a placement
// waiting for it is settled.
void NoteMapped(WindowData& w);
// The window manager gave a maximised window back: a placement waiting for that is made.
void NoteRestored(WindowData& w);
// The window asks for a frame or none: the frame it gets is to be told again.
void NoteBordered(WindowData& w, bool bordered);
// The window manager holds the window maximised or full screen (_NET_WM_STATE on the server).
bool MaximisedOrFullScreen(const WindowData& w);
// Asks the window manager for full screen or back; false when none offers it.
bool AskFullScreen(WindowData& w, bool on);
void HandleFrameEvent(const SDL_SysWMmsg* msg);
// OutsidePosts.cpp: a test driver's ClientMessages (from the first window on).
void WatchOutsidePosts(void* display);
void StopWatchingOutsidePosts();
void HandleOutsidePost(const SDL_SysWMmsg* msg);
void ForgetWindow(HWND hwnd);  // Loop.cpp: timers, posts, capture, activation
// DisplayLoss.cpp: Xlib's I/O errors (a lost server) go to the lost-display exit. Again after
// SDL's start, in case it set a handler of its own.
void CatchIoErrors();

}  // namespace detail
}  // namespace lumora::win

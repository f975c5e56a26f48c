// Top-level windows and the message loop in the shape of Win32, on SDL2 forced to X11.
//
// Offers: window ids (HWND, 0 = none), window classes and procedures, CreateWindowEx and
// DestroyWindow (WM_DESTROY then WM_NCDESTROY), the per-thread message loop (GetMessage,
// DispatchMessage, PostMessage from any thread, PostQuitMessage), timers, invalidation with one
// WM_PAINT per window and loop turn, showing, moving and sizing, titles and icons, the tracked
// normal placement, borders, monitors and their work areas, DPI, mouse capture, key and cursor
// state, dropped files, the hand-over entry for another thread (SendCopyDataToActive), and the
// one exit of a process whose X server went away (Lost display).
//
// Input arrives as the Win32 messages with their Win32 packing: WM_[SYS]KEYDOWN/UP with virtual
// key codes and the repeat, scan-code, extended, context, previous-state and transition bits;
// WM_CHAR once per UTF-16 unit (WM_SYSCHAR with Alt; Backspace, Tab, Enter and Esc give their
// control characters, Ctrl+letter gives none); mouse moves, buttons, double clicks (classes with
// CS_DBLCLKS), the wheel at 120 a notch and WM_MOUSELEAVE (after TrackMouseLeave); WM_SIZE,
// WM_MOVE (the client area's top-left in screen coordinates), WM_ACTIVATE, WM_KILLFOCUS, WM_CLOSE
// (WM_SYSCOMMAND SC_CLOSE for the window manager's close); one WM_DROPFILES per drop; exposure
// invalidates. SDL's quit request (SIGTERM, SIGINT) reaches every window as WM_CLOSE. A test
// driver's exercise messages arrive as posted messages (Outside posts below).
//
// Platform decisions: rectangles are client areas in screen coordinates (the window manager owns
// the frame; a position asked for is where the client area's corner lands, whatever frame the
// window manager draws around it, see GetFrameExtents); the class name is the X11 WM_CLASS, so
// tools find the windows by class; one DPI for all monitors (Xft.dpi, else 96); a work area is
// SDL's usable bounds of the display.
//
// Threads: everything but PostMessage, IsWindowAlive and SendCopyDataToActive belongs to the one
// UI thread, the thread that called InitWindowing. Call PrepareThreads before any other X11 or
// SDL call of the process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumora::win {

// [SECTION] Types --------------------------------------------------------------------------------
using HWND = uint64_t;  // ids are never reused, so a stale id simply names no window
using UINT = uint32_t;
using WPARAM = uint64_t;
using LPARAM = int64_t;
using LRESULT = int64_t;
using HMONITOR = uint64_t;  // display index + 1; 0 = none
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
struct IconImage;
using HICON = IconImage*;
struct DropData;
using HDROP = DropData*;

struct POINT {
    int32_t x = 0, y = 0;
    friend bool operator==(const POINT&, const POINT&) = default;
};
struct RECT {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const RECT&, const RECT&) = default;
};
struct MSG {
    HWND hwnd = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};
struct COPYDATASTRUCT {
    uint64_t dwData = 0;
    uint32_t cbData = 0;
    const void* lpData = nullptr;
};
// WM_NCCREATE and WM_CREATE carry a pointer to this in lParam.
struct CREATESTRUCT {
    void* lpCreateParams = nullptr;
    int32_t x = 0, y = 0, cx = 0, cy = 0;
    uint32_t style = 0, exStyle = 0;
    const char* lpszName = nullptr;
    const char* lpszClass = nullptr;
};
struct WNDCLASSEX {
    uint32_t style = 0;
    WNDPROC lpfnWndProc = nullptr;
    std::string lpszClassName;
};
// Rectangles in workspace coordinates: screen minus the offset of the monitor's work area.
struct WINDOWPLACEMENT {
    uint32_t length = sizeof(WINDOWPLACEMENT);
    uint32_t flags = 0;
    uint32_t showCmd = 0;
    POINT ptMinPosition{}, ptMaxPosition{};
    RECT rcNormalPosition{};
};
struct MONITORINFO {
    RECT rcMonitor{};
    RECT rcWork{};
    bool primary = false;
};

// [SECTION] Constants ----------------------------------------------------------------------------
constexpr UINT WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003,
               WM_SIZE = 0x0005, WM_ACTIVATE = 0x0006, WM_SETFOCUS = 0x0007, WM_KILLFOCUS = 0x0008,
               WM_PAINT = 0x000F, WM_CLOSE = 0x0010, WM_QUIT = 0x0012, WM_ERASEBKGND = 0x0014,
               WM_SETICON = 0x0080, WM_NCCREATE = 0x0081, WM_NCDESTROY = 0x0082,
               WM_COPYDATA = 0x004A, WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_CHAR = 0x0102,
               WM_SYSKEYDOWN = 0x0104, WM_SYSKEYUP = 0x0105, WM_SYSCHAR = 0x0106,
               WM_SYSCOMMAND = 0x0112, WM_TIMER = 0x0113, WM_MOUSEMOVE = 0x0200,
               WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202, WM_LBUTTONDBLCLK = 0x0203,
               WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205, WM_RBUTTONDBLCLK = 0x0206,
               WM_MBUTTONDOWN = 0x0207, WM_MBUTTONUP = 0x0208, WM_MBUTTONDBLCLK = 0x0209,
               WM_MOUSEWHEEL = 0x020A, WM_MOUSEHWHEEL = 0x020E, WM_DROPFILES = 0x0233,
               WM_MOUSELEAVE = 0x02A3, WM_DPICHANGED = 0x02E0, WM_APP = 0x8000;

// WM_SYSCOMMAND's wParam (low four bits masked off) for a close asked by the user through the
// window manager (title-bar button) or Alt+F4.
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2;
constexpr WPARAM SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2;
constexpr WPARAM MK_LBUTTON = 0x0001, MK_RBUTTON = 0x0002, MK_SHIFT = 0x0004, MK_CONTROL = 0x0008,
                 MK_MBUTTON = 0x0010;
constexpr int WHEEL_DELTA = 120;
constexpr WPARAM ICON_SMALL = 0, ICON_BIG = 1;

constexpr uint32_t CS_VREDRAW = 0x0001, CS_HREDRAW = 0x0002, CS_DBLCLKS = 0x0008;
constexpr uint32_t WS_OVERLAPPEDWINDOW = 0x00CF0000, WS_EX_APPWINDOW = 0x00040000;
constexpr int32_t CW_USEDEFAULT = static_cast<int32_t>(0x80000000u);
constexpr int GWLP_USERDATA = -21;

constexpr int SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_MAXIMIZE = 3,
              SW_SHOWMAXIMIZED = 3, SW_SHOWNOACTIVATE = 4, SW_SHOW = 5, SW_MINIMIZE = 6,
              SW_RESTORE = 9;
constexpr uint32_t WPF_RESTORETOMAXIMIZED = 0x0002;
constexpr uint32_t SWP_NOSIZE = 0x0001, SWP_NOMOVE = 0x0002, SWP_NOZORDER = 0x0004,
                   SWP_NOACTIVATE = 0x0010, SWP_FRAMECHANGED = 0x0020, SWP_SHOWWINDOW = 0x0040,
                   SWP_NOOWNERZORDER = 0x0200;
constexpr uint32_t MONITOR_DEFAULTTONULL = 0, MONITOR_DEFAULTTOPRIMARY = 1,
                   MONITOR_DEFAULTTONEAREST = 2;

// lParam bits of key messages.
constexpr uint32_t KF_EXTENDED = 1u << 24, KF_ALTDOWN = 1u << 29, KF_REPEAT = 1u << 30,
                   KF_UP = 1u << 31;

// Virtual keys: letters are 'A'..'Z' and digits '0'..'9' themselves.
constexpr int VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_MBUTTON = 0x04, VK_BACK = 0x08,
              VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12,
              VK_PAUSE = 0x13, VK_CAPITAL = 0x14, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
              VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25,
              VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D,
              VK_DELETE = 0x2E, VK_LWIN = 0x5B, VK_RWIN = 0x5C, VK_APPS = 0x5D, VK_NUMPAD0 = 0x60,
              VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E,
              VK_DIVIDE = 0x6F, VK_F1 = 0x70, VK_F24 = 0x87, VK_NUMLOCK = 0x90, VK_SCROLL = 0x91,
              VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3,
              VK_LMENU = 0xA4, VK_RMENU = 0xA5, VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB,
              VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD, VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF,
              VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB, VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE,
              VK_OEM_102 = 0xE2;

// [SECTION] Packing ------------------------------------------------------------------------------
constexpr uint16_t LOWORD(uint64_t v) {
    return static_cast<uint16_t>(v & 0xFFFF);
}
constexpr uint16_t HIWORD(uint64_t v) {
    return static_cast<uint16_t>((v >> 16) & 0xFFFF);
}
constexpr LPARAM MAKELPARAM(int32_t lo, int32_t hi) {
    return static_cast<LPARAM>(static_cast<uint32_t>((static_cast<uint32_t>(lo) & 0xFFFF) |
                                                     ((static_cast<uint32_t>(hi) & 0xFFFF) << 16)));
}
constexpr WPARAM MAKEWPARAM(uint32_t lo, uint32_t hi) {
    return (lo & 0xFFFF) | ((hi & 0xFFFF) << 16);
}
// Pointer positions are signed 16-bit halves (negative left of or above the client area).
constexpr int32_t GET_X_LPARAM(LPARAM l) {
    return static_cast<int16_t>(l & 0xFFFF);
}
constexpr int32_t GET_Y_LPARAM(LPARAM l) {
    return static_cast<int16_t>((l >> 16) & 0xFFFF);
}
constexpr int32_t GET_WHEEL_DELTA_WPARAM(WPARAM w) {
    return static_cast<int16_t>((w >> 16) & 0xFFFF);
}

// [SECTION] Set-up -------------------------------------------------------------------------------
// Makes Xlib safe for the GPU layer's and the hand-over's threads and sends its I/O errors (a
// lost server, on any connection) to the lost-display exit; before any other X11 call (the
// entry calls it once it knows the mode may use a display).
void PrepareThreads();
// Loads SDL2 and the libraries it brings without starting anything. The loader takes one
// library at a time for the whole process: done before the start-up work begins loading the
// GPU driver, the UI thread's windowing no longer waits behind that longer load. A missing
// library is left for InitWindowing to report.
void LoadWindowing();
// Starts SDL's video on X11 on the calling thread, which becomes the UI thread. Idempotent.
// Throws std::runtime_error with SDL's reason when there is no display.
void InitWindowing();
// Destroys the remaining windows, answers waiting hand-overs with 0 and stops SDL; posts fail
// from then on.
void ShutdownWindowing();
bool IsUiThread();
// The X11 display and a window's X11 id, for the GPU layer's own surface (0 / null when none).
void* X11Display();
unsigned long X11Window(HWND hwnd);

// [SECTION] Lost display -------------------------------------------------------------------------
// A lost X server ends the process: nothing can be drawn or asked of it any more, and Xlib and
// SDL calls on a dead connection may wait or spin for ever. Whichever thread meets the loss
// first (Xlib's I/O error on any connection of the process, from PrepareThreads on; the watch on
// the server's socket, from WatchDisplay on) runs the one exit: the save hook, the sentence on
// standard error, then _exit with the code, within kDisplayLossBudgetMs of the loss. No X or SDL
// call is made on the way, and every other thread that meets the loss stops where it is.

// The exit code and the line written on standard error (empty: none). Before PrepareThreads or
// from any thread; the defaults are 1 and no line.
void SetDisplayLossExit(int code, const std::string& sentence);
// What the exit saves first, on whichever thread met the loss: it may not call this layer, SDL
// or Xlib, so it works from what it was given beforehand. It runs only while the watch (below)
// keeps the exit's time limit, and is cut short when it overruns. Replaces the previous hook.
void SetDisplayLossSave(std::function<void()> save);
// Starts the watch on the X server's socket ($DISPLAY, on a connection of its own) and the keeper
// of the exit's time limit, once per process; a loss is then seen even while no thread talks to
// the server. Any thread; without a server the watch ends quietly.
void WatchDisplay();
// Any thread: ends the process as a lost display does; never returns.
[[noreturn]] void LeaveForLostDisplay();
// Any thread: when the exit has begun or the watched server is gone, the same as
// LeaveForLostDisplay (a failure met then is the loss, not a fault of its own); else returns.
void LeaveIfDisplayLost();
constexpr int kDisplayLossBudgetMs = 700;

// [SECTION] Classes and windows ------------------------------------------------------------------
// False when the name is empty or already registered.
bool RegisterClassEx(const WNDCLASSEX& wc);
bool ClassExists(const std::string& className);
// A hidden window of the class with the given client size (CW_USEDEFAULT: let the system
// place it); WM_NCCREATE (returning 0 refuses) and WM_CREATE (-1 refuses) are sent before it
// returns. Returns 0 on failure.
HWND CreateWindowEx(uint32_t exStyle, const std::string& className, const std::string& title,
                    uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                    void* param);
// Sends WM_DESTROY and WM_NCDESTROY, ends the window's timers, capture and queued messages.
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);
// Any thread.
bool IsWindowAlive(HWND hwnd);
// The default handling: WM_CLOSE destroys, WM_PAINT validates, WM_SETICON sets the icon,
// Alt+F4 (WM_SYSKEYDOWN) sends WM_SYSCOMMAND SC_CLOSE, which sends WM_CLOSE; WM_ERASEBKGND
// answers 1.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
int64_t GetWindowLongPtr(HWND hwnd, int index);
int64_t SetWindowLongPtr(HWND hwnd, int index, int64_t value);
std::string GetClassName(HWND hwnd);
// Windows of a class in creation order (what a search by WM_CLASS finds).
std::vector<HWND> FindWindows(const std::string& className);

// [SECTION] Messages -----------------------------------------------------------------------------
// Blocks until a message is there: posted and input messages first, then due timers, then one
// WM_PAINT for each window still invalid at the end of the turn. Returns 0 for WM_QUIT (its
// wParam holds the quit code), else 1.
int GetMessage(MSG* msg);
// Like GetMessage without waiting; false when nothing is there.
bool PeekMessage(MSG* msg);
// Text arrives as WM_CHAR already; kept for the familiar loop shape.
inline bool TranslateMessage(const MSG*) {
    return false;
}
LRESULT DispatchMessage(const MSG* msg);
// Calls the window procedure at once (UI thread); 0 for a window that is gone.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Any thread. False when the window is closed or windowing is shut down, so nothing reaches a
// freed object; messages queued for a window that closes before they are dispatched are dropped.
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Replaces a running timer of the same id. A timer's WM_TIMER comes at most once per turn.
bool SetTimer(HWND hwnd, uint64_t id, uint32_t milliseconds);
bool KillTimer(HWND hwnd, uint64_t id);

// Any thread but the UI one: sends WM_COPYDATA (tag, payload copied) to the most recently
// activated window on the UI thread and returns its result; 0 when there is no window, the loop
// does not take it within the time-out, or windowing is shut down.
LRESULT SendCopyDataToActive(uint64_t dwData, const void* data, uint32_t size,
                             uint32_t timeoutMs = 5000);
// The most recently activated live window, or 0.
HWND GetActiveWindowRecord();

// [SECTION] Outside posts ------------------------------------------------------------------------
// A test driver outside the process (tools/lumora-drive) posts to a window with an X11
// ClientMessage of type kOutsidePostAtom sent to the window's X11 id (format 32; data.l[0..2]:
// message, wParam, lParam, each 32 bits, lParam sign-extended). Only the exercise messages
// reach the window procedure, as posted messages; every other number is dropped, so no outside
// client can make a window run the private messages that its own background work posts.
inline constexpr char kOutsidePostAtom[] = "_LUMORA_POST";
constexpr UINT WM_EXERCISE_KEY = WM_APP + 10;   // wParam: virtual key; lParam: 1 Ctrl, 2 Shift
constexpr UINT WM_EXERCISE_SHOT = WM_APP + 11;  // capture the next frame
constexpr bool IsOutsidePostAllowed(UINT message) {
    return message == WM_EXERCISE_KEY || message == WM_EXERCISE_SHOT;
}

// [SECTION] Painting -----------------------------------------------------------------------------
// The whole client area is the only region (rect must be null).
bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase);
bool ValidateRect(HWND hwnd, const RECT* rect);
bool IsInvalid(HWND hwnd);

// [SECTION] Shape and place ----------------------------------------------------------------------
bool ShowWindow(HWND hwnd, int command);
bool IsWindowVisible(HWND hwnd);
bool IsZoomed(HWND hwnd);
bool IsIconic(HWND hwnd);
// Client rectangle in screen coordinates; hwndInsertAfter is ignored (Z-order is the window
// manager's).
bool SetWindowPos(HWND hwnd, HWND hwndInsertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                  uint32_t flags);
bool GetClientRect(HWND hwnd, RECT* rect);
bool GetWindowRect(HWND hwnd, RECT* rect);
bool SetWindowText(HWND hwnd, const std::string& utf8);
std::string GetWindowText(HWND hwnd);
bool SetForegroundWindow(HWND hwnd);
// The normal (restored) rectangle is tracked while the window is neither maximised nor
// minimised, and survives both.
bool GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement);
bool SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement);
// With or without the window manager's frame (full screen takes it away).
bool SetWindowStyle(HWND hwnd, bool bordered);
// Asks the window manager to show the window over its whole monitor, panels included, or to
// give back the geometry and state it had (_NET_WM_STATE_FULLSCREEN). False, and nothing
// done, when no window manager offers it: the caller then takes the frame away and covers the
// monitor itself.
bool SetWindowFullScreen(HWND hwnd, bool fullScreen);
// The window manager's frame around the client area: the thickness of each side in the RECT's
// left, top, right and bottom, as the window manager told it (_NET_FRAME_EXTENTS; asked for
// before a new window maps), or as a frame just given back will be drawn again. All 0 without
// a window manager and for a window without frame. What keeps a whole window on its monitor.
bool GetFrameExtents(HWND hwnd, RECT* extents);
// An icon from straight RGBA8 pixels, for WM_SETICON; null on bad sizes.
HICON CreateIconFromRgba(int32_t width, int32_t height, const uint8_t* rgba);
void DestroyIcon(HICON icon);

// [SECTION] Monitors and DPI ---------------------------------------------------------------------
std::vector<MONITORINFO> EnumMonitors();
// A rectangle by its edges in 64 bits, so that sides near the 32-bit limits keep their true
// right and bottom edges.
struct Edges {
    int64_t left = 0, top = 0, right = 0, bottom = 0;
};
// The one rule for the area a rectangle belongs to: the largest overlap wins; with none, the
// smallest squared gap; ties keep the earlier candidate. -1 for an empty list.
int NearestIndex(const Edges& rect, std::span<const Edges> candidates);
// The monitor a rectangle belongs to, by that rule.
int NearestMonitorIndex(const RECT& rect, const std::vector<MONITORINFO>& monitors);
HMONITOR MonitorFromRect(const RECT& rect, uint32_t flags);
HMONITOR MonitorFromWindow(HWND hwnd, uint32_t flags);
bool GetMonitorInfo(HMONITOR monitor, MONITORINFO* info);
// Xft.dpi of the X resources, else 96; the same for all monitors.
uint32_t GetDpiForSystem();
uint32_t GetDpiForWindow(HWND hwnd);
// The primary display in pixels.
POINT PrimaryScreenSize();
// Before InitWindowing, on any thread, through a short X connection of its own: Xft.dpi as
// InitWindowing reads it (else 96) and the size of the X screen in pixels. The X screen holds
// every monitor, so it is the primary display's size on a single-monitor desk and never smaller
// than it. False (and nothing filled) when no display opens.
bool ScreenBeforeWindowing(uint32_t* dpi, POINT* size);

// [SECTION] Input state --------------------------------------------------------------------------
HWND SetCapture(HWND hwnd);  // returns the previous capture window
bool ReleaseCapture();
HWND GetCapture();
// High bit while down; low bit for the toggle state of Caps Lock and Num Lock.
int16_t GetKeyState(int vk);
bool GetCursorPos(POINT* point);
// WM_MOUSELEAVE once, when the pointer next leaves the window.
bool TrackMouseLeave(HWND hwnd);

// [SECTION] Dropped files ------------------------------------------------------------------------
void DragAcceptFiles(HWND hwnd, bool accept);
// index 0xFFFFFFFF: the number of files. Otherwise the length of that name in UTF-16 units
// (without the NUL) when buffer is null, else the units copied (at most size - 1, then a NUL).
uint32_t DragQueryFile(HDROP drop, uint32_t index, char16_t* buffer, uint32_t size);
// The same name in UTF-8 (empty past the end).
std::string DragQueryFileUtf8(HDROP drop, uint32_t index);
POINT DragQueryPoint(HDROP drop);
void DragFinish(HDROP drop);

}  // namespace lumora::win

// The message loop: the turn queue, posts from any thread, timers, painting and the hand-over
// entry for the listener thread.
//
// One loop turn takes, in this order, SDL's pending events (translated to messages), the posted
// messages, and a WM_TIMER for each due timer; once those are dispatched, every window that is
// still invalid gets one WM_PAINT. A window invalidated while it paints is painted again in the
// next turn, after the input that arrived meanwhile, so a window that keeps asking for frames
// never starves the keyboard or the mouse.
#include <algorithm>
#include <stdexcept>

#include "window/Internal.h"

namespace lumora::win {
namespace detail {

State& S() {
    static State state;
    return state;
}

WindowData* Find(HWND hwnd) {
    auto& s = S();
    auto it = s.windows.find(hwnd);
    return it == s.windows.end() ? nullptr : it->second.get();
}

WindowData* FindBySdl(uint32_t sdlWindowId) {
    auto& s = S();
    auto it = s.bySdlId.find(sdlWindowId);
    return it == s.bySdlId.end() ? nullptr : Find(it->second);
}

namespace {
std::atomic<bool> wakePending{false};
}

void Wake() {
    auto& s = S();
    // One wake event at a time is enough: the loop drains every post when it wakes.
    if (wakePending.exchange(true)) return;
    SDL_Event e{};
    e.type = s.wakeEventType;
    if (SDL_PushEvent(&e) < 0) wakePending = false;
}

void CheckUiThread(const char* what) {
    auto& s = S();
    if (!s.initialized) throw std::logic_error(std::string(what) + ": windowing is not started");
    if (std::this_thread::get_id() != s.uiThread)
        throw std::logic_error(std::string(what) + " belongs to the UI thread");
}

void ForgetWindow(HWND hwnd) {
    auto& s = S();
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.live.erase(hwnd);
        std::erase_if(s.posted, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
    }
    std::erase_if(s.timers, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
    std::erase(s.activation, hwnd);
    if (s.capture == hwnd) {
        s.capture = 0;
        SDL_CaptureMouse(SDL_FALSE);
    }
}

namespace {

// The most recently activated window; else the oldest shown one. A window shown without
// activation (a first window started quietly) is never activated until the user clicks it, and a
// second start must still reach it.
HWND CopyDataTarget() {
    if (HWND active = GetActiveWindowRecord()) return active;
    for (const auto& [id, w] : S().windows) {
        if (!w->destroying && IsWindowVisible(id)) return id;
    }
    return 0;
}

LRESULT Deliver(CopyTask& task) {
    HWND target = CopyDataTarget();
    if (!target) return 0;
    COPYDATASTRUCT cds;
    cds.dwData = task.dwData;
    cds.cbData = static_cast<uint32_t>(task.bytes.size());
    cds.lpData = task.bytes.data();
    return SendMessage(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
}

void RunCopyTask(uint64_t id) {
    auto& s = S();
    std::shared_ptr<CopyTask> task;
    {
        std::lock_guard<std::mutex> g(s.lock);
        auto it = s.tasks.find(id);
        if (it == s.tasks.end()) return;  // the sender gave up waiting
        task = it->second;
        s.tasks.erase(it);
    }
    LRESULT r = 0;
    try {
        r = Deliver(*task);
    } catch (...) {
        task->result.set_value(0);  // the sender never hangs on a failed handler
        throw;
    }
    task->result.set_value(r);
}

void NoteKey(const MSG& m) {
    auto& s = S();
    const bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
    const int vk = static_cast<int>(m.wParam & 0xFF);
    const bool ext = (m.lParam & KF_EXTENDED) != 0;
    const uint32_t scan = (m.lParam >> 16) & 0xFF;
    s.keyDown[vk] = down;
    if (vk == VK_SHIFT) s.keyDown[scan == 0x36 ? VK_RSHIFT : VK_LSHIFT] = down;
    if (vk == VK_CONTROL) s.keyDown[ext ? VK_RCONTROL : VK_LCONTROL] = down;
    if (vk == VK_MENU) s.keyDown[ext ? VK_RMENU : VK_LMENU] = down;
    if (vk == VK_SHIFT) s.keyDown[VK_SHIFT] = s.keyDown[VK_LSHIFT] || s.keyDown[VK_RSHIFT];
    if (vk == VK_CONTROL) s.keyDown[VK_CONTROL] = s.keyDown[VK_LCONTROL] || s.keyDown[VK_RCONTROL];
    if (vk == VK_MENU) s.keyDown[VK_MENU] = s.keyDown[VK_LMENU] || s.keyDown[VK_RMENU];
}

bool TimerExists(HWND hwnd, uint64_t id) {
    const auto& t = S().timers;
    return std::any_of(t.begin(), t.end(),
                       [&](const Timer& x) { return x.hwnd == hwnd && x.id == id; });
}

// Takes the next message of the current turn that still concerns a live window.
bool NextFromTurn(MSG* out) {
    auto& s = S();
    while (!s.turn.empty()) {
        MSG m = s.turn.front();
        s.turn.pop_front();
        if (m.message == kPaintPhase) {
            std::vector<MSG> paints;
            for (auto& [id, w] : s.windows) {
                if (w->invalid && !w->destroying) paints.push_back(MSG{id, WM_PAINT, 0, 0});
            }
            s.turn.insert(s.turn.begin(), paints.begin(), paints.end());
            continue;
        }
        if (m.hwnd == 0 && m.message == kCopyDataTask) {
            RunCopyTask(static_cast<uint64_t>(m.lParam));
            continue;
        }
        if (m.hwnd != 0) {
            WindowData* w = Find(m.hwnd);
            if (!w || w->destroying) {
                // Events of a window that is gone are dropped, with what they own.
                if (m.message == WM_DROPFILES) DragFinish(reinterpret_cast<HDROP>(m.wParam));
                continue;
            }
            if (m.message == WM_PAINT && !w->invalid) continue;
            if (m.message == WM_TIMER && !TimerExists(m.hwnd, m.wParam)) continue;
            if (m.message == WM_ACTIVATE && LOWORD(m.wParam) != WA_INACTIVE) NoteActivated(m.hwnd);
        }
        if (m.message >= WM_KEYDOWN && m.message <= WM_SYSKEYUP && m.message != WM_CHAR &&
            m.message != WM_SYSCHAR)
            NoteKey(m);
        *out = m;
        return true;
    }
    return false;
}

// Fills the next turn; returns false when there was nothing and the caller may wait.
bool FillTurn() {
    auto& s = S();
    SDL_Event e;
    LeaveIfDisplayLost();
    while (SDL_PollEvent(&e))
        TranslateEvent(e);
    {
        std::lock_guard<std::mutex> g(s.lock);
        wakePending = false;
        while (!s.posted.empty()) {
            s.turn.push_back(s.posted.front());
            s.posted.pop_front();
        }
    }
    const auto now = Clock::now();
    for (Timer& t : s.timers) {
        if (t.due <= now) {
            s.turn.push_back(MSG{t.hwnd, WM_TIMER, t.id, 0});
            t.due = now + t.interval;
        }
    }
    bool anyInvalid = false;
    for (auto& [id, w] : s.windows)
        anyInvalid = anyInvalid || (w->invalid && !w->destroying);
    if (s.turn.empty() && !anyInvalid) return false;
    s.turn.push_back(MSG{0, kPaintPhase, 0, 0});
    return true;
}

void WaitForWork() {
    auto& s = S();
    int timeout = -1;
    const auto now = Clock::now();
    for (const Timer& t : s.timers) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now).count() + 1;
        ms = std::clamp<int64_t>(ms, 0, 1 << 30);
        timeout = timeout < 0 ? static_cast<int>(ms) : std::min(timeout, static_cast<int>(ms));
    }
    // SDL would wait on the hung-up socket for ever: a loss ends the process here instead.
    LeaveIfDisplayLost();
    SDL_Event e;
    const int got = timeout < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeout);
    if (got) TranslateEvent(e);
}

bool TakeQuit(MSG* msg) {
    auto& s = S();
    if (!s.quitPosted) return false;
    s.quitPosted = false;
    *msg = MSG{0, WM_QUIT, static_cast<WPARAM>(static_cast<int64_t>(s.quitCode)), 0};
    return true;
}

}  // namespace
}  // namespace detail

using namespace detail;

// [SECTION] Loop ---------------------------------------------------------------------------------
int GetMessage(MSG* msg) {
    CheckUiThread("GetMessage");
    for (;;) {
        if (NextFromTurn(msg)) return 1;
        if (TakeQuit(msg)) return 0;
        if (FillTurn()) continue;
        WaitForWork();
    }
}

bool PeekMessage(MSG* msg) {
    CheckUiThread("PeekMessage");
    if (NextFromTurn(msg)) return true;
    if (TakeQuit(msg)) return true;
    return FillTurn() && NextFromTurn(msg);
}

LRESULT DispatchMessage(const MSG* msg) {
    if (!msg || msg->hwnd == 0) return 0;
    return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CheckUiThread("SendMessage");
    WindowData* w = Find(hwnd);
    if (!w || !w->proc) return 0;
    return w->proc(hwnd, message, wParam, lParam);
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto& s = S();
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.accepting) return false;
        if (hwnd != 0 && !s.live.count(hwnd)) return false;
        s.posted.push_back(MSG{hwnd, message, wParam, lParam});
        // Under the lock, so a shutdown cannot stop SDL's queue between the check and the wake.
        Wake();
    }
    return true;
}

void PostQuitMessage(int exitCode) {
    auto& s = S();
    s.quitPosted = true;
    s.quitCode = exitCode;
}

// [SECTION] Timers -------------------------------------------------------------------------------
bool SetTimer(HWND hwnd, uint64_t id, uint32_t milliseconds) {
    CheckUiThread("SetTimer");
    auto& s = S();
    if (!Find(hwnd)) return false;
    // Win32 raises intervals below 10 ms to 10 ms; a zero interval would spin the loop.
    const auto interval = std::chrono::milliseconds(std::max<uint32_t>(milliseconds, 10));
    for (Timer& t : s.timers) {
        if (t.hwnd == hwnd && t.id == id) {
            t.interval = interval;
            t.due = Clock::now() + interval;
            return true;
        }
    }
    s.timers.push_back(Timer{hwnd, id, interval, Clock::now() + interval});
    return true;
}

bool KillTimer(HWND hwnd, uint64_t id) {
    CheckUiThread("KillTimer");
    return std::erase_if(S().timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; }) >
           0;
}

// [SECTION] Painting -----------------------------------------------------------------------------
bool InvalidateRect(HWND hwnd, const RECT*, bool) {
    CheckUiThread("InvalidateRect");
    auto& s = S();
    if (hwnd == 0) {
        for (auto& [id, w] : s.windows)
            w->invalid = true;
        return true;
    }
    WindowData* w = Find(hwnd);
    if (!w) return false;
    w->invalid = true;
    return true;
}

bool ValidateRect(HWND hwnd, const RECT*) {
    CheckUiThread("ValidateRect");
    WindowData* w = Find(hwnd);
    if (!w) return false;
    w->invalid = false;
    return true;
}

bool IsInvalid(HWND hwnd) {
    WindowData* w = Find(hwnd);
    return w && w->invalid;
}

// [SECTION] Hand-over ----------------------------------------------------------------------------
HWND GetActiveWindowRecord() {
    auto& s = S();
    for (auto it = s.activation.rbegin(); it != s.activation.rend(); ++it) {
        WindowData* w = Find(*it);
        if (w && !w->destroying) return *it;
    }
    return 0;
}

LRESULT SendCopyDataToActive(uint64_t dwData, const void* data, uint32_t size, uint32_t timeoutMs) {
    if (size > 0 && !data) return 0;
    auto& s = S();
    auto task = std::make_shared<CopyTask>();
    task->dwData = dwData;
    if (size > 0) {
        const auto* p = static_cast<const uint8_t*>(data);
        task->bytes.assign(p, p + size);
    }
    if (IsUiThread()) return Deliver(*task);
    std::future<LRESULT> result = task->result.get_future();
    uint64_t id;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.accepting) return 0;
        id = s.nextTask++;
        s.tasks[id] = task;
        s.posted.push_back(MSG{0, kCopyDataTask, 0, static_cast<LPARAM>(id)});
        Wake();
    }
    if (result.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
        std::lock_guard<std::mutex> g(s.lock);
        // Still queued: withdraw it, so a late loop never answers a sender that has gone.
        if (s.tasks.erase(id)) return 0;
        // Otherwise the UI thread is running it now and will answer.
    }
    return result.get();
}

}  // namespace lumora::win

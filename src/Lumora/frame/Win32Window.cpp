#include "frame/Win32Window.h"

#include <cstdio>
#include <new>
#include <stdexcept>

#include "frame/WindowPlacement.h"

namespace lumora {

namespace {

// The rectangle a window was asked to open at was fitted into its monitor's work area before
// the window existed, when the window manager's frame was not known yet; now it is, and the
// whole window, frame included, is kept inside the work area.
PixelRect KeepFrameInside(win::HWND hwnd, const PixelRect& bounds) {
    win::RECT e{};
    if (!win::GetFrameExtents(hwnd, &e) || e == win::RECT{}) return bounds;
    const win::RECT r{bounds.X, bounds.Y, bounds.X + bounds.Width, bounds.Y + bounds.Height};
    win::MONITORINFO info;
    if (!win::GetMonitorInfo(win::MonitorFromRect(r, win::MONITOR_DEFAULTTONEAREST), &info))
        return bounds;
    const win::RECT& w = info.rcWork;
    return WindowPlacement::FitInside(bounds, {w.left, w.top, w.right - w.left, w.bottom - w.top},
                                      FrameExtents{e.left, e.top, e.right, e.bottom});
}

std::string& ClassNameStore() {
    static std::string name = "Lumora.Window";
    return name;
}
}  // namespace

// The object handle kept in GWLP_USERDATA. `keep` owns the object once it is shared-owned.
struct Win32Window::Link {
    Win32Window* object = nullptr;
    std::shared_ptr<Win32Window> keep;
};

void Win32Window::SetClassName(const std::string& name) {
    ClassNameStore() = name;
}

std::string Win32Window::ClassName() {
    return ClassNameStore();
}

void Win32Window::RegisterClassOnce() {
    win::InitWindowing();
    const std::string name = ClassName();
    if (win::ClassExists(name)) return;
    win::WNDCLASSEX wc;
    wc.style = win::CS_VREDRAW | win::CS_HREDRAW | win::CS_DBLCLKS;
    wc.lpfnWndProc = &Win32Window::WindowProc;
    wc.lpszClassName = name;
    if (!win::RegisterClassEx(wc)) throw std::runtime_error("Could not register the window class.");
}

Win32Window::Win32Window(const std::string& title, int32_t width, int32_t height, bool activate,
                         const std::optional<PixelRect>& bounds, bool maximized) {
    RegisterClassOnce();
    link_ = new Link{this, nullptr};  // std::bad_alloc is the out-of-memory error
    int32_t x = win::CW_USEDEFAULT, y = win::CW_USEDEFAULT;
    if (bounds) {
        x = bounds->X;
        y = bounds->Y;
        width = bounds->Width;
        height = bounds->Height;
    } else {
        maximized = false;
    }
    win::HWND hwnd = 0;
    try {
        hwnd = win::CreateWindowEx(win::WS_EX_APPWINDOW, ClassName(), title,
                                   win::WS_OVERLAPPEDWINDOW, x, y, width, height, link_);
    } catch (...) {
        FreeLink();
        throw;
    }
    if (!hwnd) {
        FreeLink();
        throw std::runtime_error("Could not create the window.");
    }
    handle_ = hwnd;
    if (bounds) {
        const PixelRect inside = KeepFrameInside(hwnd, *bounds);
        if (inside != *bounds)
            win::SetWindowPos(hwnd, 0, inside.X, inside.Y, inside.Width, inside.Height,
                              win::SWP_NOZORDER | win::SWP_NOACTIVATE);
    }
    // The dark caption is the platform's (_GTK_THEME_VARIANT); nothing to set here.
    win::ShowWindow(
        hwnd, maximized ? win::SW_MAXIMIZE : (activate ? win::SW_SHOW : win::SW_SHOWNOACTIVATE));
}

Win32Window::~Win32Window() {
    FreeLink();
    // A window whose object is gone would only reach DefWindowProc; take it down with it.
    if (handle_ && win::IsUiThread() && win::IsWindow(handle_)) win::DestroyWindow(handle_);
}

void Win32Window::FreeLink() {
    Link* link = link_;
    if (!link) return;
    link_ = nullptr;
    if (handle_ && win::IsUiThread() &&
        win::GetWindowLongPtr(handle_, win::GWLP_USERDATA) == reinterpret_cast<int64_t>(link))
        win::SetWindowLongPtr(handle_, win::GWLP_USERDATA, 0);
    // The last reference may be this very link: drop it only after the link is gone, so the
    // destructor (which frees the link too) finds nothing left to free.
    std::shared_ptr<Win32Window> keep = std::move(link->keep);
    delete link;
    keep.reset();
}

void Win32Window::Release() {
    FreeLink();
}

void Win32Window::KeepAlive() {
    if (link_ && !link_->keep) link_->keep = shared_from_this();
}

void Win32Window::Invalidate() {
    if (handle_) win::InvalidateRect(handle_, nullptr, false);
}

win::LRESULT Win32Window::OnMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    if (message == win::WM_NCDESTROY) {
        win::SetWindowLongPtr(handle_, win::GWLP_USERDATA, 0);
        const win::LRESULT r = win::DefWindowProc(handle_, message, wParam, lParam);
        FreeLink();
        return r;
    }
    return win::DefWindowProc(handle_, message, wParam, lParam);
}

void Win32Window::OnUnhandled(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Lumora: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Lumora: an unknown failure in a window\n");
    }
    win::PostQuitMessage(1);
}

win::LRESULT Win32Window::WindowProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                                     win::LPARAM lParam) {
    if (message == win::WM_NCCREATE && lParam) {
        const auto* cs = reinterpret_cast<const win::CREATESTRUCT*>(lParam);
        win::SetWindowLongPtr(hwnd, win::GWLP_USERDATA,
                              reinterpret_cast<int64_t>(cs->lpCreateParams));
    }
    auto* link = reinterpret_cast<Link*>(win::GetWindowLongPtr(hwnd, win::GWLP_USERDATA));
    if (!link || !link->object) return win::DefWindowProc(hwnd, message, wParam, lParam);
    Win32Window* object = link->object;
    // The handle becomes owning once a shared_ptr owns the object (never during construction).
    if (!link->keep) link->keep = object->weak_from_this().lock();
    // Holds the object for this message even when WM_NCDESTROY lets go of the handle.
    const std::shared_ptr<Win32Window> hold = link->keep;
    if (!object->handle_) object->handle_ = hwnd;
    try {
        return object->OnMessage(message, wParam, lParam);
    } catch (...) {
        try {
            object->OnUnhandled(std::current_exception());
        } catch (...) {
            // Nothing may leave the window procedure.
        }
        return 0;
    }
}

int Win32Window::RunMessageLoop() {
    win::InitWindowing();
    win::MSG msg;
    while (win::GetMessage(&msg) > 0) {
        win::TranslateMessage(&msg);
        win::DispatchMessage(&msg);
    }
    return static_cast<int>(static_cast<int64_t>(msg.wParam));
}

}  // namespace lumora

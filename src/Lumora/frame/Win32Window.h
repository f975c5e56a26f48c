// The base class of every top-level window: registers the window class once, creates and shows
// the window, routes the window procedure to the object and runs the process's message loop.
//
// Lifetime: the native window holds an owning handle to its object from the first message after
// the object is owned by a std::shared_ptr until WM_NCDESTROY (or Release), and each message
// holds the object for its own duration, so the object is deleted only after its WM_NCDESTROY
// returns, never inside one of its own handlers.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "common/PixelRect.h"
#include "window/Window.h"

namespace lumora {

class Win32Window : public std::enable_shared_from_this<Win32Window> {
public:
    // Without bounds the system places the window with the given client size. Shows it
    // maximised, else activated when `activate`, else without activation. Throws
    // std::runtime_error "Could not register the window class." or "Could not create the
    // window.".
    Win32Window(const std::string& title, int32_t width, int32_t height, bool activate,
                const std::optional<PixelRect>& bounds, bool maximized);
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    win::HWND Handle() const { return handle_; }
    // The base: WM_NCDESTROY lets go of the object handle; everything goes to DefWindowProc.
    virtual win::LRESULT OnMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
    // An exception that left OnMessage; the message then returns 0. The base reports it on
    // standard error and ends the loop with quit code 1.
    virtual void OnUnhandled(std::exception_ptr error);
    void Invalidate();
    // Lets go of the object handle (the owner destroys the native window).
    void Release();
    // Call right after make_shared: the native window owns its object from now on, even
    // before its next message arrives, until WM_NCDESTROY.
    void KeepAlive();

    // Until WM_QUIT; returns its code.
    static int RunMessageLoop();
    // The class of every window of this process (the X11 WM_CLASS); set before the first one.
    static void SetClassName(const std::string& name);
    static std::string ClassName();

protected:
    // No native window (Handle() is 0): a window's state for the self-test and unit tests.
    Win32Window() = default;

private:
    struct Link;
    static win::LRESULT WindowProc(win::HWND hwnd, win::UINT message, win::WPARAM wParam,
                                   win::LPARAM lParam);
    static void RegisterClassOnce();
    void FreeLink();

    win::HWND handle_ = 0;
    Link* link_ = nullptr;
};

}  // namespace lumora

// The viewer window: one top-level window with its own Dear ImGui context, swap chain, picture
// canvas, viewing session and command registry. All windows live on the one UI thread; the
// application object (LumoraApp) creates them from its queue of requests and lets one window
// draw at a time.
//
// One file per concern:
//   ViewerWindow.cpp     construction and start, the window procedure, session events, close,
//                        failures, toast, settings
//   ViewerFrame.cpp      the frame, capture, first-frame and hardware duties, device changes
//   ViewerPlacement.cpp  where a window opens and the placement the last window saves
//
// Background work never holds the window: it posts one of the private messages below to the
// window's handle, and the handler applies the result on the UI thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/IGpuUser.h"
#include "app/Options.h"
#include "app/PixelRect.h"
#include "app/UserSettings.h"
#include "app/Win32Window.h"
#include "app/WindowPlacement.h"
#include "app/WindowRequest.h"
#include "canvas/ViewState.h"
#include "commands/CommandRegistry.h"
#include "image/DecodedImage.h"

namespace lumora {

class GpuDevice;
class GpuImage;
class ImageCanvas;
class ImageSession;
class ImGuiRenderer;
class LumoraApp;
class StartupWork;
class ThumbnailTextures;
class WindowSurface;

// Private messages (WM_APP = 0x8000) posted to a viewer window; handled only once it started.
namespace viewermsg {
constexpr win::UINT AdoptHardware = win::WM_APP + 1;
constexpr win::UINT Session = win::WM_APP + 2;
constexpr win::UINT OpenWaiting = win::WM_APP + 20;
constexpr win::UINT ThumbnailsReady = win::WM_APP + 21;
constexpr win::UINT HardwareAdopted = win::WM_APP + 22;
}  // namespace viewermsg

class ViewerWindow : public Win32Window, public IGpuUser {
public:
    static constexpr int32_t kDefaultWidth = 1100;
    static constexpr int32_t kDefaultHeight = 720;
    static constexpr int32_t kMaxExtraFrames = 48;
    static constexpr uint32_t kToastMs = 4500;
    static constexpr uint64_t kToastTimer = 1;

    // Creates the Win32 window and starts it. A failed start releases what the window made,
    // destroys its Win32 window, tells the application and passes the failure on.
    static std::shared_ptr<ViewerWindow> Open(LumoraApp& app, const WindowRequest& request);
    // The window's state without a Win32 window, GPU objects or session: the commands only.
    explicit ViewerWindow(LumoraApp& app);
    ~ViewerWindow() override;

    // [SECTION] Messages
    win::LRESULT OnMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;
    // A failure that left OnMessage: a lost device is rebuilt; anything else (and a failed
    // rebuild) takes the crash path with quit code 1.
    void OnUnhandled(std::exception_ptr error) override;

    // [SECTION] Services the application calls
    bool BringToFront();
    void ShowToast(const std::string& text);
    void ApplySetting(const std::string& key);
    // Clears the bar note and opens the path in this window's session.
    void OpenPath(const std::string& path);
    // Started and not closed.
    bool IsLive() const { return Started && !Closed; }
    // Asks for n more frames (at most 48 queued) and repaints.
    void Wake(int32_t n = 1);

    // [SECTION] Frame (ViewerFrame.cpp)
    void Paint();
    // Draws and presents one frame; the result is the present's HRESULT.
    int32_t DrawFrame(WindowSurface& surface);
    void AfterFrame();
    // The back buffer as a PNG file at `path`.
    void Capture(const std::string& path);
    void OnHardwareAdopted();
    void ReleaseGpu() override;
    void AttachGpu(const std::shared_ptr<GpuDevice>& device) override;
    void Resized();

    // [SECTION] Pictures
    void DrainSession();
    void SetImage(DecodedImagePtr picture);
    void UpdateTitle();
    void SetWindowIcon();
    // The picture's size in source pixels, (0, 0) without one.
    SizeF ImageSize() const;
    // The canvas area: the client area less the bar.
    SizeF Viewport() const;
    float BarHeight() const;
    int32_t DefaultFit() const;

    // [SECTION] Placement (ViewerPlacement.cpp)
    static std::optional<PixelRect> StartBounds(LumoraApp& app, const WindowRequest& request,
                                                bool& maximized);
    std::optional<PixelRect> CascadeBounds() const;
    PixelRect NormalScreenRect(const MonitorArea& area) const;
    PixelRect NormalWorkspaceRect(bool& maximized) const;
    static std::optional<MonitorArea> MonitorOf(const PixelRect& rect);
    static std::optional<MonitorArea> AreaOf(win::HMONITOR monitor);
    void SaveWindowPlacement();

    // [SECTION] State shared by the window's concerns
    LumoraApp& App;
    const lumora::Options& Options;
    std::shared_ptr<StartupWork> Work;  // the first window only
    UserSettings& Settings;
    std::unique_ptr<WindowSurface> Surface;
    int32_t SurfaceGeneration = 0;
    std::shared_ptr<ImGuiRenderer> Renderer;
    std::unique_ptr<ImageCanvas> Canvas;
    DecodedImagePtr CurrentImage;
    std::unique_ptr<GpuImage> CurrentTexture;
    std::optional<std::string> CurrentPath;
    // The bar note: a failure text (or a label) shown in place of the file's details.
    std::optional<std::string> ErrorText;
    std::unique_ptr<ImageSession> Session;
    ViewState View;
    CommandRegistry Commands;
    std::unique_ptr<ThumbnailTextures> Textures;
    int32_t ThumbnailCap = 700;
    // The filmstrip or the grid is visible.
    bool ShowsThumbnails = false;
    float Scale = 1.0f;
    int32_t ClientWidth = 1;
    int32_t ClientHeight = 1;
    int64_t LastFrameTicks = 0;  // steady clock, nanoseconds
    int32_t ExtraFrames = 0;
    std::vector<std::function<void()>> DeferredActions;
    std::optional<std::string> Toast;
    std::optional<std::string> ShotPath;
    bool Started = false;
    bool Closed = false;
    bool Presented = false;
    bool HardwareSeen = false;
    bool ShotTaken = false;
    bool BarVisible = true;
    bool Fullscreen = false;
    std::optional<win::WINDOWPLACEMENT> SavedPlacement;  // before full screen

    // Makes the window (Open); public for make_shared only.
    struct Windowed {};
    ViewerWindow(Windowed, LumoraApp& app, const WindowRequest& request,
                 const std::optional<PixelRect>& bounds, bool maximized);

private:
    void Start(const WindowRequest& request);
    win::LRESULT HandleMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
    bool HandlePrivate(win::UINT message, win::LRESULT& result);
    void Closing();
    void ReleaseWindowResources();
    void MarkStart(const char* name) const;
    void Crash(std::exception_ptr error);
};

}  // namespace lumora

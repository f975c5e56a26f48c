// The viewer window: one top-level window with its own Dear ImGui context, swap chain, picture
// canvas, viewing session and command registry. All windows live on the one UI thread; the
// application object (LumoraApp) creates them from its queue of requests and lets one window
// draw at a time.
//
// The window itself is the frame, the input route, the bar and the state every
// concern reads (the picture, the session, the view, the commands, the client size); its files
// are ViewerWindow.cpp, ViewerMessages.cpp (messages ids in ViewerMessages.h), ViewerFrame.cpp,
// ViewerInput.cpp (drag state in ViewerInput.h), ViewerCommands.cpp and
// ViewerBar.cpp. Every further concern is a class with its own state, declared beside its files
// and reached through the window's member of that name:
//   Look            ViewerLook.h            the look options and the probe bar
//   Inspect         ViewerInspection.h      histogram, info panel and compare
//   Editor          ViewerEdit.h            edit mode and the crop tool
//   Export          ViewerExport.h          save as, the estimate, batch conversion, packing
//   Files           ViewerFiles.h           file commands, paste, the filmstrip and grid mode
//   AppCommands     ViewerAppCommands.h     menus, about, reports, settings and updates
//   WindowCommands  ViewerWindowCommands.h  new windows, the open dialog, the close guard
//   Placement       ViewerPlacement.h       where a window opens, full screen, the saved place
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "canvas/ViewState.h"
#include "commands/CommandRegistry.h"
#include "common/PixelRect.h"
#include "frame/IGpuUser.h"
#include "frame/Win32Window.h"
#include "image/DecodedImage.h"
#include "panels/TextPrompt.h"

namespace lumora {

class CommandBox;
class GpuDevice;
class GpuImage;
class IAppHost;
class ImageCanvas;
class ImageSession;
class ImGuiRenderer;
class KeyList;
class MenuBar;
class StartupWork;
class ViewerAppCommands;
class ViewerEdit;
class ViewerExport;
class ViewerFiles;
class ViewerInspection;
class ViewerLook;
class ViewerPlacement;
class ViewerWindowCommands;
class WindowSurface;
struct Options;
struct UserSettings;
struct ViewerInputState;
struct WindowRequest;

class ViewerWindow : public Win32Window, public IGpuUser {
public:
    static constexpr int32_t kDefaultWidth = 1100;
    static constexpr int32_t kDefaultHeight = 720;
    static constexpr int32_t kMaxExtraFrames = 48;
    static constexpr uint32_t kToastMs = 4500;
    static constexpr uint64_t kToastTimer = 1;
    // The longest dropped name taken, in UTF-16 units.
    static constexpr uint32_t kMaxDropUnits = 0x7FFF;

    // Creates the Win32 window and starts it. A failed start releases what the window made,
    // destroys its Win32 window, tells the application and passes the failure on.
    static std::shared_ptr<ViewerWindow> Open(IAppHost& app, const WindowRequest& request);
    // The window's state without a Win32 window, GPU objects or session: the commands only.
    explicit ViewerWindow(IAppHost& app);
    ~ViewerWindow() override;

    // [SECTION] Messages
    win::LRESULT OnMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;
    // A failure that left OnMessage: a lost device is rebuilt; anything else (and a failed
    // rebuild) takes the crash path with quit code 1.
    void OnUnhandled(std::exception_ptr error) override;

    // [SECTION] Services the application calls
    bool BringToFront();
    void ShowToast(const std::string& text);
    // Takes `text` out of the bar when it is the toast shown: a notice whose condition has
    // ended (a warning about edits that are gone) must not stay to invite the next key.
    void WithdrawToast(const std::string& text);
    void ApplySetting(const std::string& key);
    // Clears the bar note and opens the path in this window's session.
    void OpenPath(const std::string& path);
    // Started and not closed.
    bool IsLive() const { return Started && !Closed; }
    // Asks for n more frames (at most 48 queued) and repaints.
    void Wake(int32_t n = 1);
    // min(c + n + (1 when c is 0), 48): a wake from rest gives two further frames.
    static int32_t WakeCount(int32_t current, int32_t n);
    // Runs `action` after the current frame (at once outside a frame).
    void Defer(std::function<void()> action);
    void RunDeferred();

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
    // Asks the session for the full picture once the view magnifies a reduced one by over 1 %.
    void CheckFullResolution();
    // The picture's size in source pixels, (0, 0) without one.
    SizeF ImageSize() const;
    // The canvas area: the client area less the bar.
    SizeF Viewport() const;
    float BarHeight() const;
    int32_t DefaultFit() const;

    // [SECTION] Input (ViewerInput.cpp)
    void Key(win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
    // The key route; true when the key was used (a dropped key wakes nothing).
    bool ProcessKey(int32_t vk, bool down, bool ctrl, bool shift, bool alt);
    bool OverlayKey(int32_t vk, bool ctrl, bool shift);
    void Button(int32_t button, bool down);
    void MouseMove(float x, float y);
    // Wheel notches (120 a notch; fractions count) with Ctrl held or not.
    void Wheel(float steps, bool ctrl);
    void ReleaseHeldInput();
    void MiddlePress();
    void MiddleMove();
    void StepZoom(bool zoomIn);
    void ToggleActualSize(std::optional<PointF> at);
    // The wheel zooms for "zoom" without Ctrl and for "browse" with it.
    static bool WheelZooms(const std::string& wheelSetting, bool ctrl);
    // Where a window that was maximised goes when a middle drag pulls it out: the pointer keeps
    // its relative place across the width, and at most the top 24 pixels are skipped.
    static PixelRect RestoredDragRect(win::POINT cursor, win::POINT dragCursor,
                                      const win::RECT& dragRect, int32_t normalWidth,
                                      int32_t normalHeight);
    bool ImGuiWantsText() const;
    bool ImGuiWantsMouse() const;

    // [SECTION] Commands (ViewerCommands.cpp)
    void SetUpCommands();
    void RegisterBrowseCommands();
    void RegisterViewCommands();
    void RegisterAppCommands();

    // [SECTION] Interface (ViewerBar.cpp)
    void DrawUi();
    void DrawBar();
    void DrawToolButtons(float b, float g);
    void DrawEmptyScreen();
    // The bar's status text: the grid's summary, a toast, or the picture's position, name and
    // details; then the look badges.
    struct StatusFacts {
        int32_t Index = -1;  // in the listing, -1 without one
        int32_t Count = 0;
        std::optional<std::string> Path;
        std::optional<std::string> Toast;
        std::optional<std::string> ErrorText;
        DecodedImagePtr Image;
        bool Grid = false;     // the thumbnail grid is shown
        int32_t Selected = 0;  // cells selected in the grid
        std::string Badges;    // the look badges, kept after a toast and in the grid alike
    };
    static std::string StatusText(const StatusFacts& facts);
    // "—" without a picture, else the zoom in whole percent.
    static std::string ZoomText(bool picture, float zoom);

    // [SECTION] State shared by the window's concerns
    // Bad UTF-8 in a name shows as U+FFFD.
    static std::string DisplayName(const std::string& path);
    IAppHost& App;
    const lumora::Options& Options;
    std::shared_ptr<StartupWork> Work;  // the first window only
    UserSettings& Settings;
    std::unique_ptr<WindowSurface> Surface;
    int32_t SurfaceGeneration = 0;
    std::shared_ptr<ImGuiRenderer> Renderer;
    std::unique_ptr<ImageCanvas> Canvas;
    DecodedImagePtr CurrentImage;
    std::unique_ptr<GpuImage> CurrentTexture;
    // CurrentTexture holds level 0 only: the first window's picture before its first frame is
    // on screen; the full chain follows right after (AfterFrame).
    bool CurrentTextureOneLevel = false;
    std::optional<std::string> CurrentPath;
    // The bar note: a failure text (or a label) shown in place of the file's details.
    std::optional<std::string> ErrorText;
    std::unique_ptr<ImageSession> Session;
    ViewState View;
    CommandRegistry Commands;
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
    bool Exercise = false;  // LUMORA_EXERCISE is "1"

    PointF MousePos;  // in client pixels

    // The command panels, made with the commands; a null panel is closed.
    std::unique_ptr<lumora::CommandBox> CommandBox;
    std::unique_ptr<lumora::KeyList> KeyList;
    std::unique_ptr<MenuBar> Menu;
    TextPrompt Prompt;

    // Makes the window (Open); public for make_shared only.
    struct Windowed {};
    ViewerWindow(Windowed, IAppHost& app, const WindowRequest& request,
                 const std::optional<PixelRect>& bounds, bool maximized);

    // [SECTION] The concerns, each declared beside its files
    std::unique_ptr<ViewerInputState> Input;
    std::unique_ptr<ViewerLook> Look;
    std::unique_ptr<ViewerInspection> Inspect;
    std::unique_ptr<ViewerEdit> Editor;
    std::unique_ptr<ViewerExport> Export;
    std::unique_ptr<ViewerFiles> Files;
    std::unique_ptr<ViewerAppCommands> AppCommands;
    std::unique_ptr<ViewerWindowCommands> WindowCommands;
    std::unique_ptr<ViewerPlacement> Placement;

private:
    void MakeConcerns();
    void Start(const WindowRequest& request);
    win::LRESULT HandleMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
    bool HandlePrivate(win::UINT message, win::LRESULT& result);
    void Closing();
    void ReleaseWindowResources();
    void MarkStart(const char* name) const;
    void Crash(std::exception_ptr error);
    // The file under the pointer in the filmstrip or grid.
    std::optional<std::string> CellPathAt(PointF point) const;
};

}  // namespace lumora

// The viewer window: one top-level window with its own Dear ImGui context, swap chain, picture
// canvas, viewing session and command registry. All windows live on the one UI thread; the
// application object (LumoraApp) creates them from its queue of requests and lets one window
// draw at a time.
//
// One file per concern:
//   ViewerWindow.cpp     construction and start, close, failures, toast, settings, session
//                        events
//   ViewerMessages.cpp   the window procedure
//   ViewerFrame.cpp      the frame, capture, first-frame and hardware duties, device changes
//   ViewerPlacement.cpp  where a window opens and the placement the last window saves
//   ViewerInput.cpp      the key route, mouse, wheel, pan, zoom and the middle-button drag
//   ViewerCommands.cpp   the command table
//   ViewerBar.cpp        the interface pass: the bar, its tool buttons and the empty screen
//   ViewerEdit.cpp       edit mode: the panel's delegates, history, preview renders, closing
//   ViewerCrop.cpp       the crop tool: its rectangle, the mouse and the overlay
//   ViewerFiles.cpp      file commands: copy, rename, delete to the Trash, undo, reveal
//   ViewerPaste.cpp      paste of a file or a picture from the clipboard
//   ViewerStrip.cpp      the filmstrip and the thumbnail textures
//   ViewerGrid.cpp       grid mode: its keys, selected files, copy and delete
//   ViewerWindowCommands.cpp  new windows, the open dialog's commands, the close guard
//   ViewerDialogs.cpp    the open dialog (zenity or the portal in a nested loop, else a prompt)
//   ViewerAppCommands.cpp     menus, about, reports, settings, the update question and updates
//
// Background work never holds the window: it posts one of the private messages below to the
// window's handle, and the handler applies the result on the UI thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/UserSettings.h"
#include "canvas/CanvasOptions.h"
#include "canvas/ViewState.h"
#include "commands/CommandRegistry.h"
#include "commands/EditTools.h"
#include "common/PixelRect.h"
#include "common/UtcTime.h"
#include "edit/EditModel.h"
#include "edit/TextureOps.h"
#include "export/ExportOptions.h"
#include "files/BatchSettings.h"
#include "files/SafeReplace.h"
#include "frame/IGpuUser.h"
#include "frame/Win32Window.h"
#include "frame/WindowPlacement.h"
#include "frame/WindowRequest.h"
#include "image/DecodedImage.h"
#include "metadata/MetadataReaders.h"
#include "panels/TextPrompt.h"
#include "pixels/Histogram.h"
#include "reports/ErrorReports.h"
#include "startup/Options.h"

namespace lumora {

class AboutBox;
class CommandBox;
class DrawReplay;
class EditJobs;
class EditPanel;
class ExportPanel;
class GpuDevice;
class GpuImage;
class GridView;
struct PasteResult;
class KeyList;
class MenuBar;
class PackPanel;
class ReportsPanel;
class SettingsPanel;
class ImageCanvas;
class ImageSession;
class ImGuiRenderer;
class IAppHost;
class StartupWork;
struct ExportExchange;
struct PackOutcome;
class ThumbnailTextures;
class UpdateQuestionBox;
struct UpdateStatus;
class WindowSurface;

// Private messages (WM_APP = 0x8000) posted to a viewer window; handled only once it started.
namespace viewermsg {
constexpr win::UINT AdoptHardware = win::WM_APP + 1;
constexpr win::UINT Session = win::WM_APP + 2;
constexpr win::UINT Clipboard = win::WM_APP + 3;
constexpr win::UINT Analysis = win::WM_APP + 4;  // histogram and metadata
constexpr win::UINT Export = win::WM_APP + 5;
constexpr win::UINT Edit = win::WM_APP + 6;
constexpr win::UINT Update = win::WM_APP + 7;
constexpr win::UINT Report = win::WM_APP + 8;
constexpr win::UINT ExerciseKey = win::WM_APP + 10;
constexpr win::UINT ExerciseShot = win::WM_APP + 11;
constexpr win::UINT ShellDone = win::WM_APP + 13;  // a browser or folder start failed
constexpr win::UINT OpenWaiting = win::WM_APP + 20;
constexpr win::UINT ThumbnailsReady = win::WM_APP + 21;
constexpr win::UINT HardwareAdopted = win::WM_APP + 22;
constexpr win::UINT HandOvers = win::WM_APP + 23;
}  // namespace viewermsg

class ViewerWindow : public Win32Window, public IGpuUser {
public:
    static constexpr int32_t kDefaultWidth = 1100;
    static constexpr int32_t kDefaultHeight = 720;
    static constexpr int32_t kMaxExtraFrames = 48;
    static constexpr uint32_t kToastMs = 4500;
    static constexpr uint64_t kToastTimer = 1;
    // The longest dropped name taken, in UTF-16 units.
    static constexpr uint32_t kMaxDropUnits = 0x7FFF;
    // The edit tools, one bar button and one command each.
    static constexpr const std::array<lumora::EditTool, 6>& EditTool = EditTools::Rows;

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
    // The session event handlers of later concerns start neutral.
    // The picture's size in source pixels, (0, 0) without one.
    SizeF ImageSize() const;
    // The canvas area: the client area less the bar.
    SizeF Viewport() const;
    float BarHeight() const;
    int32_t DefaultFit() const;
    // Heights and widths of the panels of later concerns (neutral until they exist).
    float ProbeHeight() const;  // ViewerProbe.cpp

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

    // [SECTION] Placement (ViewerPlacement.cpp)
    static std::optional<PixelRect> StartBounds(IAppHost& app, const WindowRequest& request,
                                                bool& maximized);
    std::optional<PixelRect> CascadeBounds() const;
    PixelRect NormalScreenRect(const MonitorArea& area) const;
    PixelRect NormalWorkspaceRect(bool& maximized) const;
    static std::optional<MonitorArea> MonitorOf(const PixelRect& rect);
    static std::optional<MonitorArea> AreaOf(win::HMONITOR monitor);
    void SaveWindowPlacement();
    // Enters or leaves full screen on the window's monitor; leaving restores the placement.
    void ToggleFullscreen();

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
    std::unique_ptr<ThumbnailTextures> Textures;
    int32_t ThumbnailCap = 700;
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
    bool BarBeforeFullscreen = true;
    std::optional<win::WINDOWPLACEMENT> SavedPlacement;  // before full screen
    bool Exercise = false;                               // LUMORA_EXERCISE is "1"
    bool GridShown = false;
    bool FilmstripShown = false;
    // The filmstrip or the grid is visible: the window draws thumbnails.
    bool ShowsThumbnails() const { return GridShown || FilmstripShown; }
    bool HistogramShown = false;
    bool InfoShown = false;
    int32_t PendingStripMove = 0;

    // Compare and save-as preview pictures (drawn as a pair split at Split).
    DecodedImagePtr PinnedImage;
    std::unique_ptr<GpuImage> PinnedTexture;
    std::unique_ptr<GpuImage> PreviewTexture;
    bool PreviewActive = false;
    float Split = 0.5f;

    // Input state.
    PointF MousePos;
    PointF PanFrom;
    bool Panning = false;
    bool DraggingSplit = false;
    bool MouseTracked = false;
    std::optional<std::string> MiddlePressedPath;
    bool WindowDragging = false;
    bool DragStartedMaximised = false;
    win::POINT DragCursor;
    win::RECT DragWindowRect;

    // Panels. Those of later concerns stay null until they are made; a null panel is closed.
    std::unique_ptr<lumora::CommandBox> CommandBox;
    std::unique_ptr<lumora::KeyList> KeyList;
    std::unique_ptr<MenuBar> Menu;
    TextPrompt Prompt;
    std::unique_ptr<AboutBox> About;
    std::unique_ptr<lumora::SettingsPanel> SettingsPanel;
    std::unique_ptr<lumora::ExportPanel> ExportPanel;
    std::unique_ptr<lumora::EditPanel> EditPanel;
    std::unique_ptr<lumora::PackPanel> PackPanel;
    std::unique_ptr<lumora::ReportsPanel> ReportsPanel;
    std::function<void()> ClosePackPanel;
    std::function<void()> CloseReportsPanel;

    // Edit mode and crop tool (ViewerEdit.cpp, ViewerCrop.cpp); the discard guard's kDiscardMs
    // and DiscardDeadline are shared with the window's close command.
    static constexpr float kAutoLevelsClip = 0.005f;
    // The part of the crop rectangle a drag holds.
    enum class CropPart : int32_t {
        None = 0,
        Move = 1,
        TopLeft = 2,
        Top = 3,
        TopRight = 4,
        Left = 5,
        Right = 6,
        BottomLeft = 7,
        Bottom = 8,
        BottomRight = 9,
        New = 10,
    };
    struct CropBox {
        float X = 0, Y = 0, Width = 0, Height = 0;
    };
    // round(324 s) while the editor is open, else 0: the canvas leaves it free at the right.
    float EditWidth() const;
    bool EditOpen() const;
    EditState CurrentEditState() const;
    bool EditDirty() const;
    void SyncEditFlags();
    // While the editor is open the window stays on its picture: commands ask EditLocked, and
    // the session's navigation guard, EditGuard, also says why with a toast.
    bool EditLocked() const { return EditOpen(); }
    bool EditGuard();
    void RegisterEditCommands();
    void OpenEdit();
    void OpenTool(int32_t tab, bool crop);
    void StartEdit(const DecodedImagePtr& picture);
    void CloseEdit(bool force);
    void CommitLook();
    void ApplyShape(const EditStep& step);
    void StepHistory(bool undo);
    void ResetEdits();
    void RunAutoLevels();
    void ScheduleEditRender();
    void OnEditMessage();
    void OpenSaveAsEdited();
    void DrawEdit();
    bool CropActive() const;
    PointF ImageToScreen(PointF point) const;
    PointF ScreenToImage(PointF point) const;
    void StartCrop();
    void RefitCrop();
    void ApplyCrop();
    CropPart HitCrop(PointF point) const;
    void CropPress();
    void CropMove();
    void CropRelease();
    void DrawCropOverlay();
    // The crop aspect (0 free): the panel's, with anything not finite or not above 0 as free.
    float CropAspect() const;
    std::shared_ptr<EditJobs> Edit;
    DecodedImagePtr EditOriginal;
    ImageInfo EditInfo;
    EditHistory History;
    int32_t EditWidthPx = 0;  // EditSize: the edited picture as it stands
    int32_t EditHeightPx = 0;
    bool CropPending = false;
    CropBox CropRect;
    CropPart CropGrab = CropPart::None;
    PointF CropAnchor;
    PointF CropPressPoint;
    CropBox CropAtPress;
    // The full-size decode of the editor (tests put their own).
    std::function<DecodedImage(const std::string&)> EditLoader;
    // Where the full-size render of the edit goes: the Save as dialogue of the shown file.
    std::function<void(DecodedImagePtr)> SaveAsEdited;
    // Milliseconds of the monotonic clock (tests put their own).
    std::function<int64_t()> EditClock;

    // Look options, probe, histogram, info and compare (ViewerLook.cpp, ViewerProbe.cpp,
    // ViewerHistogram.cpp, ViewerInfo.cpp, ViewerCompare.cpp)
    // The look state: per window, never saved, kept when another picture is shown.
    ChannelView Channel = ChannelView::Color;
    bool IgnoreAlpha = false;
    bool RawValues = false;
    bool TilePreview = false;
    bool TileShift = false;  // kept while tiles are off, applies again when they return
    float Exposure = 0.0f;   // stops, -10..10 through the commands
    float Gamma = 1.0f;      // 0.2..4 through the commands
    bool ProbeShown = false;
    // What the canvas draws with this frame.
    CanvasOptions CanvasOptionsNow() const;
    void RegisterArtistCommands();
    // "   [Red only, tiles, +1.5 EV]" for the bar; empty at the defaults.
    std::string LookBadges() const;
    // Called whenever the shown picture changes: drops the held sample, restarts the tools
    // that are on.
    void LookPictureChanged();

    struct ProbeSample {
        bool Found = false;
        int32_t X = 0, Y = 0;  // in the full-size picture
        uint8_t R = 0, G = 0, B = 0, A = 0;
        bool operator==(const ProbeSample&) const = default;
    };
    ProbeSample HeldSample;
    std::optional<std::string> ProbeHex;
    // The probe bar's line for ProbeLineFor, formatted once per sample instead of every frame.
    ProbeSample ProbeLineFor;
    std::string ProbeLine;
    std::shared_ptr<DrawReplay> ProbeReplay;  // the swatch and line as drawn last
    bool ProbeCopyRequested = false;
    // The stored pixel under a client point (channel, exposure and gamma change nothing).
    ProbeSample ProbeAt(PointF point) const;
    // "#RRGGBB", plus "AA" when the pixel is not opaque.
    static std::string HexOf(const ProbeSample& sample);
    // The probe bar's line for a held sample.
    static std::string ProbeText(const ProbeSample& sample);
    void DrawProbeBar();
    // After the frame: the clicked colour goes to the clipboard.
    void CopyProbeIfAsked();

    // The two background jobs touch only these slots (and post Analysis to the handle), so a
    // job that outlives its window writes into memory it shares, not into a freed window.
    struct InspectionSlots {
        std::atomic<DecodedImagePtr> HistogramSource;
        std::atomic<std::shared_ptr<const Histogram>> HistogramResult;
        std::atomic<std::shared_ptr<const std::string>> MetadataPath;
        std::atomic<std::shared_ptr<const ImageMetadata>> Metadata;
    };
    std::shared_ptr<InspectionSlots> Inspection = std::make_shared<InspectionSlots>();
    int32_t HistogramJobs = 0;  // started, for the once-per-picture rule
    int32_t MetadataJobs = 0;
    void ToggleHistogram();
    void ToggleInfo();
    void StartHistogram();
    void StartMetadata();
    void DrawHistogram();
    // The bars' heights (fractions of full height, four passes of 256) of the result drawn last,
    // worked out once per result instead of once per frame.
    std::shared_ptr<const Histogram> BarsFor;
    std::vector<float> Bars;
    // The histogram's and the info panel's geometry, replayed while their inputs stay
    // (made on first use; shared_ptr so this header needs no Dear ImGui).
    std::shared_ptr<DrawReplay> HistogramReplay;
    std::shared_ptr<DrawReplay> InfoReplay;
    void DrawInfo();
    // One row of the info panel; both texts drawn literally.
    static void InfoRow(const std::string& label, const std::string& value);
    // The info panel's rows before the metadata, as (label, value); a heading has no value.
    struct InfoLine {
        std::string Label;
        std::optional<std::string> Value;  // none: a heading
    };
    std::vector<InfoLine> InfoLines() const;
    // The rows the panel draws, made by InfoLines and kept with what they were made from and
    // the key of their text: made again when the picture, the path or the metadata change, and
    // otherwise at most once every kInfoRefreshMs so that the file's size and date follow the
    // disk without a stat and a round of formatting every frame.
    static constexpr int64_t kInfoRefreshMs = 1000;
    struct InfoRowsCache {
        bool Valid = false;
        // Weak: the rows must not keep a picture alive after it was left (it may be large);
        // an expired one still never compares equal to another.
        std::weak_ptr<const DecodedImage> Picture;
        std::optional<std::string> Path;
        std::shared_ptr<const std::string> MetadataPath;
        std::shared_ptr<const ImageMetadata> Metadata;
        int64_t MadeAt = 0;  // IAppHost::TickCount
        std::vector<InfoLine> Lines;
        uint64_t Key = 0;
    };
    InfoRowsCache InfoRows;
    const InfoRowsCache& ShownInfoRows();
    // A file size for people: "n bytes", then whole KB, then MB with one decimal.
    static std::string Bytes(int64_t n);

    void TogglePin();
    void Unpin();
    // True when a press grabs the divider (called before panning starts).
    bool TryGrabSplit();
    // Compare is drawn: a pinned picture, or the save-as preview.
    bool CompareShown() const;
    void DrawCompare();

    // Save as, size estimate, batch conversion and channel packing (ViewerExport.cpp,
    // ViewerBatch.cpp, ViewerPack.cpp)
    using EncodeFn = std::function<std::vector<uint8_t>(
        const DecodedImage& image, const ExportOptions& options, std::span<const uint8_t> exif)>;
    using DecodeFn = std::function<DecodedImage(const std::string& path, const DecodeRequest&)>;
    using SaveDialogFn = std::function<std::optional<std::string>(
        const std::string& suggested, const std::string& filter, const std::string& extension)>;
    using FolderDialogFn = std::function<std::optional<std::string>(const std::string& title)>;
    static constexpr int32_t kEstimateWaitMs = 250;
    void RegisterExportCommands();
    void RegisterPackCommands();
    void OpenSaveAs();
    void OpenSaveAs(DecodedImagePtr source, bool carryExif, std::optional<std::string> name);
    void OnExportChanged();
    void CloseExport();
    void ScheduleEstimate();
    void OnExportMessage();
    void DoSave();
    // Places the save-as result at `target` (the dialog's or the text prompt's answer).
    void SaveChosen(const std::string& target);
    // The text prompt in place of a save or folder dialog when no dialog can be shown.
    void AskSavePath(const std::string& suggested);
    void AskOutputFolder(const std::string& title);
    static std::optional<std::string> SavePathRefusal(const std::string& path);
    void OpenBatch();
    void StartBatch(std::vector<std::string> files);
    void OpenPack();
    void BuildPack();
    void OnPackMessage();
    // Stops what the window's export work still runs: estimates, a full-picture load, a batch.
    void StopExportWork();
    void UpdatePreviewActive();
    // The estimated file size of a DDS export: bytes a pixel by block format, 4/3 with mip
    // levels, 128 header bytes; saturating.
    static int64_t DdsSize(int32_t width, int32_t height, const ExportOptions& options);
    // "Result: W x H, about SIZE (P% of the original file)"; no percentage without a source size.
    static std::string EstimateText(int32_t width, int32_t height, int64_t bytes,
                                    int64_t sourceBytes);
    // The path the save dialog proposes.
    static std::string SuggestedSavePath(const std::optional<std::string>& shownPath,
                                         const std::string& pasteFolder,
                                         const std::optional<std::string>& suggestedName,
                                         ExportFormat format);
    // The toast after a save.
    static std::string SavedText(const std::string& target, const PlaceResult& placed,
                                 int64_t bytes);
    // The lines the panel shows when a batch ends.
    static std::string BatchSummary(const BatchResult& result, int32_t files);
    // Encoded bytes written beside `target` as a ".part" file and put in place; the file is
    // removed again when anything fails.
    static PlaceResult WriteAndPlace(const std::string& target, std::span<const uint8_t> bytes,
                                     const SafeReplace::RecycleFn& recycle);
    // The encoded result decoded for the canvas (through a private temporary file that is
    // always deleted); null when it cannot be decoded.
    static DecodedImagePtr DecodePreview(std::span<const uint8_t> encoded, ExportFormat format);
    // Decodes each named file once (paths compared without regard to case) and packs them.
    static PackOutcome PackPictures(const std::array<std::optional<std::string>, 4>& files,
                                    const std::array<ChannelSource, 4>& sources,
                                    const DecodeFn& decode);
    ExportOptions LastExportOptions;
    DecodedImagePtr SaveSource;
    std::optional<std::string> SuggestedName;
    bool CarryExif = true;
    std::shared_ptr<ExportExchange> Exchange;
    std::stop_source BatchCancel;
    // Seams: the encoder, decoder, dialogs and trash the export work uses.
    EncodeFn Encoder;
    DecodeFn Decoder;
    SaveDialogFn SaveDialog;
    FolderDialogFn FolderDialog;
    SafeReplace::RecycleFn Recycle;

    // [SECTION] File operations, filmstrip and grid mode (ViewerFiles.cpp, ViewerPaste.cpp,
    // ViewerStrip.cpp, ViewerGrid.cpp)
    // One undoable delete or rename: the action returns a failure text, none on success.
    struct UndoEntry {
        std::string Label;
        std::function<std::optional<std::string>()> Action;
    };
    // The copy job's result, handed to the UI thread (WM_APP+3). Shared with the pool job so a
    // window closed meanwhile leaves the job nothing dangling to write to.
    struct ClipboardHandOff {
        std::mutex Lock;
        std::optional<DecodedImagePtr> Picture;
        std::optional<std::string> Message;
    };
    // One filmstrip cell in window pixels.
    struct StripCell {
        int32_t Index = 0;
        PointF Min;
        PointF Max;
    };
    // The strip's run of cells: files first .. first + count - 1.
    struct StripRun {
        int32_t First = 0;
        int32_t Count = 0;
    };
    void RegisterFileCommands();
    void RegisterFilmstripCommands();
    void RegisterGridCommands();
    // The shown file exists now (CurrentPath set and a file there).
    bool ShownFileExists() const;
    void ClearImage();
    // Where save-as proposes a picture without a file.
    std::string PasteFolder() const;
    // XDG_PICTURES_DIR (environment, then user-dirs.dirs), else ~/Pictures, else home.
    static std::string PicturesFolder();
    void CopyPicture();
    void PutOnClipboard(const DecodedImage& picture);
    void OnClipboardMessage();
    void DeleteCurrent();
    void RenameCurrent();
    void DoRename(const std::string& from, const std::string& to);
    // The prompt's objection to renaming `from` to `to`: another file already has that name. A
    // name leading to the same file (same name, or a change of case on a case-blind disk) passes.
    static std::optional<std::string> RenameObjection(const std::string& from,
                                                      const std::string& to);
    void UndoLast();
    void Paste();
    // Steps 2-9 of a paste, on what the clipboard gave.
    void ApplyPaste(PasteResult pasted);
    // Restores `paths` in order, stopping at the first failure, whose text is the result.
    static std::optional<std::string> RestoreInOrder(
        const std::vector<std::string>& paths,
        const std::function<std::optional<std::string>(const std::string&)>& restore);
    // The strip's run for `slots` that fit, the current index and the number of files.
    static StripRun StripRunFor(int32_t slots, int32_t index, int32_t files);
    // Cells that fit a strip of `clientWidth` with cell side c and gap g: at least one.
    static int32_t StripSlots(float clientWidth, float c, float g);
    float StripHeight() const;
    void DrawFilmstrip();
    int32_t StripCellAt(PointF point) const;
    uintptr_t ThumbnailTexture(const std::string& path, const DecodedImagePtr& thumbnail);
    void UpdateThumbnailUse();
    void ToggleGrid();
    void DrawGrid();
    void OpenFromGrid(int32_t index);
    bool GridKey(int32_t vk, bool ctrl, bool shift);
    // The selected grid cells inside the listing, ascending, as paths.
    std::vector<std::string> SelectedFiles() const;
    void CopySelectedFiles();
    void DeleteSelected();
    // The grid cursor after deleting n pictures with the cursor at `focus`: -1 for none.
    static int32_t CursorAfterDelete(int32_t focus, int32_t n, int32_t count);
    // Ctrl+wheel in the grid: notches of cell size.
    void GridZoom(float steps);
    // The file of the grid or strip cell under a window point.
    std::optional<std::string> GridCellPath(PointF point) const;
    // The owner id the clipboard and the trash take.
    unsigned long OwnerId() const { return static_cast<unsigned long>(Handle()); }
    std::vector<UndoEntry> UndoStack;
    std::optional<std::string> PasteBaseFolder;
    std::shared_ptr<ClipboardHandOff> ClipboardResult = std::make_shared<ClipboardHandOff>();
    std::vector<StripCell> StripCells;
    int32_t TextureGeneration = -1;
    bool ThumbnailsInUse = false;  // ShowsThumbnails as last seen after a frame
    std::unique_ptr<GridView> Grid;

    // Makes the window (Open); public for make_shared only.
    struct Windowed {};
    ViewerWindow(Windowed, IAppHost& app, const WindowRequest& request,
                 const std::optional<PixelRect>& bounds, bool maximized);

    // Window and application commands (ViewerWindowCommands.cpp, ViewerAppCommands.cpp,
    // ViewerDialogs.cpp)
    static constexpr int64_t kDiscardMs = 4000;
    // A week in UTC ticks of 100 ns.
    static constexpr int64_t kUpdateCheckTicks = 6'048'000'000'000;
    static constexpr const char* kUnsavedCloseText =
        "Unsaved edits. Press Ctrl+W again to close this window and discard them, or use Save "
        "as.";
    static constexpr const char* kReportNoticeText =
        "Lumora hit an error last time. Ctrl+K, \"error reports\" to review it.";
    static constexpr const char* kReadySentence =
        " Press Ctrl+K and choose \"Install the downloaded update\".";
    void RegisterWindowCommands();
    void ShowOpenDialog();
    // The chosen picture, none when cancelled or when no dialog could be shown (then the text
    // prompt asks for a path and `fallback` receives it later).
    std::optional<std::string> PickPicture(const std::optional<std::string>& title,
                                           std::function<void(const std::string&)> fallback);
    // Why a chosen path cannot be opened (not absolute, missing, a folder, a FIFO or another
    // special file); none for a regular file.
    static std::optional<std::string> PictureRefusal(const std::string& path);
    void NewWindow();
    void OpenInNewWindow();
    void CloseThisWindow();
    // The close guard: true when this request only warns (and arms `deadline`), false when
    // the window closes.
    static bool CloseWarns(bool unsavedEdits, int64_t now, int64_t& deadline);
    // The edit panel is open on changes nobody saved.
    bool HasUnsavedEdits() const;
    int64_t DiscardDeadline = 0;  // tick count in ms, shared with the edit mode's own guard

    void RegisterUpdateCommands();
    void RegisterMenuCommands();
    void RegisterReportCommands();
    void RegisterSettingsCommands();
    void AnswerUpdateQuestion(bool yes);
    void OpenInBrowser(const std::string& address);
    void OpenLicences();
    void OpenReports();
    void NoticePendingReports();
    void SendReport(int32_t index);
    void OnReportMessage();
    void SetUpSettings();
    void MakeDefaultViewer();
    void OnSettingChanged(const std::string& key);
    void StartAutoUpdateCheck();
    void CheckForUpdates(bool manual);
    void OnUpdateMessage();
    void InstallUpdate();
    // Whether the weekly check is due: never checked, a week or more ago, or a recorded time
    // later than now (a clock that was wrong must not stop the check for years).
    static bool UpdateCheckDue(const std::optional<UtcTime>& last, UtcTime now);
    // The toast after a check: a ready download always, anything else only for a manual check.
    static std::optional<std::string> UpdateToast(const UpdateStatus& status, bool manual);
    // The licence folder beside the program.
    static std::string LicenceFolder(const std::string& programFolder);
    std::vector<PendingReport> Reports;
    // The sentence of a finished upload, written on the pool and taken on the UI thread; shared
    // so that an upload that outlives the window writes into memory that still exists.
    struct TextSlot {
        std::mutex Lock;
        std::optional<std::string> Text;
        void Put(std::string text) {
            std::lock_guard lock(Lock);
            Text = std::move(text);
        }
        std::optional<std::string> Take() {
            std::lock_guard lock(Lock);
            return std::exchange(Text, std::nullopt);
        }
    };
    std::shared_ptr<TextSlot> ReportResult = std::make_shared<TextSlot>();
    // The toast of a browser or folder start that failed, from its waiting thread.
    std::shared_ptr<TextSlot> ShellResult = std::make_shared<TextSlot>();
    void OnShellMessage();
    // Starts `argv` without a shell; `failure` is toasted when it cannot start or ends badly.
    void StartShell(std::vector<std::string> argv, std::string failure);
    bool ManualUpdateCheck = false;
    std::unique_ptr<UpdateQuestionBox> UpdateBox;

private:
    void Start(const WindowRequest& request);
    win::LRESULT HandleMessage(win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
    bool HandlePrivate(win::UINT message, win::LRESULT& result);
    void Closing();
    void ReleaseWindowResources();
    void MarkStart(const char* name) const;
    void Crash(std::exception_ptr error);
    // The file under the pointer in the filmstrip or grid (none until they exist).
    std::optional<std::string> CellPathAt(PointF point) const;
};

}  // namespace lumora

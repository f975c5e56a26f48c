// The viewer window's export work (ViewerExport.cpp, ViewerBatch.cpp, ViewerPack.cpp): save as
// with its live size estimate and preview, batch conversion and channel packing. Every encode
// runs on the pool; results come back through the shared ExportExchange.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "edit/TextureOps.h"
#include "export/ExportOptions.h"
#include "files/BatchSettings.h"
#include "files/Dialogs.h"
#include "files/SafeReplace.h"
#include "image/DecodedImage.h"

namespace lumora {

class ExportPanel;
class PackPanel;
class ViewerWindow;
struct ExportExchange;
struct PackOutcome;

class ViewerExport {
public:
    explicit ViewerExport(ViewerWindow& window);
    ~ViewerExport();
    ViewerExport(const ViewerExport&) = delete;
    ViewerExport& operator=(const ViewerExport&) = delete;

    ViewerWindow& Window;

    std::unique_ptr<lumora::ExportPanel> ExportPanel;
    std::unique_ptr<lumora::PackPanel> PackPanel;
    std::function<void()> ClosePackPanel;
    using EncodeFn = std::function<std::vector<uint8_t>(
        const DecodedImage& image, const ExportOptions& options, std::span<const uint8_t> exif)>;
    using DecodeFn = std::function<DecodedImage(const std::string& path, const DecodeRequest&)>;
    // The dialogs wait for the user (or for a portal that may never answer), so they are called
    // on a pool thread; a copy of the hook is taken when the dialog is asked for.
    // `late` takes a choice made after the answer (a portal that answered only after its wait).
    using SaveDialogFn =
        std::function<DialogAnswer(const std::string& suggested, const std::string& filter,
                                   const std::string& extension, LateAnswer late)>;
    using FolderDialogFn = std::function<DialogAnswer(const std::string& title)>;
    static constexpr int32_t kEstimateWaitMs = 250;
    // Said when Save as or Choose folder is asked for while a dialog is still out.
    static constexpr const char* kDialogStillOpen = "The file dialog is still open.";
    void RegisterExportCommands();
    void RegisterPackCommands();
    void OpenSaveAs();
    void OpenSaveAs(DecodedImagePtr source, bool carryExif, std::optional<std::string> name);
    void OnExportChanged();
    void CloseExport();
    void ScheduleEstimate();
    void OnExportMessage();
    void DoSave();
    // Places the save-as result at `target` (the dialog's or the text prompt's answer), encoded
    // with `options`, else with the panel's.
    void SaveChosen(const std::string& target,
                    const std::optional<ExportOptions>& options = std::nullopt);
    // The panel's "Choose folder": the folder picker, for the batch's output folder.
    void ChooseFolder();
    // A save dialog or folder picker is out: a second one is not opened meanwhile.
    bool DialogPending() const { return Dialog.has_value(); }
    // The answer of the dialog out, on the UI thread: dropped when the panel moved on since.
    void OnDialogAnswer(int64_t ticket, DialogAnswer answer);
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
    SaveDialogFn SaveDialog;      // empty: Dialogs::SaveFile over this window
    FolderDialogFn FolderDialog;  // empty: Dialogs::PickFolder over this window
    SafeReplace::RecycleFn Recycle;

private:
    // The dialog out on the pool (UI thread only).
    struct DialogRequest {
        int64_t Ticket = 0;
        bool Folder = false;    // the folder picker, else the save dialog
        std::string Asked;      // the suggested path or the picker's title, for the prompt
        ExportOptions Options;  // the settings the save dialog was asked for
    };
    // `ask` runs on the pool; its argument takes a choice that comes after its answer.
    void AskInBackground(DialogRequest request, std::function<DialogAnswer(LateAnswer)> ask);
    void OnLateAnswer(int64_t ticket, DialogAnswer answer);
    unsigned long DialogOwner() const;
    std::optional<DialogRequest> Dialog;
    // The request whose dialog did not show in time (the prompt asked instead): a choice made
    // in it after all is still taken while the panel it was asked for is open.
    std::optional<DialogRequest> Unshown;
    // Taken by each dialog and by every opening and closing of the panel: an answer whose
    // request is no longer current is dropped.
    int64_t DialogTicket = 0;
};

}  // namespace lumora

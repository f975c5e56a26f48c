// The floating panel in which the user chooses how pictures are written: the target format and
// its settings, an optional resize, camera metadata, and for a batch where the results go and
// what happens to files that already exist. One per viewer window, serving save-as for one
// picture and batch conversion. It only edits an ExportOptions value and a few batch settings
// and shows texts the window gives it; everything else goes through callbacks (no-ops until the
// window sets them). UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "export/ExportOptions.h"
#include "files/BatchSettings.h"

namespace lumora {

class ExportPanel {
public:
    static constexpr int32_t kMaxSide = 32768;

    std::string Title = "Save as";
    ExportOptions Options;
    std::optional<std::string> OutputFolder;  // none: a "converted" folder beside each picture
    std::string Estimate;
    std::string Progress;
    std::string Message;  // a finished batch's result; when set the result view shows
    std::function<void()> OnChanged;
    std::function<void()> OnRun;
    std::function<void()> OnClose;
    std::function<void()> OnChooseFolder;
    std::function<void()> OnStop;
    int32_t PictureCount = 0;
    ExistingFilePolicy Existing = ExistingFilePolicy::KeepBoth;
    bool IsOpen = false;
    bool Batch = false;
    bool ShowResult = false;
    bool Running = false;
    // Stop was asked for the running batch: the files in flight still finish (which can take a
    // while for large pictures), and the progress line says so instead of counting on.
    bool Stopping = false;

    void Open(std::string title, bool batch, int32_t count);
    // Esc (virtual key 0x1B) while open stops a running batch, else closes; true. Other keys
    // false.
    bool OnKey(int32_t virtualKey);
    // Asks a running batch to stop, once: Progress reads "Stopping..." at once and OnStop is
    // raised. Nothing when no batch runs or the stop was already asked.
    void Stop();
    void Draw();

    // [SECTION] Rules
    // Position in the format list, 0 for a value outside it.
    static int32_t FormatIndex(ExportFormat format);
    static ExportFormat FormatAt(int32_t index);
    // Position in the DDS block-format list (BC7, BC3, BC1, BC5, RGBA8), 0 when not there.
    static int32_t DdsIndex(DdsFormat format);
    static DdsFormat DdsAt(int32_t index);
    // "quick" below 60, "slow" below 90, else "very slow".
    static const char* DdsHint(int32_t quality);
    // 0 "Full (4:4:4)" for 4:4:4, 1 "Smaller (4:2:0)" for every other subsampling.
    static int32_t ChromaIndex(JpegSubsampling subsampling);
    static JpegSubsampling ChromaAt(int32_t index);
    static int32_t ClampPercent(int32_t percent);  // 1..1000
    static int32_t ClampSide(int32_t side);        // 1..32768
    // Shown as Keep both, Skip, Replace: the display order is not the enumeration's.
    static int32_t ExistingIndex(ExistingFilePolicy policy);
    static ExistingFilePolicy ExistingAt(int32_t index);
    static std::string RunLabel(bool batch, int32_t count);
    // Whether the options view shows the Quality row, the Chroma row, the DDS rows and the EXIF
    // check box for this format.
    static bool ShowsQuality(ExportFormat format);
    static bool ShowsJpegRows(ExportFormat format);
    static bool ShowsDdsRows(ExportFormat format);

private:
    void DrawOptions();
    void DrawSize();
    void DrawBatch();
    void DrawRun();
    // Stores a changed copy and tells the window; nothing when the copy equals the options.
    void Change(const ExportOptions& next);
    void Raise(const std::function<void()>& callback) const;
};

}  // namespace lumora

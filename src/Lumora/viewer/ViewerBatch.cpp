// Batch conversion from the window: which files, the export panel in batch mode, the run on the
// thread pool (two pictures at a time) with its progress, Stop, and the summary the panel shows.
#include <filesystem>
#include <new>

#include "browse/ImageSession.h"
#include "common/ThreadPool.h"
#include "files/BatchConverter.h"
#include "files/FileErrors.h"
#include "panels/CommandBox.h"
#include "panels/ExportPanel.h"
#include "panels/KeyList.h"
#include "panels/PackPanel.h"
#include "viewer/ExportExchange.h"
#include "viewer/ViewerExport.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerInspection.h"
#include "viewer/ViewerWindow.h"

namespace lumora {

void ViewerExport::OpenBatch() {
    if (!ExportPanel || !Window.Session) return;
    // The grid's selection (in index order) when there is one, else the whole folder.
    std::vector<std::string> files =
        Window.Files->GridShown ? Window.Files->SelectedFiles() : std::vector<std::string>();
    const bool selected = !files.empty();
    if (!selected) {
        if (const auto listed = Window.Session->Files()) files = *listed;
    }
    if (files.empty()) return;
    if (Window.CommandBox) Window.CommandBox->Close();
    if (Window.KeyList) Window.KeyList->SetOpen(false);
    if (PackPanel) PackPanel->IsOpen = false;
    CloseExport();

    const int32_t n = static_cast<int32_t>(files.size());
    ExportPanel->Options = LastExportOptions;
    ExportPanel->Open(selected ? "Convert " + std::to_string(n) + " selected pictures"
                               : "Convert all " + std::to_string(n) + " pictures in this folder",
                      true, n);
    ExportPanel->Estimate =
        "Every picture is converted with these settings. The originals are not changed.";
    ExportPanel->OnRun = [this, files = std::move(files)] {
        Window.Defer([this, files] { StartBatch(files); });
        Window.Wake(1);
    };
    Window.Wake(1);
}

void ViewerExport::StartBatch(std::vector<std::string> files) {
    if (!ExportPanel || !Exchange || ExportPanel->Running) return;
    BatchSettings settings;
    settings.Options = ExportPanel->Options;
    settings.OutputFolder = ExportPanel->OutputFolder;
    settings.Existing = ExportPanel->Existing;
    LastExportOptions = ExportPanel->Options;
    BatchCancel = std::stop_source();

    const int32_t n = static_cast<int32_t>(files.size());
    ExportPanel->Running = true;
    ExportPanel->Stopping = false;
    ExportPanel->Progress = "Converting 0 of " + std::to_string(n) + "...";
    ExportPanel->Message.clear();
    // Progress and summary of an earlier run must not land in this one.
    Exchange->Progress.Take();
    Exchange->BatchSummary.Take();
    Window.Wake(1);

    ThreadPool::Shared().Post([exchange = Exchange, recycle = Recycle, files = std::move(files),
                               settings, token = BatchCancel.get_token(), n] {
        std::string summary;
        try {
            const BatchResult result = BatchConverter::Run(
                files, settings,
                [exchange](int32_t done, int32_t total, const std::string& name) {
                    exchange->Progress.Put("Converting " + std::to_string(done) + " of " +
                                           std::to_string(total) + ": " + name);
                    exchange->Tell();
                },
                token, 2, recycle);
            summary = BatchSummary(result, n);
        } catch (...) {
            // A failure that is not one file's own ends the run; the panel must still leave the
            // running state and say why.
            summary = "Could not convert: " + FailureText(std::current_exception());
        }
        exchange->Progress.Take();
        exchange->BatchSummary.Put(std::move(summary));
        exchange->Tell();
    });
}

std::string ViewerExport::BatchSummary(const BatchResult& result, int32_t files) {
    std::vector<std::string> lines;
    lines.push_back(std::string(result.Cancelled ? "Stopped. " : "") + "Converted " +
                    std::to_string(result.Converted) + " of " + std::to_string(files) + " (" +
                    ViewerInspection::Bytes(result.BytesIn) + " to " +
                    ViewerInspection::Bytes(result.BytesOut) + ").");
    if (result.Skipped > 0)
        lines.push_back(std::to_string(result.Skipped) +
                        " skipped because the file already existed.");
    if (result.Recycled > 0)
        lines.push_back(std::to_string(result.Recycled) + " old file" +
                        (result.Recycled == 1 ? " is" : "s are") + " in the Trash.");
    if (result.Numbered > 0)
        lines.push_back(std::to_string(result.Numbered) +
                        " could not replace the old file (it could not go to the Trash), so "
                        "they were saved with a number.");
    if (result.LeftoversRemoved > 0)
        lines.push_back("Removed " + std::to_string(result.LeftoversRemoved) + " leftover file" +
                        (result.LeftoversRemoved == 1 ? "" : "s") +
                        " of an interrupted conversion.");
    if (result.Failed > 0) {
        lines.push_back(std::to_string(result.Failed) + " could not be converted:");
        const size_t shown = std::min<size_t>(5, result.Errors.size());
        for (size_t i = 0; i < shown; ++i)
            lines.push_back(" - " +
                            std::filesystem::path(result.Errors[i].first).filename().string() +
                            ": " + result.Errors[i].second);
    }
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

}  // namespace lumora

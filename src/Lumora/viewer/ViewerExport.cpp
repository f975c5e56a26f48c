// Save as and the live size estimate: the export commands, the panel's callbacks, the debounced
// estimate jobs, the result view and the save itself. Every encode runs on the thread pool; the
// results come back through the window's ExportExchange and the WM_APP+5 message.
//
// [SECTION] Commands
// [SECTION] Opening and closing
// [SECTION] Estimate
// [SECTION] Message pick-up
// [SECTION] Saving
// [SECTION] Rules
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#include "browse/ImageSession.h"
#include "canvas/GpuImage.h"
#include "canvas/ImageCanvas.h"
#include "common/ThreadPool.h"
#include "decode/ImageDecoder.h"
#include "export/ExportFormats.h"
#include "export/ExportTempFile.h"
#include "export/ImageExporter.h"
#include "files/Dialogs.h"
#include "files/FileErrors.h"
#include "files/PartJournal.h"
#include "files/PictureLimits.h"
#include "files/RenameRules.h"
#include "panels/CommandBox.h"
#include "panels/EditPanel.h"
#include "panels/ExportPanel.h"
#include "panels/KeyList.h"
#include "panels/PackPanel.h"
#include "reports/SystemFacts.h"
#include "startup/StartupWork.h"
#include "viewer/ExportExchange.h"
#include "viewer/ViewerEdit.h"
#include "viewer/ViewerExport.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerInspection.h"
#include "viewer/ViewerMessages.h"
#include "viewer/ViewerWindow.h"

namespace lumora {

namespace {

namespace fs = std::filesystem;

// The text of any failure for the user; running out of memory gets a sentence of its own
// instead of the library's type name.
std::string Told(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "There is not enough memory for this picture.";
    } catch (...) {
    }
    return FailureText(failure);
}

std::string FileName(const std::string& path) {
    return fs::path(path).filename().string();
}

int64_t FileLength(const std::optional<std::string>& path) {
    if (!path) return 0;
    std::error_code error;
    const uintmax_t n = fs::file_size(*path, error);
    if (error || n > static_cast<uintmax_t>(std::numeric_limits<int64_t>::max())) return 0;
    return static_cast<int64_t>(n);
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

void WriteAll(int fd, std::span<const uint8_t> bytes, const std::string& path) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "Could not write " + path);
        }
        done += static_cast<size_t>(n);
    }
}

// The per-user private folder (XDG_RUNTIME_DIR, mode 0700) when there is one, else the
// temporary folder: a preview of what the user is about to save is nobody else's business.
std::string PrivateTempFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        struct stat st {};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
            return runtime;
    }
    return ExportTempFile::TempFolder();
}

}  // namespace

ViewerExport::ViewerExport(ViewerWindow& window) : Window(window) {}

ViewerExport::~ViewerExport() = default;

// [SECTION] Commands

void ViewerExport::RegisterExportCommands() {
    if (!ExportPanel) ExportPanel = std::make_unique<lumora::ExportPanel>();
    if (!Exchange) Exchange = std::make_shared<ExportExchange>();
    // The jobs post to the handle only: a job ending after the window closed posts to a handle
    // that no longer takes messages.
    Exchange->Notify = [handle = Window.Handle()](bool pack) {
        if (handle) win::PostMessage(handle, pack ? viewermsg::Edit : viewermsg::Export, 0, 0);
    };
    if (!Encoder) Encoder = &ImageExporter::Encode;
    if (!Decoder) Decoder = &ImageDecoder::Decode;
    if (!Recycle) Recycle = &SafeReplace::RecycleWithShell;
    ExportPanel->OnChanged = [this] { OnExportChanged(); };
    ExportPanel->OnClose = [this] { CloseExport(); };
    ExportPanel->OnStop = [this] {
        if (BatchCancel.stop_possible()) BatchCancel.request_stop();
    };
    ExportPanel->OnChooseFolder = [this] {
        Window.Defer([this] { ChooseFolder(); });
        Window.Wake(1);
    };

    // clang-format off
    const Command rows[] = {
        {.Id = "save-as", .Title = "Save as or convert...", .Group = "Export",
         .Keywords = "export png jpeg jpg webp tiff bmp tga dds format quality resize",
         .Keys = {Ctrl('S')},
         .Action = [this] { OpenSaveAs(); },
         .Enabled = [this] { return Window.CurrentImage != nullptr; }},
        {.Id = "convert-batch", .Title = "Convert several pictures...", .Group = "Export",
         .Keywords = "batch folder bulk selected export resize", .Keys = {Ctrl('B')},
         .Action = [this] { OpenBatch(); },
         .Enabled = [this] { return Window.Session && Window.Session->Count() > 0; }},
    };
    // clang-format on
    for (const Command& row : rows)
        Window.Commands.Add(row);
}

// [SECTION] Opening and closing

void ViewerExport::OpenSaveAs() {
    // Opening the panel again would drop the answer of the dialog still on the screen.
    if (DialogPending()) {
        Window.ShowToast(kDialogStillOpen);
        return;
    }
    // The edit mode saves its picture rendered at full size, not the preview on the canvas.
    if (Window.Editor->EditOpen()) return Window.Editor->OpenSaveAsEdited();
    OpenSaveAs(nullptr, true, std::nullopt);
}

void ViewerExport::OpenSaveAs(DecodedImagePtr source, bool carryExif,
                              std::optional<std::string> name) {
    if (!Window.CurrentImage || !ExportPanel) return;
    if (!source) {
        if (const std::optional<std::string> refusal =
                PictureLimits::RefusalFor(*Window.CurrentImage)) {
            Window.ShowToast(*refusal);
            return;
        }
    }
    CarryExif = carryExif;
    SuggestedName = std::move(name);
    ++DialogTicket;
    if (Window.CommandBox) Window.CommandBox->Close();
    if (Window.KeyList) Window.KeyList->SetOpen(false);
    if (PackPanel) PackPanel->IsOpen = false;

    ExportPanel->Options = LastExportOptions;
    ExportPanel->ShowResult = false;
    ExportPanel->Open("Save as", false, 1);
    ExportPanel->OnRun = [this] {
        Window.Defer([this] { DoSave(); });
        Window.Wake(1);
    };
    if (Window.Inspect->PreviewTexture) Window.Inspect->PreviewTexture->Release();
    Window.Inspect->PreviewTexture.reset();
    UpdatePreviewActive();

    SaveSource =
        source ? source : (Window.CurrentImage->IsReduced() ? nullptr : Window.CurrentImage);
    // Every opening takes a load ticket: a full-picture load of an earlier opening is dropped.
    const int64_t load = ++Exchange->LoadTicket;
    if (SaveSource || !Window.CurrentPath) {
        ScheduleEstimate();
    } else {
        ScheduleEstimate();  // "Loading the full picture..."
        ThreadPool::Shared().Post([exchange = Exchange, decode = Decoder,
                                   path = *Window.CurrentPath, load] {
            try {
                auto picture = std::make_shared<const DecodedImage>(
                    decode(path, DecodeRequest{PictureLimits::MaxSide, PictureLimits::MaxSide}));
                if (const std::optional<std::string> refusal = PictureLimits::RefusalFor(*picture))
                    throw IoError(*refusal);
                exchange->Loaded.Put({load, std::move(picture)});
            } catch (...) {
                exchange->LoadFailure.Put(
                    {load, "Could not load the picture: " + Told(std::current_exception())});
            }
            exchange->Tell();
        });
    }
    Window.Wake(1);
}

void ViewerExport::OnExportChanged() {
    if (!ExportPanel) return;
    LastExportOptions = ExportPanel->Options;
    if (!ExportPanel->ShowResult) {
        if (Window.Inspect->PreviewTexture) Window.Inspect->PreviewTexture->Release();
        Window.Inspect->PreviewTexture.reset();
    }
    UpdatePreviewActive();
    if (ExportPanel->IsOpen && !ExportPanel->Batch) ScheduleEstimate();
    Window.Wake(1);
}

void ViewerExport::CloseExport() {
    if (ExportPanel) ExportPanel->IsOpen = false;
    ++DialogTicket;
    if (Exchange) {
        ++Exchange->EstimateTicket;
        ++Exchange->LoadTicket;
    }
    SaveSource = nullptr;
    if (Window.Inspect->PreviewTexture) Window.Inspect->PreviewTexture->Release();
    Window.Inspect->PreviewTexture.reset();
    UpdatePreviewActive();
    Window.Wake(1);
}

void ViewerExport::StopExportWork() {
    ++DialogTicket;
    if (Exchange) {
        ++Exchange->EstimateTicket;
        ++Exchange->LoadTicket;
    }
    if (BatchCancel.stop_possible()) BatchCancel.request_stop();
}

void ViewerExport::UpdatePreviewActive() {
    Window.Inspect->PreviewActive = Window.Inspect->PreviewTexture && ExportPanel &&
                                    ExportPanel->IsOpen && !ExportPanel->Batch &&
                                    ExportPanel->ShowResult;
}

// [SECTION] Estimate

void ViewerExport::ScheduleEstimate() {
    if (!ExportPanel || !Exchange) return;
    const int64_t ticket = ++Exchange->EstimateTicket;
    const DecodedImagePtr source = SaveSource;
    const ExportOptions options = ExportPanel->Options;
    if (!source) {
        ExportPanel->Estimate = "Loading the full picture...";
        return;
    }
    const PlannedSize size =
        ImageExporter::PlanSize(source->SourceWidth(), source->SourceHeight(), options);
    const int64_t original = FileLength(Window.CurrentPath);
    if (options.Format == ExportFormat::Dds) {
        ExportPanel->Estimate = EstimateText(size.Width, size.Height,
                                             DdsSize(size.Width, size.Height, options), original);
        return;
    }
    ExportPanel->Estimate = "Result: " + std::to_string(size.Width) + " x " +
                            std::to_string(size.Height) + ". Working out the file size...";
    ThreadPool::Shared().Post([exchange = Exchange, encode = Encoder, source, options, ticket, size,
                               original, path = Window.CurrentPath,
                               showResult = ExportPanel->ShowResult] {
        try {
            // The debounce: a burst of changes encodes once, for the last of them.
            std::this_thread::sleep_for(std::chrono::milliseconds(kEstimateWaitMs));
            if (ticket != exchange->EstimateTicket.load()) return;
            std::optional<std::vector<uint8_t>> exif;
            if (options.Format == ExportFormat::Jpeg && options.KeepMetadata && path)
                exif = ImageExporter::ReadExif(*path);
            const std::vector<uint8_t> bytes =
                encode(*source, options,
                       exif ? std::span<const uint8_t>(*exif) : std::span<const uint8_t>());
            if (ticket != exchange->EstimateTicket.load()) return;
            if (showResult) {
                if (DecodedImagePtr shown = DecodePreview(bytes, options.Format))
                    exchange->ResultPicture.Put({ticket, std::move(shown)});
            }
            exchange->PutEstimate(
                ticket, EstimateText(size.Width, size.Height, static_cast<int64_t>(bytes.size()),
                                     original));
        } catch (...) {
            exchange->PutEstimate(
                ticket, "Could not work out the result: " + Told(std::current_exception()));
        }
        exchange->Tell();
    });
}

DecodedImagePtr ViewerExport::DecodePreview(std::span<const uint8_t> encoded, ExportFormat format) {
    const std::string path = PrivateTempFolder() + "/lumora-preview-" + SystemFacts::NewId() +
                             ExportFormats::Extension(format);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    DecodedImagePtr picture;
    try {
        WriteAll(fd, encoded, path);
        ::close(fd);
        picture = std::make_shared<const DecodedImage>(
            ImageDecoder::Decode(path, StartupWork::ScreenBox()));
    } catch (...) {
        ::close(fd);  // a second close of a closed descriptor only fails with EBADF
        picture = nullptr;
    }
    ::unlink(path.c_str());
    return picture;
}

// [SECTION] Message pick-up

void ViewerExport::OnExportMessage() {
    if (!Exchange || !ExportPanel) return;
    if (std::optional<Ticketed<std::string>> text = Exchange->TakeEstimate()) {
        if (text->Ticket == Exchange->EstimateTicket.load() && ExportPanel->IsOpen)
            ExportPanel->Estimate = std::move(text->Value);
    }
    if (std::optional<Ticketed<DecodedImagePtr>> loaded = Exchange->Loaded.Take()) {
        // Only the opening that asked for it gets the full picture.
        if (loaded->Ticket == Exchange->LoadTicket.load() && ExportPanel->IsOpen &&
            !ExportPanel->Batch) {
            SaveSource = std::move(loaded->Value);
            ScheduleEstimate();
        }
    }
    if (std::optional<Ticketed<std::string>> failed = Exchange->LoadFailure.Take()) {
        if (failed->Ticket == Exchange->LoadTicket.load() && ExportPanel->IsOpen)
            ExportPanel->Estimate = std::move(failed->Value);
    }
    if (std::optional<Ticketed<DecodedImagePtr>> result = Exchange->ResultPicture.Take()) {
        if (result->Ticket == Exchange->EstimateTicket.load() && ExportPanel->IsOpen &&
            ExportPanel->ShowResult && Window.Canvas) {
            if (Window.Inspect->PreviewTexture) Window.Inspect->PreviewTexture->Release();
            Window.Inspect->PreviewTexture.reset();
            Window.Inspect->PreviewTexture = Window.Canvas->Upload(*result->Value);
        }
        UpdatePreviewActive();
    }
    // After Stop the files in flight still report; the panel keeps saying it is stopping.
    std::optional<std::string> progress = Exchange->Progress.Take();
    if (progress && !ExportPanel->Stopping) ExportPanel->Progress = std::move(*progress);
    if (std::optional<std::string> summary = Exchange->BatchSummary.Take()) {
        ExportPanel->Message = std::move(*summary);
        ExportPanel->Running = false;
    }
    if (std::optional<std::string> toast = Exchange->Toast.Take()) Window.ShowToast(*toast);
    if (std::optional<Ticketed<DialogAnswer>> answer = Exchange->Dialog.Take())
        OnDialogAnswer(answer->Ticket, std::move(answer->Value));
    if (std::optional<Ticketed<DialogAnswer>> late = Exchange->LateDialog.Take())
        OnLateAnswer(late->Ticket, std::move(late->Value));
    Window.Wake(1);
}

// [SECTION] Dialogs

unsigned long ViewerExport::DialogOwner() const {
    return Window.Handle() ? win::X11Window(Window.Handle()) : 0;
}

void ViewerExport::AskInBackground(DialogRequest request,
                                   std::function<DialogAnswer(LateAnswer)> ask) {
    request.Ticket = ++DialogTicket;
    Unshown.reset();
    // The job holds the exchange, never the window: an answer after the window closed is
    // stored where nobody reads it, and its message goes to a handle that takes none.
    ThreadPool::Shared().Post([exchange = Exchange, ask = std::move(ask), ticket = request.Ticket] {
        DialogAnswer answer;
        try {
            answer = ask([exchange, ticket](DialogAnswer late) {
                exchange->LateDialog.Put({ticket, std::move(late)});
                exchange->Tell();
            });
        } catch (...) {
            // A dialog that could not be run counts as none shown: the text prompt asks instead.
            answer = DialogAnswer{};
        }
        exchange->Dialog.Put({ticket, std::move(answer)});
        exchange->Tell();
    });
    Dialog = std::move(request);
}

void ViewerExport::OnDialogAnswer(int64_t ticket, DialogAnswer answer) {
    if (!Dialog || Dialog->Ticket != ticket) return;
    const DialogRequest request = std::move(*Dialog);
    Dialog.reset();
    Window.Wake(1);
    // Closed, opened again or turned to the other mode since: the answer belongs to no panel.
    if (request.Ticket != DialogTicket || !ExportPanel || !ExportPanel->IsOpen ||
        ExportPanel->Batch != request.Folder)
        return;
    // With neither zenity nor the desktop portal no dialog shows at all: the text prompt asks
    // for the path instead, so that Save as and Choose folder never silently do nothing.
    if (!answer.Shown) Unshown = request;
    if (request.Folder) {
        if (!answer.Shown)
            AskOutputFolder(request.Asked);
        else if (answer.Path)
            ExportPanel->OutputFolder = *answer.Path;
        return;
    }
    if (!answer.Shown)
        AskSavePath(request.Asked);
    else if (answer.Path)
        SaveChosen(*answer.Path, request.Options);
}

void ViewerExport::OnLateAnswer(int64_t ticket, DialogAnswer answer) {
    // Only for the request the prompt stands in for, while its panel is still open as it was.
    if (!Unshown || Unshown->Ticket != ticket || !answer.Path) return;
    const DialogRequest request = std::move(*Unshown);
    Unshown.reset();
    if (request.Ticket != DialogTicket || DialogPending() || !ExportPanel || !ExportPanel->IsOpen ||
        ExportPanel->Batch != request.Folder)
        return;
    // The choice made in the dialog answers what the prompt was asking.
    if (Window.Prompt.IsOpen()) Window.Prompt.Close();
    Window.Wake(1);
    if (request.Folder)
        ExportPanel->OutputFolder = *answer.Path;
    else
        SaveChosen(*answer.Path, request.Options);
}

void ViewerExport::ChooseFolder() {
    if (!ExportPanel || !Exchange || !ExportPanel->IsOpen || !ExportPanel->Batch) return;
    if (DialogPending()) {
        Window.ShowToast(kDialogStillOpen);
        return;
    }
    const std::string title = "Where should the converted pictures go?";
    FolderDialogFn ask = FolderDialog;
    if (!ask) {
        // The picker opens where the pictures would go now: the chosen folder, else the shown
        // picture's.
        std::string start = ExportPanel->OutputFolder.value_or("");
        if (start.empty() && Window.CurrentPath)
            start = fs::path(*Window.CurrentPath).parent_path().string();
        AskInBackground({.Folder = true, .Asked = title, .Options = ExportPanel->Options},
                        [owner = DialogOwner(), start, title](LateAnswer late) {
                            return Dialogs::PickFolder(owner, title, start, std::move(late));
                        });
        Window.Wake(1);
        return;
    }
    AskInBackground({.Folder = true, .Asked = title, .Options = ExportPanel->Options},
                    [ask = std::move(ask), title](LateAnswer) { return ask(title); });
    Window.Wake(1);
}

// [SECTION] Saving

void ViewerExport::DoSave() {
    // The panel may have closed between the click and the end of the frame.
    if (!ExportPanel || !Exchange || !ExportPanel->IsOpen || ExportPanel->Batch) return;
    if (DialogPending()) {
        Window.ShowToast(kDialogStillOpen);
        return;
    }
    if (!SaveSource) {
        Window.ShowToast("The picture is still loading.");
        return;
    }
    const ExportOptions options = ExportPanel->Options;
    const std::string pasteFolder =
        Window.CurrentPath ? std::string() : Window.Files->PasteFolder();
    const std::string suggested =
        SuggestedSavePath(Window.CurrentPath, pasteFolder, SuggestedName, options.Format);
    const std::string extension = ExportFormats::Extension(options.Format);
    std::string filter = ExportFormats::Name(options.Format);
    filter += '\0';
    filter += "*" + extension;
    filter += '\0';
    filter += "All files";
    filter += '\0';
    filter += "*.*";
    filter += '\0';
    // The window goes on drawing while the dialog is open; the answer comes back through
    // OnDialogAnswer, and the file is written with the settings the dialog was asked for.
    AskInBackground({.Folder = false, .Asked = suggested, .Options = options},
                    [ask = SaveDialog, owner = DialogOwner(), suggested, filter,
                     extension = extension.substr(1)](LateAnswer late) {
                        if (ask) return ask(suggested, filter, extension, std::move(late));
                        return Dialogs::SaveFile(owner, suggested, filter, extension,
                                                 std::move(late));
                    });
    Window.Wake(1);
}

void ViewerExport::SaveChosen(const std::string& target,
                              const std::optional<ExportOptions>& asked) {
    // The panel may have closed while the path was asked for.
    if (!ExportPanel || !Exchange || !ExportPanel->IsOpen || ExportPanel->Batch || !SaveSource)
        return;
    const ExportOptions options = asked.value_or(ExportPanel->Options);
    const DecodedImagePtr source = SaveSource;
    const bool carry = CarryExif;
    CloseExport();
    Window.ShowToast("Saving...");
    ThreadPool::Shared().Post([exchange = Exchange, encode = Encoder, recycle = Recycle, source,
                               options, carry, shown = Window.CurrentPath, target] {
        std::string message;
        try {
            std::optional<std::vector<uint8_t>> exif;
            if (options.Format == ExportFormat::Jpeg && options.KeepMetadata && carry && shown)
                exif = ImageExporter::ReadExif(*shown);
            const std::vector<uint8_t> bytes =
                encode(*source, options,
                       exif ? std::span<const uint8_t>(*exif) : std::span<const uint8_t>());
            const PlaceResult placed = WriteAndPlace(target, bytes, recycle);
            message = SavedText(target, placed, static_cast<int64_t>(bytes.size()));
        } catch (...) {
            message = "Could not save: " + Told(std::current_exception());
        }
        exchange->Toast.Put(std::move(message));
        exchange->Tell();
    });
}

void ViewerExport::AskSavePath(const std::string& suggested) {
    PromptRequest request;
    request.Title = "Save as";
    request.Text = suggested;
    request.Hint = "Type the full path of the new file.";
    request.AcceptLabel = "Save";
    request.MaxLength = 4096;
    // A file dialog asks before it replaces a file; so does the prompt: the first Enter on the
    // path of an existing file only says so, Enter on that same path once more replaces it.
    auto warned = std::make_shared<std::optional<std::string>>();
    // A path that is not UTF-8 (a Latin-1 folder or name) is shown with U+FFFD for its odd
    // bytes; what the user keeps of it stands for those bytes again, or the suggested path
    // would lead to a folder that does not exist, or save under another name than the shown one.
    auto own = [suggested](const std::string& text) {
        return RenameRules::NameFromEdit(suggested, text);
    };
    request.Check = [warned, own](const std::string& text) -> std::optional<std::string> {
        const std::optional<std::string> path = own(text);
        if (!path) return std::string(RenameRules::kUnreadableAdded);
        if (std::optional<std::string> refusal = SavePathRefusal(*path)) return refusal;
        std::error_code error;
        if (*warned == *path || !fs::exists(fs::symlink_status(*path, error))) return std::nullopt;
        *warned = *path;
        return FileName(*path) +
               " exists. Enter again replaces it; the old file goes to the Trash.";
    };
    request.Accept = [this, own](const std::string& text) {
        const std::optional<std::string> path = own(text);
        if (!path) return;  // refused by the check
        Window.Defer([this, target = *path] { SaveChosen(target); });
        Window.Wake(1);
    };
    Window.Prompt.Show(std::move(request));
    Window.Wake(1);
}

void ViewerExport::AskOutputFolder(const std::string& title) {
    PromptRequest request;
    request.Title = title;
    request.Text = ExportPanel ? ExportPanel->OutputFolder.value_or("") : std::string();
    request.Hint = "Type the full path of a folder.";
    request.AcceptLabel = "Choose";
    request.MaxLength = 4096;
    request.Check = [](const std::string& text) -> std::optional<std::string> {
        std::error_code error;
        if (text.empty() || text.front() != '/') return "Type the full path, starting with /.";
        if (!fs::is_directory(text, error)) return "There is no folder " + text + ".";
        return std::nullopt;
    };
    request.Accept = [this](const std::string& text) {
        if (ExportPanel) ExportPanel->OutputFolder = text;
        Window.Wake(1);
    };
    Window.Prompt.Show(std::move(request));
    Window.Wake(1);
}

std::optional<std::string> ViewerExport::SavePathRefusal(const std::string& path) {
    if (path.empty() || path.front() != '/') return "Type the full path, starting with /.";
    std::error_code error;
    if (path.back() == '/' || fs::is_directory(path, error))
        return path + " is a folder: add a file name.";
    const fs::path folder = fs::path(path).parent_path();
    if (!fs::is_directory(folder, error)) return "There is no folder " + folder.string() + ".";
    return std::nullopt;
}

PlaceResult ViewerExport::WriteAndPlace(const std::string& target, std::span<const uint8_t> bytes,
                                        const SafeReplace::RecycleFn& recycle) {
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(target, error)))
        throw IoError(FileName(target) + " is a folder, not a file.");
    // Beside the target, made new (never through a link or over an existing file), and entered
    // in a journal so that a later run removes it if this process is killed before it is placed.
    // Failures name the target: the temporary's name means nothing to the user.
    // What an earlier save or conversion that was killed left behind is settled first: its
    // finished pictures put in place, its unfinished temporaries removed.
    PartJournal::RemoveLeftovers(PartJournal::DefaultFolder(), &SafeReplace::PlaceLeftover);
    PartJournal journal;
    std::string temporary;
    UniqueFd fd = journal.Create(target, temporary);
    auto drop = [&journal, &temporary] {
        if (::unlink(temporary.c_str()) == 0 || errno == ENOENT) journal.Clear(temporary);
    };
    try {
        WriteAll(fd.Get(), bytes, target);
        if (fd.Close() != 0)
            throw std::system_error(errno, std::generic_category(), "Could not write " + target);
    } catch (...) {
        drop();
        throw;
    }
    try {
        // The save dialog asked before it let the user pick an existing file: it is replaced.
        journal.Finished(temporary, target, true);
        const PlaceResult placed = SafeReplace::Place(temporary, target, recycle, &journal);
        journal.Clear(temporary);
        return placed;
    } catch (...) {
        drop();
        throw;
    }
}

// [SECTION] Rules

int64_t ViewerExport::DdsSize(int32_t width, int32_t height, const ExportOptions& options) {
    double perPixel = 4.0;
    switch (static_cast<int32_t>(options.Dds)) {
        case 71:
        case 72:
            perPixel = 0.5;
            break;
        case 77:
        case 78:
        case 83:
        case 98:
        case 99:
            perPixel = 1.0;
            break;
        default:
            break;
    }
    double size = perPixel * static_cast<double>(width) * static_cast<double>(height);
    if (options.DdsMips) size = size * 4.0 / 3.0;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // 2^63 is the first double past the largest 64-bit value.
    if (!(size < 9223372036854775808.0)) return kMax;
    const int64_t body = std::max<int64_t>(0, static_cast<int64_t>(size));
    return body > kMax - 128 ? kMax : body + 128;
}

std::string ViewerExport::EstimateText(int32_t width, int32_t height, int64_t bytes,
                                       int64_t sourceBytes) {
    std::string text = "Result: " + std::to_string(width) + " x " + std::to_string(height) +
                       ", about " + ViewerInspection::Bytes(bytes);
    if (sourceBytes > 0) {
        // n * 100 overflows 64 bits only for sizes past 92 PB; divide first there.
        const int64_t percent = bytes <= std::numeric_limits<int64_t>::max() / 100
                                    ? bytes * 100 / sourceBytes
                                    : bytes / sourceBytes * 100;
        text += " (" + std::to_string(percent) + "% of the original file)";
    }
    return text;
}

std::string ViewerExport::SuggestedSavePath(const std::optional<std::string>& shownPath,
                                            const std::string& pasteFolder,
                                            const std::optional<std::string>& suggestedName,
                                            ExportFormat format) {
    std::string folder;
    if (shownPath) {
        folder = fs::path(*shownPath).parent_path().string();
    } else {
        folder = pasteFolder;
    }
    std::string stem;
    if (suggestedName && !suggestedName->empty())
        stem = *suggestedName;
    else if (shownPath)
        stem = fs::path(*shownPath).stem().string();
    if (stem.empty()) stem = "Pasted picture";
    const std::string extension = ExportFormats::Extension(format);
    auto join = [&](const std::string& name) {
        return folder.empty() ? name : (fs::path(folder) / name).string();
    };
    std::string path = join(stem + extension);
    if (shownPath && SameIgnoringCase(path, *shownPath))
        path = join(stem + " (converted)" + extension);
    return path;
}

std::string ViewerExport::SavedText(const std::string& target, const PlaceResult& placed,
                                    int64_t bytes) {
    const std::string saved = FileName(placed.Path.empty() ? target : placed.Path);
    if (placed.Numbered)
        return "The old " + FileName(target) +
               " could not be moved to the Trash, so it was kept. Saved as " + saved + " (" +
               ViewerInspection::Bytes(bytes) + ").";
    std::string text = "Saved " + saved + " (" + ViewerInspection::Bytes(bytes) + ").";
    if (placed.Recycled) text += " The old file is in the Trash.";
    return text;
}

}  // namespace lumora

// The viewer window's edit mode: the edit panel's delegates and commands, opening on the full-size
// picture, the history (commit, shape steps, undo and redo, reset, auto levels), preview renders
// through EditJobs, the results they post, Save as of the edit and closing. The picture's file is
// never written here: the edits live in memory until Save as. UI thread only.
// Sections: Commands, Opening and closing, History, Rendering and results.
#include <cmath>

#include "browse/ImageSession.h"
#include "decode/ImageDecoder.h"
#include "files/PictureLimits.h"
#include "frame/IAppHost.h"
#include "panels/CommandBox.h"
#include "panels/EditPanel.h"
#include "panels/ExportPanel.h"
#include "panels/KeyList.h"
#include "viewer/EditJobs.h"
#include "viewer/ViewerEdit.h"
#include "viewer/ViewerExport.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerMessages.h"
#include "viewer/ViewerWindow.h"
#include "viewer/ViewerWindowCommands.h"

namespace lumora {

ViewerEdit::ViewerEdit(ViewerWindow& window) : Window(window) {}

ViewerEdit::~ViewerEdit() = default;

// [SECTION] Commands

void ViewerEdit::RegisterEditCommands() {
    if (!EditPanel) EditPanel = std::make_unique<lumora::EditPanel>();
    if (!Edit) {
        // Jobs only post to the handle: one that ends after the window closed posts to nothing.
        const win::HWND handle = Window.Handle();
        Edit = std::make_shared<EditJobs>([handle] {
            if (handle) win::PostMessage(handle, viewermsg::Edit, 0, 0);
        });
    }
    if (!EditLoader)
        EditLoader = [](const std::string& path) {
            return ImageDecoder::Decode(
                path, DecodeRequest{PictureLimits::MaxSide, PictureLimits::MaxSide});
        };
    if (!EditClock) EditClock = [] { return IAppHost::TickCount(); };
    // As a picture of the shown file, so that its camera metadata may be carried over.
    if (!SaveAsEdited)
        SaveAsEdited = [this](DecodedImagePtr picture) {
            Window.Export->OpenSaveAs(std::move(picture), true, std::nullopt);
        };

    lumora::EditPanel& panel = *EditPanel;
    panel.Changed = [this] {
        SyncEditFlags();
        ScheduleEditRender();
    };
    panel.Committed = [this] { CommitLook(); };
    panel.Undo = [this] { StepHistory(true); };
    panel.Redo = [this] { StepHistory(false); };
    panel.Reset = [this] { ResetEdits(); };
    panel.AutoLevels = [this] { RunAutoLevels(); };
    panel.AddStep = [this](const EditStep& step) { ApplyShape(step); };
    panel.StartCrop = [this] { StartCrop(); };
    panel.ApplyCrop = [this] { ApplyCrop(); };
    panel.AspectChanged = [this] { RefitCrop(); };
    panel.CancelCrop = [this] {
        EditPanel->CropActive = false;
        CropGrab = CropPart::None;
        Window.Wake(1);
    };
    panel.SaveAs = [this] { OpenSaveAsEdited(); };
    panel.ShowOriginalChanged = [this] { ScheduleEditRender(); };
    panel.Close = [this](bool force) { CloseEdit(force); };
    panel.OpenPack = [this] { Window.Export->OpenPack(); };

    auto usable = [this] { return Window.CurrentImage != nullptr && !Window.Files->GridShown; };
    Window.Commands.Add({
        .Id = "edit",
        .Title = "Edit the picture...",
        .Group = "Edit",
        .Keywords = "adjust exposure contrast crop rotate flip resize sharpen blur levels colour "
                    "saturation brightness straighten canvas",
        .Keys = {{'E'}},
        .Action = [this] { OpenEdit(); },
        .Enabled = usable,
    });
    // One command per tool, from the same rows as the bar's buttons: "tool-crop", "tool-light",
    // "tool-color", "tool-detail", "tool-shape", "tool-texture".
    for (const lumora::EditTool& tool : EditTool)
        Window.Commands.Add({
            .Id = std::string(tool.Id),
            .Title = std::string(tool.Title),
            .Group = "Edit",
            .Keywords = std::string(tool.Words),
            .Keys = {{tool.Vk}},
            .Action = [this, tab = tool.Tab, crop = tool.Crop] { OpenTool(tab, crop); },
            .Enabled = usable,
        });
}

float ViewerEdit::EditWidth() const {
    return EditOpen() ? std::nearbyint(324.0f * Window.Scale) : 0.0f;
}

bool ViewerEdit::EditOpen() const {
    return EditPanel && EditPanel->IsOpen;
}

EditState ViewerEdit::CurrentEditState() const {
    if (!EditPanel) return History.Current();
    return History.Current().WithAdjust(EditPanel->Adjustments);
}

bool ViewerEdit::EditDirty() const {
    return !History.Current().IsEmpty() || (EditPanel && !EditPanel->Adjustments.IsIdentity());
}

void ViewerEdit::SyncEditFlags() {
    if (!EditPanel) return;
    EditPanel->CanUndo = History.UndoCount() > 0;
    EditPanel->CanRedo = History.RedoCount() > 0;
    EditPanel->HasChanges = EditDirty();
}

bool ViewerEdit::EditGuard() {
    if (!EditOpen()) return false;
    Window.ShowToast("Close the editor first (Esc), or save with Save as.");
    return true;
}

// [SECTION] Opening and closing

void ViewerEdit::OpenEdit() {
    if (!Window.CurrentImage || !Window.CurrentPath || EditOpen() || Window.Files->GridShown ||
        !EditPanel)
        return;
    if (std::optional<std::string> refusal = PictureLimits::RefusalFor(*Window.CurrentImage)) {
        Window.ShowToast(*refusal);
        return;
    }
    if (Window.CommandBox) Window.CommandBox->Close();
    if (Window.KeyList) Window.KeyList->SetOpen(false);
    if (Window.Export->ExportPanel && Window.Export->ExportPanel->IsOpen)
        Window.Export->CloseExport();

    EditOriginal = Window.CurrentImage;
    EditInfo = Window.CurrentImage->Info();
    Edit->Reset();
    History.Clear();
    Window.WindowCommands->DiscardDeadline = 0;
    CropGrab = CropPart::None;

    lumora::EditPanel& panel = *EditPanel;
    panel.Adjustments = {};
    panel.ShowOriginal = false;
    panel.Aspect = 0;
    panel.CropActive = false;
    panel.Open();
    panel.Busy = true;
    SyncEditFlags();
    EditWidthPx = Window.CurrentImage->SourceWidth();
    EditHeightPx = Window.CurrentImage->SourceHeight();

    if (Window.CurrentImage->IsReduced())
        Edit->LoadFull(*Window.CurrentPath, EditLoader);
    else
        StartEdit(Window.CurrentImage);
    Window.View.Mode = static_cast<FitMode>(Window.DefaultFit());
    Window.Wake(1);
}

void ViewerEdit::StartEdit(const DecodedImagePtr& picture) {
    if (!picture || !EditPanel) return;
    Edit->Begin(*picture);
    EditInfo = picture->Info();
    EditWidthPx = picture->Width();
    EditHeightPx = picture->Height();
    EditPanel->PictureWidth = EditWidthPx;
    EditPanel->PictureHeight = EditHeightPx;
    EditPanel->Busy = false;
    ScheduleEditRender();
    if (CropPending) {
        CropPending = false;
        StartCrop();
    }
}

void ViewerEdit::OpenTool(int32_t tab, bool crop) {
    if (!Window.CurrentImage || Window.Files->GridShown) return;
    if (!EditOpen()) OpenEdit();
    if (!EditOpen()) return;
    if (tab != lumora::EditPanel::Shape && CropActive()) EditPanel->CancelCrop();
    EditPanel->Tab = tab;
    if (crop && !CropActive()) {
        if (Edit->HasBase())
            StartCrop();
        else
            CropPending = true;
    }
    Window.Wake(1);
}

void ViewerEdit::CloseEdit(bool force) {
    if (!EditOpen()) return;
    const int64_t now = EditClock();
    if (EditDirty() && !force && now > Window.WindowCommands->DiscardDeadline) {
        Window.WindowCommands->DiscardDeadline = now + ViewerWindowCommands::kDiscardMs;
        Window.ShowToast(kUnsavedEditsText);
        return;
    }
    EditPanel->IsOpen = false;
    EditPanel->CropActive = false;
    EditPanel->Busy = false;
    Window.WindowCommands->DiscardDeadline = 0;
    // Either warning asked for one more key to discard the edits; with the edits gone it would
    // invite a further Esc or Ctrl+W, which now closes the window.
    Window.WithdrawToast(kUnsavedEditsText);
    Window.WithdrawToast(ViewerWindowCommands::kUnsavedCloseText);
    CropPending = false;
    CropGrab = CropPart::None;
    // A new generation: whatever a running job still delivers is dropped.
    Edit->Reset();
    History.Clear();
    if (EditOriginal) {
        Window.SetImage(EditOriginal);
        Window.View.Mode = static_cast<FitMode>(Window.DefaultFit());
    }
    EditOriginal.reset();
    EditWidthPx = 0;
    EditHeightPx = 0;
    Window.Wake(1);
}

// [SECTION] History

void ViewerEdit::CommitLook() {
    if (!EditPanel) return;
    History.Push(CurrentEditState());
    SyncEditFlags();
    Window.Wake(1);
}

void ViewerEdit::ApplyShape(const EditStep& step) {
    if (!EditPanel || !Edit->HasBase()) return;
    EditPanel->CropActive = false;
    const EditState next = CurrentEditState().With(step);
    if (step.Kind == StepKind::Resize || step.Kind == StepKind::Canvas) {
        // The panel offers sides up to 32768; a raster of that size is 4 GiB and nothing could
        // save it. Refused like any picture over the limit.
        const EditJobs::Size base = Edit->BaseSize();
        const EditJobs::Size size = EditJobs::OutputSize(base.Width, base.Height, next.Ops());
        if (PictureLimits::TooLarge(size.Width, size.Height)) {
            Window.ShowToast(PictureLimits::Refusal(size.Width, size.Height));
            return;
        }
    }
    History.Push(next);
    SyncEditFlags();
    ScheduleEditRender();
}

void ViewerEdit::StepHistory(bool undo) {
    if (!EditPanel || !Edit->HasBase()) return;
    EditPanel->CropActive = false;
    const bool moved = undo ? History.Undo() : History.Redo();
    if (moved) {
        EditPanel->Adjustments = History.Current().Adjust();
        const EditJobs::Size base = Edit->BaseSize();
        const EditJobs::Size size =
            EditJobs::OutputSize(base.Width, base.Height, History.Current().Ops());
        EditPanel->PictureWidth = static_cast<int32_t>(size.Width);
        EditPanel->PictureHeight = static_cast<int32_t>(size.Height);
    }
    SyncEditFlags();
    if (moved) ScheduleEditRender();
}

void ViewerEdit::ResetEdits() {
    if (!EditPanel || !Edit->HasBase()) return;
    EditPanel->CropActive = false;
    EditPanel->Adjustments = {};
    // Pushed, not cleared: an undo brings the edits back.
    History.Push(EditState::Empty());
    const EditJobs::Size base = Edit->BaseSize();
    EditPanel->PictureWidth = static_cast<int32_t>(base.Width);
    EditPanel->PictureHeight = static_cast<int32_t>(base.Height);
    SyncEditFlags();
    ScheduleEditRender();
}

void ViewerEdit::RunAutoLevels() {
    if (!EditPanel || !Edit->HasBase()) return;
    const Adjustments next =
        Edit->AutoLevels(History.Current().Ops(), EditPanel->Adjustments, kAutoLevelsClip);
    if (next == EditPanel->Adjustments) {
        Window.ShowToast("The picture already uses the whole range.");
        return;
    }
    EditPanel->Adjustments = next;
    CommitLook();
    ScheduleEditRender();
}

// [SECTION] Rendering and results

void ViewerEdit::ScheduleEditRender() {
    if (!EditPanel || !Edit) return;
    Edit->ScheduleRender({CurrentEditState(), EditPanel->ShowOriginal});
}

void ViewerEdit::OnEditMessage() {
    if (!Edit || !EditPanel) return;
    if (std::optional<EditJobs::Failure> failure = Edit->EditError.Take();
        failure && failure->Generation == Edit->Generation()) {
        Window.ShowToast(failure->Text);
        if (EditOpen()) {
            if (!Edit->HasBase())
                CloseEdit(true);  // the full-size load failed: nothing to edit
            else
                EditPanel->Busy = false;  // a failed Save as render may be asked again
        }
    }
    if (std::optional<EditJobs::Picture> full = Edit->FullPicture.Take();
        full && full->Generation == Edit->Generation() && EditOpen() && !Edit->HasBase())
        StartEdit(full->Image);
    if (std::optional<EditJobs::Rendered> rendered = Edit->RenderResult.Take();
        rendered && rendered->Generation == Edit->Generation() && EditOpen()) {
        Window.SetImage(std::make_shared<const DecodedImage>(
            rendered->Picture.ToImage(EditInfo, rendered->Width, rendered->Height)));
        const bool resized = rendered->Width != EditWidthPx || rendered->Height != EditHeightPx;
        EditWidthPx = rendered->Width;
        EditHeightPx = rendered->Height;
        EditPanel->PictureWidth = EditWidthPx;
        EditPanel->PictureHeight = EditHeightPx;
        if (resized) Window.View.Mode = static_cast<FitMode>(Window.DefaultFit());
    }
    Window.Export->OnPackMessage();  // posted on the same message
    if (std::optional<EditJobs::Picture> saved = Edit->EditedForSave.Take();
        saved && saved->Generation == Edit->Generation() && EditOpen()) {
        EditPanel->Busy = false;
        if (SaveAsEdited) SaveAsEdited(saved->Image);
    }
    Window.Wake(1);
}

void ViewerEdit::OpenSaveAsEdited() {
    if (!EditOpen() || EditPanel->Busy || !Edit->HasBase()) return;
    EditPanel->Busy = true;
    Window.Wake(1);
    Edit->RenderForSave(CurrentEditState(), EditInfo);
}

void ViewerEdit::DrawEdit() {
    if (!EditOpen()) return;
    SyncEditFlags();
    EditPanel->Draw(Window.BarHeight(), static_cast<float>(Window.ClientHeight),
                    static_cast<float>(Window.ClientWidth));
    if (CropActive() && Window.CurrentImage) DrawCropOverlay();
}

}  // namespace lumora

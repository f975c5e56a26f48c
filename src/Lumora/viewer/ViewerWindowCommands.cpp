// The commands that act on the viewer window as a window: the open dialog, a new window with
// the same picture or with a picked one, and closing with a guard for unsaved edits. Full
// screen and placement are in ViewerPlacement.cpp, the dialog itself in ViewerDialogs.cpp.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "browse/ImageSession.h"
#include "frame/IAppHost.h"
#include "panels/EditPanel.h"
#include "viewer/ViewerEdit.h"
#include "viewer/ViewerWindow.h"

namespace lumora {

namespace {

// Ordinal, ignoring ASCII case: two spellings of one path on a case-insensitive mount must not
// hand over a picture of another file, and a differing non-ASCII byte keeps them apart.
bool SamePathIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

bool ViewerWindow::HasUnsavedEdits() const {
    return Editor->EditPanel && Editor->EditPanel->IsOpen && Editor->EditPanel->HasChanges;
}

bool ViewerWindow::CloseWarns(bool unsavedEdits, int64_t now, int64_t& deadline) {
    if (!unsavedEdits || now <= deadline) return false;
    deadline = now + kDiscardMs;
    return true;
}

void ViewerWindow::CloseThisWindow() {
    if (CloseWarns(HasUnsavedEdits(), IAppHost::TickCount(), DiscardDeadline)) {
        ShowToast(kUnsavedCloseText);
        return;
    }
    if (Handle()) win::PostMessage(Handle(), win::WM_CLOSE, 0, 0);
}

void ViewerWindow::ShowOpenDialog() {
    // The dialog waits in a loop of its own: never inside this window's frame.
    if (App.Frames().Current() == this) {
        DeferredActions.push_back([this] { ShowOpenDialog(); });
        Wake(1);
        return;
    }
    auto open = [this](const std::string& path) {
        App.Open(OpenKind::Dialog, path, *this, nullptr);
        Wake(1);
    };
    if (const std::optional<std::string> path = PickPicture(std::nullopt, open)) open(*path);
    Wake(1);
}

void ViewerWindow::OpenInNewWindow() {
    if (App.Frames().Current() == this) {
        DeferredActions.push_back([this] { OpenInNewWindow(); });
        Wake(1);
        return;
    }
    auto open = [this](const std::string& path) {
        App.Open(OpenKind::OpenNewWindowCommand, path, *this, nullptr);
        Wake(1);
    };
    if (const std::optional<std::string> path = PickPicture("Open in a new window", open))
        open(*path);
    Wake(1);
}

void ViewerWindow::NewWindow() {
    std::optional<std::string> path;
    if (CurrentPath && IAppHost::FileExists(CurrentPath)) path = CurrentPath;
    DecodedImagePtr picture;
    // The shown picture goes along only when it is the session's current file and no edit is
    // open; otherwise the new window decodes the file itself.
    if (path && CurrentImage && !(Editor->EditPanel && Editor->EditPanel->IsOpen) && Session) {
        const std::optional<std::string> current = Session->CurrentPath();
        if (current && SamePathIgnoringCase(*current, *path)) picture = CurrentImage;
    }
    App.Open(OpenKind::NewWindowCommand, path, *this, picture);
    Wake(1);
}

void ViewerWindow::RegisterWindowCommands() {
    Commands.Add({
        .Id = "new-window",
        .Title = "New window (same picture)",
        .Group = "Window",
        .Keywords = "another second duplicate clone compare side by side",
        .Keys = {{.Key = 0x4E, .Ctrl = true}},
        .Action = [this] { NewWindow(); },
    });
    Commands.Add({
        .Id = "open-new-window",
        .Title = "Open in a new window...",
        .Group = "Window",
        .Keywords = "another second file load choose picture",
        .Keys = {{.Key = 0x4E, .Ctrl = true, .Shift = true}},
        .Action = [this] { OpenInNewWindow(); },
    });
}

}  // namespace lumora

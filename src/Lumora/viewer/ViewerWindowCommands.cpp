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
#include "viewer/ViewerWindowCommands.h"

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

ViewerWindowCommands::ViewerWindowCommands(ViewerWindow& window) : Window(window) {}

bool ViewerWindowCommands::HasUnsavedEdits() const {
    return Window.Editor->EditPanel && Window.Editor->EditPanel->IsOpen &&
           Window.Editor->EditPanel->HasChanges;
}

bool ViewerWindowCommands::CloseWarns(bool unsavedEdits, int64_t now, int64_t& deadline) {
    if (!unsavedEdits || now <= deadline) return false;
    deadline = now + kDiscardMs;
    return true;
}

void ViewerWindowCommands::CloseThisWindow() {
    if (CloseWarns(HasUnsavedEdits(), IAppHost::TickCount(), DiscardDeadline)) {
        Window.ShowToast(kUnsavedCloseText);
        return;
    }
    if (Window.Handle()) win::PostMessage(Window.Handle(), win::WM_CLOSE, 0, 0);
}

void ViewerWindowCommands::ShowOpenDialog() {
    // Never inside this window's frame: the prompt that may stand in for the dialog opens after.
    if (Window.App.Frames().Current() == &Window) {
        Window.DeferredActions.push_back([this] { ShowOpenDialog(); });
        Window.Wake(1);
        return;
    }
    auto open = [this](const std::string& path) {
        Window.App.Open(OpenKind::Dialog, path, Window, nullptr);
        Window.Wake(1);
    };
    PickPicture(std::nullopt, open);
}

void ViewerWindowCommands::OpenInNewWindow() {
    if (Window.App.Frames().Current() == &Window) {
        Window.DeferredActions.push_back([this] { OpenInNewWindow(); });
        Window.Wake(1);
        return;
    }
    auto open = [this](const std::string& path) {
        Window.App.Open(OpenKind::OpenNewWindowCommand, path, Window, nullptr);
        Window.Wake(1);
    };
    PickPicture("Open in a new window", open);
}

void ViewerWindowCommands::NewWindow() {
    std::optional<std::string> path;
    if (Window.CurrentPath && IAppHost::FileExists(Window.CurrentPath)) path = Window.CurrentPath;
    DecodedImagePtr picture;
    // The shown picture goes along only when it is the session's current file and no edit is
    // open; otherwise the new window decodes the file itself.
    if (path && Window.CurrentImage &&
        !(Window.Editor->EditPanel && Window.Editor->EditPanel->IsOpen) && Window.Session) {
        const std::optional<std::string> current = Window.Session->CurrentPath();
        if (current && SamePathIgnoringCase(*current, *path)) picture = Window.CurrentImage;
    }
    Window.App.Open(OpenKind::NewWindowCommand, path, Window, picture);
    Window.Wake(1);
}

void ViewerWindowCommands::RegisterWindowCommands() {
    // clang-format off
    const Command rows[] = {
        {.Id = "new-window", .Title = "New window (same picture)", .Group = "Window",
         .Keywords = "another second duplicate clone compare side by side", .Keys = {Ctrl('N')},
         .Action = [this] { NewWindow(); }},
        {.Id = "open-new-window", .Title = "Open in a new window...", .Group = "Window",
         .Keywords = "another second file load choose picture", .Keys = {CtrlShift('N')},
         .Action = [this] { OpenInNewWindow(); }},
    };
    // clang-format on
    for (const Command& row : rows)
        Window.Commands.Add(row);
}

}  // namespace lumora

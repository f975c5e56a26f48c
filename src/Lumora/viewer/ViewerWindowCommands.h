// The viewer window's window commands (ViewerWindowCommands.cpp, ViewerDialogs.cpp): new
// windows, the open dialog (zenity or the portal in a nested loop, else the text prompt) and its
// commands, and the close guard, whose deadline the edit mode's own discard guard shares.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lumora {

class ViewerWindow;

class ViewerWindowCommands {
public:
    explicit ViewerWindowCommands(ViewerWindow& window);
    ViewerWindowCommands(const ViewerWindowCommands&) = delete;
    ViewerWindowCommands& operator=(const ViewerWindowCommands&) = delete;

    ViewerWindow& Window;

    static constexpr int64_t kDiscardMs = 4000;
    static constexpr const char* kUnsavedCloseText =
        "Unsaved edits. Press Ctrl+W again to close this window and discard them, or use Save "
        "as.";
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
};

}  // namespace lumora

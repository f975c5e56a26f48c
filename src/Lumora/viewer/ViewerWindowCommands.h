// The viewer window's window commands (ViewerWindowCommands.cpp, ViewerDialogs.cpp): new
// windows, the open dialog (zenity or the portal on a thread of its own, else the text prompt)
// and its commands, and the close guard, whose deadline the edit mode's own discard guard
// shares.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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
    // Asks for a picture and returns at once: `chosen` receives it on this window's thread when
    // the dialog ends (nothing when cancelled), or from the text prompt when no dialog could be
    // shown. While a dialog is out another request only says so.
    void PickPicture(const std::optional<std::string>& title,
                     std::function<void(const std::string&)> chosen);
    // The open dialog's answer arrived (viewermsg::OpenDialog).
    void OnDialogAnswer();
    static constexpr const char* kDialogStillOpen = "The file dialog is still open.";
    struct Pick;
    struct DialogOut;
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

private:
    void Answered(Pick pick, const std::optional<std::string>& title,
                  const std::function<void(const std::string&)>& chosen);
    std::shared_ptr<DialogOut> Dialog;  // the open dialog out, if any
    std::optional<std::string> DialogTitle;
    std::function<void(const std::string&)> DialogChosen;
};

}  // namespace lumora

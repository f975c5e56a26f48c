// The file dialogs of ShellOps (the save dialog and the folder picker) behind one interface, and
// the order in which they are tried: zenity when it is on $PATH, else the desktop portal's file
// chooser, else the fallback the viewer window installs (its own panel); without any of them
// there is no dialog and the answer is "nothing chosen".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

// One dialog's outcome: whether a dialog could be shown at all, and the path the user chose
// (nothing when cancelled).
struct DialogAnswer {
    bool Shown = false;
    std::optional<std::string> Path;
};

// A filter of a save dialog: its description and its patterns ("*.png").
struct FileFilter {
    std::string Name;
    std::vector<std::string> Patterns;
    bool operator==(const FileFilter&) const = default;
};

// A choice made after the dialog was given up for: a portal that answered only after its wait
// showed its dialog all the same. Called on another thread; it must only hand the answer on.
using LateAnswer = std::function<void(DialogAnswer)>;

class IDialogs {
public:
    using Owner = unsigned long;  // the X11 window asking, 0 when unknown
    virtual ~IDialogs() = default;
    // `start` is the folder the picker opens in (empty: its own choice).
    virtual DialogAnswer PickFolder(Owner owner, const std::string& title,
                                    const std::string& start) = 0;
    // `suggestedName` is a full path (the dialog opens in its folder with its name filled in)
    // or a bare name. `filter` is the NUL-separated list of description and pattern pairs
    // (patterns joined by ";") that the callers build for the save dialog.
    virtual DialogAnswer SaveFile(Owner owner, const std::string& suggestedName,
                                  std::string_view filter, const std::string& defaultExtension) = 0;
};

class Dialogs {
public:
    // The pairs of a NUL-separated filter text; a description without its pattern is dropped.
    static std::vector<FileFilter> ParseFilter(std::string_view filter);
    // A pattern made case-insensitive for globbing choosers: "*.jpg" -> "*.[jJ][pP][gG]"; "*.*"
    // (every file, on Windows) becomes "*".
    static std::string AnyCase(std::string_view pattern);
    // The chosen name with ".ext" added when its file name has no extension of its own, as the
    // Windows save dialog does with its default extension.
    static std::string WithDefaultExtension(const std::string& path, std::string_view extension);

    // zenity (when on $PATH), the portal, then the fallback; the first that shows a dialog.
    // `late` receives a choice made in a portal dialog whose call was answered after the
    // answer here had already gone (as not shown).
    static DialogAnswer PickFolder(IDialogs::Owner owner, const std::string& title,
                                   const std::string& start = {}, LateAnswer late = {});
    static DialogAnswer SaveFile(IDialogs::Owner owner, const std::string& suggestedName,
                                 std::string_view filter, const std::string& defaultExtension,
                                 LateAnswer late = {});
    // The viewer window's own dialogs, tried last; null removes them.
    static void SetFallback(std::shared_ptr<IDialogs> fallback);
};

}  // namespace lumora

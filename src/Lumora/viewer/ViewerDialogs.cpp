// The open dialog of the viewer window. zenity, else the desktop portal's file chooser, runs on a
// thread of its own while the window goes on as usual (no loop of its own: a SIGTERM or the
// display's end stops the program as ever, and a zenity it started is killed with it); the
// answer comes back as a message. With neither, the window's text prompt asks for a full path
// instead. Whatever comes back must name an existing regular file: a folder, a FIFO (opening
// one would block the decoder) or a vanished file is refused with a toast.
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "browse/Decoding.h"
#include "files/Dialogs.h"
#include "files/ZenityDialogs.h"
#include "portal/Portal.h"
#include "process/Spawn.h"
#include "viewer/ViewerMessages.h"
#include "viewer/ViewerWindow.h"
#include "viewer/ViewerWindowCommands.h"
#include "x11clip/UriList.h"

namespace lumora {

// One way of asking: whether a dialog was shown at all, and the path chosen in it.
struct ViewerWindowCommands::Pick {
    bool Shown = false;
    std::optional<std::string> Path;
};

// What the dialog's thread hands back; shared, so that a window closed meanwhile is no concern.
struct ViewerWindowCommands::DialogOut {
    std::mutex Lock;
    bool Done = false;
    Pick Result;
};

namespace {

using Pick = ViewerWindowCommands::Pick;

Pick Zenity(const std::optional<std::string>& title, const std::string& folder) {
    std::vector<std::string> argv = {"zenity", "--file-selection"};
    if (title) argv.push_back("--title=" + *title);
    // A name ending in "/" opens the chooser inside that folder.
    if (!folder.empty()) argv.push_back("--filename=" + folder + "/");
    for (const FileFilter& f : Dialogs::ParseFilter(Decoding::DialogFilter())) {
        std::string arg = "--file-filter=" + f.Name + " |";
        for (const std::string& p : f.Patterns)
            arg += " " + Dialogs::AnyCase(p);
        argv.push_back(std::move(arg));
    }
    // Tied to this thread: the dialog goes when the program does.
    const std::optional<process::RunResult> run = process::RunTied(argv, true);
    // 0: chosen; 1: cancelled. Anything else (no display, a crash) showed no dialog.
    if (!run || (run->ExitCode != 0 && run->ExitCode != 1)) return {};
    Pick pick{.Shown = true};
    if (run->ExitCode == 0) {
        std::string path = run->Output;
        // zenity ends the path with one new line; a name may hold more, so only that one goes.
        if (!path.empty() && path.back() == '\n') path.pop_back();
        if (!path.empty()) pick.Path = std::move(path);
    }
    return pick;
}

Pick Portal(unsigned long x11Window, const std::optional<std::string>& title,
            const std::string& folder) {
    std::vector<portal::Filter> filters;
    for (const FileFilter& f : Dialogs::ParseFilter(Decoding::DialogFilter())) {
        portal::Filter filter{f.Name, {}};
        for (const std::string& p : f.Patterns)
            filter.Globs.push_back(Dialogs::AnyCase(p));
        filters.push_back(std::move(filter));
    }
    const portal::Choice c = portal::PickFile(portal::ParentOf(x11Window),
                                              title.value_or("Open a picture"), folder, filters);
    if (c.What == portal::Answer::Unavailable) return {};
    Pick pick{.Shown = true};
    if (c.What == portal::Answer::Chosen) pick.Path = x11clip::LocalPath(c.Uri);
    return pick;
}

}  // namespace

std::optional<std::string> ViewerWindowCommands::PictureRefusal(const std::string& path) {
    struct stat st {};
    if (path.empty() || path.front() != '/') return "Type the full path, starting with /.";
    if (::stat(path.c_str(), &st) != 0) return "There is no file at " + path + ".";
    if (S_ISDIR(st.st_mode)) return path + " is a folder, not a picture.";
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file.";
    return std::nullopt;
}

void ViewerWindowCommands::PickPicture(const std::optional<std::string>& title,
                                       std::function<void(const std::string&)> chosen) {
    if (Dialog) {
        Window.ShowToast(kDialogStillOpen);
        return;
    }
    // The dialog opens in the shown picture's folder, where the next picture usually is.
    std::string folder;
    if (Window.CurrentPath) folder = std::filesystem::path(*Window.CurrentPath).parent_path();
    const bool zenity = ZenityDialogs::Available();
    const win::HWND owner = Window.Handle();
    const unsigned long x11 = owner ? win::X11Window(owner) : 0;
    auto ask = [zenity, x11, title, folder] {
        Pick pick;
        try {
            if (zenity) pick = Zenity(title, folder);
            if (!pick.Shown) pick = Portal(x11, title, folder);
        } catch (...) {
            // A dialog that failed to start reads as no dialog.
            pick = {};
        }
        return pick;
    };
    // Without a window nothing could be told of the answer later.
    if (!owner) return Answered(ask(), title, chosen);
    auto out = std::make_shared<DialogOut>();
    std::thread([out, owner, ask] {
        Pick pick = ask();
        {
            std::lock_guard lock(out->Lock);
            out->Result = std::move(pick);
            out->Done = true;
        }
        // A window closed meanwhile takes no messages: the answer is dropped.
        win::PostMessage(owner, viewermsg::OpenDialog, 0, 0);
    }).detach();
    Dialog = std::move(out);
    DialogTitle = title;
    DialogChosen = std::move(chosen);
    Window.Wake(1);
}

void ViewerWindowCommands::OnDialogAnswer() {
    if (!Dialog) return;
    Pick pick;
    {
        std::lock_guard lock(Dialog->Lock);
        if (!Dialog->Done) return;
        pick = std::move(Dialog->Result);
    }
    Dialog.reset();
    const std::optional<std::string> title = std::move(DialogTitle);
    const std::function<void(const std::string&)> chosen = std::move(DialogChosen);
    DialogChosen = nullptr;
    Answered(std::move(pick), title, chosen);
    Window.Wake(1);
}

void ViewerWindowCommands::Answered(Pick pick, const std::optional<std::string>& title,
                                    const std::function<void(const std::string&)>& chosen) {
    if (pick.Shown) {
        if (!pick.Path) return;
        if (const std::optional<std::string> refusal = PictureRefusal(*pick.Path)) {
            Window.ShowToast(*refusal);
            return;
        }
        if (chosen) chosen(*pick.Path);
        return;
    }
    PromptRequest request;
    request.Title = title.value_or("Open a picture");
    request.Hint = "Type or paste the full path of a picture.";
    request.AcceptLabel = "Open";
    request.MaxLength = 4096;
    request.Check = [](const std::string& text) { return PictureRefusal(text); };
    request.Accept = [chosen](const std::string& text) {
        if (chosen) chosen(text);
    };
    Window.Prompt.Show(std::move(request));
    Window.Wake(1);
}

}  // namespace lumora

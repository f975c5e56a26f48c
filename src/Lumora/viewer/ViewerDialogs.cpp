// The open dialog of the viewer window. zenity, else the desktop portal's file chooser, runs on a
// helper thread while this thread turns a message loop of its own: the other windows keep
// painting and taking input, the asking window only paints. With neither, the window's text
// prompt asks for a full path instead. Whatever comes back must name an existing regular file:
// a folder, a FIFO (opening one would block the decoder) or a vanished file is refused with a
// toast.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "browse/Decoding.h"
#include "files/Dialogs.h"
#include "files/ZenityDialogs.h"
#include "portal/Portal.h"
#include "process/Spawn.h"
#include "viewer/ViewerWindow.h"
#include "viewer/ViewerWindowCommands.h"
#include "x11clip/UriList.h"

namespace lumora {

namespace {

// Posted by the helper thread when the dialog ended, so that the nested loop wakes.
constexpr win::UINT kDialogDone = win::WM_APP + 12;

bool IsInput(win::UINT message) {
    return (message >= win::WM_KEYDOWN && message <= win::WM_SYSCHAR) ||
           (message >= win::WM_MOUSEMOVE && message <= win::WM_MOUSEHWHEEL) ||
           message == win::WM_DROPFILES || message == win::WM_SYSCOMMAND;
}

// One way of asking: whether a dialog was shown at all, and the path chosen in it.
struct Pick {
    bool Shown = false;
    std::optional<std::string> Path;
};

struct DialogRun {
    std::atomic<bool> Done{false};
    Pick Result;
};

// Runs the dialog to its end on a helper thread while dispatching this thread's messages. The
// owner gets no input meanwhile, and a close of the owner waits until the dialog is gone (its
// object must outlive this loop). A quit request ends the wait and is passed on.
Pick RunNested(win::HWND owner, std::function<Pick()> ask) {
    // Without a window there is nothing to keep painting and nobody to wake the loop.
    if (!owner) return ask();
    auto run = std::make_shared<DialogRun>();
    std::thread([run, owner, ask = std::move(ask)] {
        try {
            run->Result = ask();
        } catch (...) {
            // A dialog that failed to start reads as no dialog.
        }
        run->Done.store(true);
        win::PostMessage(owner, kDialogDone, 0, 0);
    }).detach();
    bool closeWaiting = false;
    win::MSG msg;
    while (!run->Done.load()) {
        if (win::GetMessage(&msg) == 0) {
            win::PostQuitMessage(static_cast<int>(msg.wParam));
            return {};
        }
        if (msg.hwnd == owner) {
            if (msg.message == win::WM_CLOSE) {
                closeWaiting = true;
                continue;
            }
            if (IsInput(msg.message) || msg.message == kDialogDone) continue;
        }
        win::DispatchMessage(&msg);
    }
    if (closeWaiting) win::PostMessage(owner, win::WM_CLOSE, 0, 0);
    return run->Result;
}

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
    const std::optional<process::RunResult> run = process::Run(argv, true);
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

std::optional<std::string> ViewerWindowCommands::PickPicture(
    const std::optional<std::string>& title, std::function<void(const std::string&)> fallback) {
    // The dialog opens in the shown picture's folder, where the next picture usually is.
    std::string folder;
    if (Window.CurrentPath) folder = std::filesystem::path(*Window.CurrentPath).parent_path();
    Pick pick;
    if (ZenityDialogs::Available())
        pick = RunNested(Window.Handle(), [title, folder] { return Zenity(title, folder); });
    if (!pick.Shown) {
        const unsigned long x11 = Window.Handle() ? win::X11Window(Window.Handle()) : 0;
        pick =
            RunNested(Window.Handle(), [x11, title, folder] { return Portal(x11, title, folder); });
    }
    if (pick.Shown) {
        if (!pick.Path) return std::nullopt;
        if (const std::optional<std::string> refusal = PictureRefusal(*pick.Path)) {
            Window.ShowToast(*refusal);
            return std::nullopt;
        }
        return pick.Path;
    }
    PromptRequest request;
    request.Title = title.value_or("Open a picture");
    request.Hint = "Type or paste the full path of a picture.";
    request.AcceptLabel = "Open";
    request.MaxLength = 4096;
    request.Check = [](const std::string& text) { return PictureRefusal(text); };
    request.Accept = [fallback = std::move(fallback)](const std::string& text) {
        if (fallback) fallback(text);
    };
    Window.Prompt.Show(std::move(request));
    Window.Wake(1);
    return std::nullopt;
}

}  // namespace lumora

// The open dialog of the viewer window. zenity runs as a child process on a helper thread while
// this thread turns a message loop of its own: the other windows keep painting and taking
// input, the asking window only paints. Without zenity the window's text prompt asks for a
// full path instead. Whatever comes back must name an existing regular file: a folder, a FIFO
// (opening one would block the decoder) or a vanished file is refused with a toast.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "browse/Decoding.h"
#include "files/Dialogs.h"
#include "process/Spawn.h"
#include "viewer/ViewerWindow.h"

namespace lumora {

namespace {

// Posted by the helper thread when the dialog ended, so that the nested loop wakes.
constexpr win::UINT kDialogDone = win::WM_APP + 12;

bool IsInput(win::UINT message) {
    return (message >= win::WM_KEYDOWN && message <= win::WM_SYSCHAR) ||
           (message >= win::WM_MOUSEMOVE && message <= win::WM_MOUSEHWHEEL) ||
           message == win::WM_DROPFILES || message == win::WM_SYSCOMMAND;
}

struct DialogRun {
    std::atomic<bool> Done{false};
    std::optional<process::RunResult> Result;
};

// Runs the dialog's process to its end while dispatching the thread's messages. The owner gets
// no input meanwhile, and a close of the owner waits until the dialog is gone (its object must
// outlive this loop). A quit request ends the wait and is passed on.
std::optional<process::RunResult> RunNested(win::HWND owner, std::vector<std::string> argv) {
    auto run = std::make_shared<DialogRun>();
    std::thread([run, owner, argv = std::move(argv)] {
        try {
            run->Result = process::Run(argv, true);
        } catch (...) {
            // A failed start reads as no dialog.
        }
        run->Done.store(true);
        win::PostMessage(owner, kDialogDone, 0, 0);
    }).detach();
    bool closeWaiting = false;
    win::MSG msg;
    while (!run->Done.load()) {
        if (win::GetMessage(&msg) == 0) {
            win::PostQuitMessage(static_cast<int>(msg.wParam));
            return std::nullopt;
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

std::vector<std::string> ZenityOpenArgs(const std::optional<std::string>& title) {
    std::vector<std::string> argv = {"zenity", "--file-selection"};
    if (title) argv.push_back("--title=" + *title);
    for (const FileFilter& f : Dialogs::ParseFilter(Decoding::DialogFilter())) {
        std::string arg = "--file-filter=" + f.Name + " |";
        for (const std::string& p : f.Patterns)
            arg += " " + Dialogs::AnyCase(p);
        argv.push_back(std::move(arg));
    }
    return argv;
}

}  // namespace

std::optional<std::string> ViewerWindow::PictureRefusal(const std::string& path) {
    struct stat st {};
    if (path.empty() || path.front() != '/') return "Type the full path, starting with /.";
    if (::stat(path.c_str(), &st) != 0) return "There is no file at " + path + ".";
    if (S_ISDIR(st.st_mode)) return path + " is a folder, not a picture.";
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file.";
    return std::nullopt;
}

std::optional<std::string> ViewerWindow::PickPicture(
    const std::optional<std::string>& title, std::function<void(const std::string&)> fallback) {
    if (process::OnPath("zenity")) {
        const std::optional<process::RunResult> run = RunNested(Handle(), ZenityOpenArgs(title));
        // 0: chosen; 1: cancelled. Anything else (no display, a crash) falls to the prompt.
        if (run && run->ExitCode == 1) return std::nullopt;
        if (run && run->ExitCode == 0) {
            std::string path = run->Output;
            if (!path.empty() && path.back() == '\n') path.pop_back();
            if (path.empty()) return std::nullopt;
            if (const std::optional<std::string> refusal = PictureRefusal(path)) {
                ShowToast(*refusal);
                return std::nullopt;
            }
            return path;
        }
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
    Prompt.Show(std::move(request));
    Wake(1);
    return std::nullopt;
}

}  // namespace lumora

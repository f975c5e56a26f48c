#include "files/ZenityDialogs.h"

#include <cstdlib>

#include "process/Spawn.h"

namespace lumora {

namespace {

DialogAnswer RunZenity(const std::vector<std::string>& argv) {
    // Tied to the waiting thread: the dialog goes when the program does.
    const auto run = process::RunTied(argv, true);
    if (!run) return {};
    DialogAnswer a;
    a.Shown = true;
    // 0: chosen; 1: cancelled or closed; anything else (a crash, no display) chose nothing.
    if (run->ExitCode != 0) return a;
    std::string path = run->Output;
    // zenity ends the path with one new line; a name may hold more, so only that one goes.
    if (!path.empty() && path.back() == '\n') path.pop_back();
    if (!path.empty()) a.Path = std::move(path);
    return a;
}

}  // namespace

bool ZenityDialogs::Available() {
    // Without a display zenity cannot show anything, and it then ends with 1, the code of a
    // cancel: the next way (the portal, the window's own prompt) must be asked instead.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool display = (x11 && *x11) || (wayland && *wayland);
    return display && process::OnPath("zenity");
}

DialogAnswer ZenityDialogs::PickFolder(Owner, const std::string& title, const std::string& start) {
    std::vector<std::string> argv = {"zenity", "--file-selection", "--directory"};
    if (!title.empty()) argv.push_back("--title=" + title);
    // A name ending in "/" opens the chooser inside that folder.
    if (!start.empty()) argv.push_back("--filename=" + (start.back() == '/' ? start : start + "/"));
    return RunZenity(argv);
}

DialogAnswer ZenityDialogs::SaveFile(Owner, const std::string& suggestedName,
                                     std::string_view filter, const std::string& defaultExtension) {
    std::vector<std::string> argv = {"zenity", "--file-selection", "--save", "--confirm-overwrite"};
    if (!suggestedName.empty()) argv.push_back("--filename=" + suggestedName);
    for (const FileFilter& f : Dialogs::ParseFilter(filter)) {
        std::string arg = "--file-filter=" + f.Name + " |";
        for (const std::string& p : f.Patterns)
            arg += " " + Dialogs::AnyCase(p);
        argv.push_back(std::move(arg));
    }
    DialogAnswer a = RunZenity(argv);
    if (a.Path) a.Path = Dialogs::WithDefaultExtension(*a.Path, defaultExtension);
    return a;
}

}  // namespace lumora

// The --register and --unregister modes and the make-default command: the order in which the
// file associations and the thumbnail provider are registered in the per-user store, then the
// desktop told (its entry, mimeapps.list lines and thumbnailer rebuilt from the store), and the
// desktop's default-applications page.
#pragma once

#include <string>
#include <vector>

namespace lumora {

struct WindowsIntegration {
    // Registers the program for its picture types; claims a type's default by the take-over
    // rule with takeOver, else only where no working default exists. Registers the thumbnailer
    // only when lumora_thumbs.so and lumora-thumbnailer lie in the program's folder. Throws
    // InvalidOperationError "The program path is unknown." without the program's path; other
    // failures are not caught (writes before them stay). Returns sentences for the user about
    // what was left alone (a lumora.desktop the user edited).
    static std::vector<std::string> Register(bool openSettingsPage, bool takeOver);
    // Removes the registration and the program's desktop files and lines, then the store
    // itself (and the folders registering made for it) when it records nothing else. Returns
    // sentences as Register does.
    static std::vector<std::string> Unregister();
    // Starts the desktop's default-applications settings when there is one; nothing otherwise.
    static void OpenDefaultAppsPage();

    // The running program's full path (/proc/self/exe); empty when it cannot be had.
    static std::string ProgramPath();
};

}  // namespace lumora

// Starts a downloaded installer, a self-extracting POSIX shell script "Lumora-x.y.z-setup.run".
//
// The Ready status may be days old and the updates folder is the user's, so the file is checked
// again on the descriptor that is then handed to the shell: opened without following a link, a
// regular file owned by this user and writable by nobody else, of the signed size and SHA-256.
// The shell reads the script from that descriptor (/dev/fd/3), so what runs is what was checked.
// The script is started as `/bin/sh /dev/fd/3 --silent --target <program folder>` in a new
// session (argv only, no shell parses anything) and installs once Lumora has exited.
#pragma once

#include <sys/types.h>

#include <stdexcept>
#include <string>

#include "update/UpdateService.h"

namespace lumora {

// A refusal or failure to start; the message is a sentence for the user, to follow
// "Could not start the installer: ".
class UpdateInstallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct UpdateInstaller {
    static constexpr const char* kChanged =
        "The downloaded update has changed since it was checked, so it was not started.";

    // The folder of the running program, which the installer replaces.
    static std::string ProgramFolder();

    // Starts the installer of a Ready status and returns its process id (the caller need not
    // wait for it). Throws UpdateInstallError.
    static pid_t Start(const UpdateStatus& status);
    static pid_t Start(const UpdateStatus& status, const std::string& targetFolder);
};

}  // namespace lumora

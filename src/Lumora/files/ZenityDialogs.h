// The file dialogs of zenity, run as a child process: its arguments are handed over as an
// argument vector, never through a shell, so any name (quotes, "$(...)", new lines) arrives as
// one argument. Exit code 1 is a cancel.
#pragma once

#include "files/Dialogs.h"

namespace lumora {

class ZenityDialogs final : public IDialogs {
public:
    // Whether zenity is on $PATH and there is a display for it to show on.
    static bool Available();
    DialogAnswer PickFolder(Owner owner, const std::string& title,
                            const std::string& start) override;
    DialogAnswer SaveFile(Owner owner, const std::string& suggestedName, std::string_view filter,
                          const std::string& defaultExtension) override;
};

}  // namespace lumora

// The file dialogs of the desktop portal (org.freedesktop.portal.FileChooser), for desktops
// without zenity. Shown is false when there is no session bus or no portal.
#pragma once

#include "files/Dialogs.h"

namespace lumora {

class PortalDialogs final : public IDialogs {
public:
    // Where a choice goes that was made after a silent portal was given up for; empty: such a
    // choice is dropped.
    LateAnswer Late;
    DialogAnswer PickFolder(Owner owner, const std::string& title,
                            const std::string& start) override;
    DialogAnswer SaveFile(Owner owner, const std::string& suggestedName, std::string_view filter,
                          const std::string& defaultExtension) override;
};

}  // namespace lumora

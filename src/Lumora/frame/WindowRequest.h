// What a new viewer window opens with.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "image/DecodedImage.h"

namespace lumora {

class StartupWork;
class ViewerWindow;

struct WindowRequest {
    // Full path of the picture to open, or none for an empty window.
    std::optional<std::string> Path;
    // A picture decoded already, shown at once (the new-window command passes what it shows).
    DecodedImagePtr Image;
    // The window that asked; the new window is placed relative to it. Weak: a request may wait
    // while its spawner closes.
    std::weak_ptr<ViewerWindow> Spawner;
    // Only for the first window of the process.
    std::shared_ptr<StartupWork> Work;

    // The path by text, the rest by identity.
    bool operator==(const WindowRequest& o) const {
        return Path == o.Path && Image == o.Image && Work == o.Work &&
               !Spawner.owner_before(o.Spawner) && !o.Spawner.owner_before(Spawner);
    }
};

}  // namespace lumora

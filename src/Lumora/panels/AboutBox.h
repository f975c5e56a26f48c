// The about box: the program's name and version, the product's web link, the credits of the
// libraries it is built on, a greeting, and two buttons (the licence texts folder and Close).
// It knows nothing of the window: the window gives it the version text and the two actions and
// offers it keys. UI thread only; Draw runs inside the window's Dear ImGui frame, OnKey needs no
// context.
#pragma once

#include <functional>
#include <string>

namespace lumora {

class AboutBox {
public:
    AboutBox();

    // Draws the box while IsOpen; nothing otherwise. An exception from a callback leaves the
    // box's window and style pushes closed.
    void Draw();
    // The link row: the web address without its scheme, underlined while hovered, then the
    // maker's name. Without an address only the maker's name stands there.
    void DrawLink();
    // Enter (13) and Esc (27) close an open box and are used up, so Esc does not also close
    // the window; every other key, and every key while closed, goes on.
    bool OnKey(int virtualKey);

    bool IsOpen = false;
    std::function<std::string()> Version;
    std::function<void()> OpenSite;
    std::function<void()> OpenLicences;
    // The product's web page with its scheme; empty when this build has no server, and then
    // no link is shown.
    std::string SiteAddress;

    static constexpr const char* kMaker = " \xC2\xB7 Ostrell";  // " · Ostrell"
    static constexpr const char* kGreeting =
        "Thank you for looking at your pictures with Lumora. We hope it stays out of your way.";
};

}  // namespace lumora

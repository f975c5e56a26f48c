// Dropped files as the X11 drag-and-drop client hands them to a window: SDL's drop notices
// (begin, one file each, complete), pushed onto SDL's queue for the window layer to read.
#pragma once

#include <SDL.h>

#include <string>
#include <vector>

#include "window/Internal.h"
#include "window/Window.h"

namespace lumora::win::test {

inline void PushDrop(HWND h, const std::vector<std::string>& names) {
    SDL_Event e{};
    e.drop.type = SDL_DROPBEGIN;
    e.drop.windowID = detail::Find(h)->sdlId;
    SDL_PushEvent(&e);
    for (const std::string& name : names) {
        e.drop.type = SDL_DROPFILE;
        e.drop.file = SDL_strdup(name.c_str());
        SDL_PushEvent(&e);
    }
    e.drop.type = SDL_DROPCOMPLETE;
    e.drop.file = nullptr;
    SDL_PushEvent(&e);
}

}  // namespace lumora::win::test

// SDL2, bound when the window layer (or the crash message box) first calls it: a mode without
// windows never loads it and the forty-odd libraries it brings (audio, Wayland, X extensions).
// Each function below is defined exactly as SDL's header declares it and forwards to the
// library's own (dynlib/LazyLibrary.h).
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include "dynlib/LazyLibrary.h"

#define LUMORA_SDL_FUNCTIONS(X)                                                                   \
    X(SDL_bool, SDL_SetHint, (const char* name, const char* value), (name, value))                \
    X(int, SDL_InitSubSystem, (Uint32 flags), (flags))                                            \
    X(void, SDL_QuitSubSystem, (Uint32 flags), (flags))                                           \
    X(const char*, SDL_GetError, (void), ())                                                      \
    X(void, SDL_free, (void* mem), (mem))                                                         \
    X(int, SDL_ShowSimpleMessageBox,                                                              \
      (Uint32 flags, const char* title, const char* message, SDL_Window* window),                 \
      (flags, title, message, window))                                                            \
    X(SDL_Window*, SDL_CreateWindow,                                                              \
      (const char* title, int x, int y, int w, int h, Uint32 flags), (title, x, y, w, h, flags))  \
    X(void, SDL_DestroyWindow, (SDL_Window * window), (window))                                   \
    X(Uint32, SDL_GetWindowID, (SDL_Window * window), (window))                                   \
    X(Uint32, SDL_GetWindowFlags, (SDL_Window * window), (window))                                \
    X(SDL_bool, SDL_GetWindowWMInfo, (SDL_Window * window, SDL_SysWMinfo * info), (window, info)) \
    X(void, SDL_ShowWindow, (SDL_Window * window), (window))                                      \
    X(void, SDL_HideWindow, (SDL_Window * window), (window))                                      \
    X(void, SDL_RaiseWindow, (SDL_Window * window), (window))                                     \
    X(void, SDL_RestoreWindow, (SDL_Window * window), (window))                                   \
    X(void, SDL_MinimizeWindow, (SDL_Window * window), (window))                                  \
    X(void, SDL_MaximizeWindow, (SDL_Window * window), (window))                                  \
    X(int, SDL_SetWindowInputFocus, (SDL_Window * window), (window))                              \
    X(void, SDL_GetWindowSize, (SDL_Window * window, int* w, int* h), (window, w, h))             \
    X(void, SDL_SetWindowSize, (SDL_Window * window, int w, int h), (window, w, h))               \
    X(void, SDL_GetWindowPosition, (SDL_Window * window, int* x, int* y), (window, x, y))         \
    X(void, SDL_SetWindowPosition, (SDL_Window * window, int x, int y), (window, x, y))           \
    X(const char*, SDL_GetWindowTitle, (SDL_Window * window), (window))                           \
    X(void, SDL_SetWindowTitle, (SDL_Window * window, const char* title), (window, title))        \
    X(void, SDL_SetWindowIcon, (SDL_Window * window, SDL_Surface * icon), (window, icon))         \
    X(void, SDL_SetWindowResizable, (SDL_Window * window, SDL_bool resizable),                    \
      (window, resizable))                                                                        \
    X(void, SDL_SetWindowBordered, (SDL_Window * window, SDL_bool bordered), (window, bordered))  \
    X(int, SDL_GetNumVideoDisplays, (void), ())                                                   \
    X(int, SDL_GetDisplayBounds, (int displayIndex, SDL_Rect* rect), (displayIndex, rect))        \
    X(int, SDL_GetDisplayUsableBounds, (int displayIndex, SDL_Rect* rect), (displayIndex, rect))  \
    X(SDL_Surface*, SDL_CreateRGBSurfaceWithFormatFrom,                                           \
      (void* pixels, int width, int height, int depth, int pitch, Uint32 format),                 \
      (pixels, width, height, depth, pitch, format))                                              \
    X(void, SDL_FreeSurface, (SDL_Surface * surface), (surface))                                  \
    X(Uint32, SDL_RegisterEvents, (int numevents), (numevents))                                   \
    X(int, SDL_PushEvent, (SDL_Event * event), (event))                                           \
    X(void, SDL_PumpEvents, (void), ())                                                           \
    X(int, SDL_PollEvent, (SDL_Event * event), (event))                                           \
    X(int, SDL_WaitEvent, (SDL_Event * event), (event))                                           \
    X(int, SDL_WaitEventTimeout, (SDL_Event * event, int timeout), (event, timeout))              \
    X(Uint8, SDL_EventState, (Uint32 type, int state), (type, state))                             \
    X(SDL_Keymod, SDL_GetModState, (void), ())                                                    \
    X(Uint32, SDL_GetGlobalMouseState, (int* x, int* y), (x, y))                                  \
    X(int, SDL_CaptureMouse, (SDL_bool enabled), (enabled))

namespace {

constexpr const char* kSymbols[] = {LUMORA_SDL_FUNCTIONS(LUMORA_DYNLIB_SYMBOL)};

lumora::dynlib::LazyLibrary& Sdl() {
    // Never destroyed: threads may still call in while the process exits.
    static auto* library = new lumora::dynlib::LazyLibrary({"libSDL2-2.0.so.0"}, kSymbols,
                                                           std::size(kSymbols), "libsdl2-2.0-0");
    return *library;
}

}  // namespace

#define LUMORA_SDL_FORWARD(Ret, Name, Params, Args) \
    LUMORA_DYNLIB_FORWARD(Sdl(), kSymbols, Ret, Name, Params, Args)

extern "C" {
LUMORA_SDL_FUNCTIONS(LUMORA_SDL_FORWARD)
}

// The private messages (WM_APP = 0x8000) that background work and the application post to a
// viewer window's handle; the window procedure (ViewerMessages.cpp) applies each on the UI
// thread, and only once the window started. Background work never holds the window itself.
#pragma once

#include "window/Window.h"

namespace lumora {

namespace viewermsg {
constexpr win::UINT AdoptHardware = win::WM_APP + 1;
constexpr win::UINT Session = win::WM_APP + 2;
constexpr win::UINT Clipboard = win::WM_APP + 3;
constexpr win::UINT Analysis = win::WM_APP + 4;  // histogram and metadata
constexpr win::UINT Export = win::WM_APP + 5;
constexpr win::UINT Edit = win::WM_APP + 6;
constexpr win::UINT Update = win::WM_APP + 7;
constexpr win::UINT Report = win::WM_APP + 8;
constexpr win::UINT Paste = win::WM_APP + 9;  // a paste fetched off the UI thread is ready
constexpr win::UINT ExerciseKey = win::WM_APP + 10;
constexpr win::UINT ExerciseShot = win::WM_APP + 11;
constexpr win::UINT OpenDialog = win::WM_APP + 12;  // the open dialog ended
constexpr win::UINT ShellDone = win::WM_APP + 13;   // a desktop tool ended badly
constexpr win::UINT OpenWaiting = win::WM_APP + 20;
constexpr win::UINT ThumbnailsReady = win::WM_APP + 21;
constexpr win::UINT HardwareAdopted = win::WM_APP + 22;
constexpr win::UINT HandOvers = win::WM_APP + 23;
}  // namespace viewermsg
}  // namespace lumora

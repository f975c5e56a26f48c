// The "windows" suite: the multi-window layer driven without a real window. Its check groups
// run in this order: routing, registry, cache share, placement, commands, grid hits, device
// rebuild, offscreen move, frame deferral, application deferral, hardware adoption, texture
// share. A group joins Run at its place when its subject is built.
//
//   WindowTests.cpp           entry and the Is helper
//   WindowTestsRouting.cpp    Routing, Registry, GridHits
//   WindowTestsShare.cpp      CacheShare, TextureShare
//   WindowTestsFrames.cpp     FrameDeferral, ApplicationDeferral, HardwareAdoption,
//                             SameRendererAdoption
//   WindowTestsPlacement.cpp  Placement
//   WindowTestsCommands.cpp   Commands
//   WindowTestsDevice.cpp     DeviceRebuild
//   WindowTestsUsers.h        LoggingUser, the shared device's logging test double
//   WindowTestsOffscreen.*    OffscreenUser and OffscreenMove
#pragma once

#include <cstdint>
#include <string>

namespace lumora {

class WindowTests {
public:
    static void Run();

    // One check that expected equals actual; the message gets " (got <actual>)" appended, so
    // a failure shows the value that came back.
    static void Is(int32_t expected, int32_t actual, const std::string& what);

    // A user of the shared device that logs its release and attach calls.
    class LoggingUser;
    // A user of the shared device that draws a picture and the interface into a 64 x 64
    // offscreen target and reads two pixels back.
    class OffscreenUser;

    // [SECTION] Groups, in run order
    static void Routing();
    static void Registry();
    static void CacheShare();
    static void Placement();
    static void Commands();
    static void GridHits();
    static void DeviceRebuild();
    static void OffscreenMove();
    static void FrameDeferral();
    static void ApplicationDeferral();
    static void HardwareAdoption();
    static void SameRendererAdoption();
    static void TextureShare();
    static void EditMode();
};

}  // namespace lumora

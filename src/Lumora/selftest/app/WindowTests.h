// The "windows" suite: the multi-window layer driven without a real window. Its check groups
// run in this order: routing, registry, cache share, placement, commands, grid hits, device
// rebuild, offscreen move, frame deferral, application deferral, hardware adoption, texture
// share. A group joins Run at its place when its subject is built.
//
//   WindowTests.cpp         entry
//   WindowTestsDevice.cpp   DeviceRebuild
//   WindowTestsUsers.h      LoggingUser, the shared device's logging test double
#pragma once

namespace lumora {

class WindowTests {
public:
    static void Run();

    // A user of the shared device that logs its release and attach calls.
    class LoggingUser;

    // [SECTION] Groups, in run order
    static void DeviceRebuild();
};

}  // namespace lumora

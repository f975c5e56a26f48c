#include "selftest/app/WindowTests.h"

namespace lumora {

void WindowTests::Run() {
    // Groups still to come, at their places: routing, registry, cache share, placement,
    // commands and grid hits before the device rebuild; offscreen move, frame deferral,
    // application deferral, hardware adoption and texture share after it.
    DeviceRebuild();
}

}  // namespace lumora

#include "selftest/app/WindowTests.h"

#include "selftest/SelfTest.h"

namespace lumora {

void WindowTests::Run() {
    // The commands group is still to come, at its place before the grid hits.
    Routing();
    Registry();
    CacheShare();
    Placement();
    GridHits();
    DeviceRebuild();
    OffscreenMove();
    FrameDeferral();
    ApplicationDeferral();
    HardwareAdoption();
    TextureShare();
}

void WindowTests::Is(int32_t expected, int32_t actual, const std::string& what) {
    SelfTest::Check(expected == actual, what + " (got " + std::to_string(actual) + ")");
}

}  // namespace lumora

#include "selftest/app/WindowTests.h"

#include "selftest/SelfTest.h"

namespace lumora {

void WindowTests::Run() {
    Routing();
    Registry();
    CacheShare();
    Placement();
    Commands();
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

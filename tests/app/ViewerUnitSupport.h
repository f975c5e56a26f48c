// What the viewer window's unit tests share: a session whose decodes fail (the tests put its
// events in by hand), and the shared settings reset for a test and given back after it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/SettingsStore.h"
#include "browse/ImageSession.h"
#include "viewer/ViewerWindow.h"

namespace lumora::test {

inline ImageSession& WithSession(ViewerWindow& window) {
    window.Session = std::make_unique<ImageSession>(
        [](const std::string&, const DecodeRequest&) -> DecodedImage {
            throw std::runtime_error("no decoding here");
        },
        [](const std::string&) { return true; }, [] {});
    return *window.Session;
}

// The settings are one store for the whole test binary: a test starts from the defaults and
// leaves what it found.
class SharedSettingsReset {
public:
    SharedSettingsReset() : saved_(std::exchange(SettingsStore::Current(), UserSettings{})) {}
    SharedSettingsReset(const SharedSettingsReset&) = delete;
    SharedSettingsReset& operator=(const SharedSettingsReset&) = delete;
    ~SharedSettingsReset() { SettingsStore::Current() = saved_; }

private:
    UserSettings saved_;
};

}  // namespace lumora::test

// Helpers shared by the engine's unit tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "image/ImageDecodeException.h"

namespace lumora::testing {

// The message and codec status (0 when the failure did not come from the codec library) of a
// call that throws ImageDecodeException; ("", 0) when it does not throw.
template <class F>
std::pair<std::string, int32_t> Failure(F f) {
    try {
        f();
    } catch (const ImageDecodeException& e) {
        return {e.what(), e.NativeInner() ? e.NativeInner()->Code() : 0};
    }
    return {"", 0};
}

}  // namespace lumora::testing

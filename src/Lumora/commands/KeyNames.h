// The short texts shown next to commands for virtual-key codes ("Ctrl+Shift+S", "Page Down").
#pragma once

#include <cstdint>
#include <string>

namespace lumora {

class KeyNames {
public:
    // The display name of a virtual-key code; a code without a name of its own (negative ones
    // included) reads "Key" followed by the code in decimal.
    static std::string Of(int32_t virtualKey);
};

}  // namespace lumora

// The failure of one step of work with the imaging component: the step's name and the failing
// HRESULT. The message reads "<step> failed (0x<8 upper-case hex digits>)"; Code is the only
// place that keeps the HRESULT as a number (the decoder picks the user's sentence from it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/Errors.h"

namespace lumora {

class WicException : public Error {
public:
    WicException(const std::string& step, int32_t code)
        : Error(step + " failed (0x" + Hex(code) + ")"), step_(step), code_(code) {}
    int32_t Code() const noexcept { return code_; }
    const std::string& Step() const noexcept { return step_; }
    const char* TypeName() const noexcept override { return "WicException"; }

    // The 32-bit pattern of a code as exactly 8 upper-case hexadecimal digits.
    static std::string Hex(int32_t code) {
        char buf[12];
        std::snprintf(buf, sizeof buf, "%08X", static_cast<uint32_t>(code));
        return buf;
    }

private:
    std::string step_;
    int32_t code_;
};

}  // namespace lumora

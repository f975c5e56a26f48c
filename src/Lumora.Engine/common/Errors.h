// The program's exception hierarchy. Every error the program raises derives from Error, whose
// TypeName is what reports and the self-test log show.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace lumora {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual const char* TypeName() const noexcept { return "Error"; }
};

// The failure of a call that answers with an HRESULT (the GPU layer's Direct3D- and DXGI-shaped
// calls, and the COM-shaped interfaces): the message and the code. Device-loss handling reads
// Code.
class ComError : public Error {
public:
    ComError(const std::string& message, int32_t code) : Error(message), code_(code) {}
    int32_t Code() const noexcept { return code_; }
    const char* TypeName() const noexcept override { return "ComError"; }
    // Throws "<step> failed (0x<code>)" when hr is a failure code (negative).
    static void ThrowIfFailed(int32_t hr, const std::string& step);

private:
    int32_t code_;
};

// Text of any exception for reports: the type name, then ": " and the message when it has one.
std::string DescribeException(const std::exception& e);
std::string DescribeCurrentException();

}  // namespace lumora

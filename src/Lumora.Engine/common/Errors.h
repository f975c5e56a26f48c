// The program's exception hierarchy. Every error the program raises derives from Error, whose
// TypeName is what reports and the self-test log show.
#pragma once

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora {

// Return addresses of a throw site, innermost first.
using StackFrames = std::vector<void*>;

class Error : public std::runtime_error {
public:
    // Both keep the frames of the code that made the error (up to 48), for crash texts.
    explicit Error(const std::string& message);
    explicit Error(const char* message);
    virtual const char* TypeName() const noexcept { return "Error"; }
    // The lower-level failure this one stands for, when it keeps one.
    virtual const std::exception* Cause() const noexcept { return nullptr; }
    const StackFrames& Frames() const noexcept;

private:
    std::shared_ptr<const StackFrames> frames_;
};

// Text of any exception for reports: the type name, then ": " and the message when it has one.
std::string DescribeException(const std::exception& e);
std::string DescribeCurrentException();

// The full text of a failure for the crash file: the description, the frames of its throw site
// (one "  at module+0xOFFSET (symbol)" line each), then every cause as an "Inner:" description
// with its own frames.
std::string DescribeWithFrames(std::exception_ptr error);

// The current stack, skipping `skip` innermost frames besides this function's own.
StackFrames CaptureFrames(int skip);
std::string FormatFrames(const StackFrames& frames);

// Throw sites of exceptions that are not Errors (std::system_error from the library, ...),
// recorded by the program's throw hook; looked up by the thrown object's address.
void RememberThrowSite(const void* thrown, StackFrames frames);
StackFrames ThrowSiteOf(const void* thrown);

}  // namespace lumora

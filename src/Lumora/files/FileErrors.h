// The failures of file operations that callers may tell apart: IoError for a file operation that
// could not be done (with the failure that stopped it), and the test of whether a failure is one
// of the file system's own (an errno-based std::system_error, std::filesystem::filesystem_error
// included, or an IoError), which the safe-replacement rules treat as "could not" rather than as
// a fault of the program.
#pragma once

#include <exception>
#include <string>

#include "common/Errors.h"

namespace lumora {

class IoError : public Error {
public:
    explicit IoError(const std::string& message, std::exception_ptr inner = nullptr);
    const char* TypeName() const noexcept override { return "IoError"; }
    const std::exception* InnerFailure() const noexcept override { return innerObject_; }

private:
    std::exception_ptr inner_;
    const std::exception* innerObject_ = nullptr;  // inside inner_, alive as long as it is
};

// An I/O or access failure: std::system_error of the generic or system category, or IoError.
bool IsFileSystemFailure(const std::exception_ptr& failure);

// The short text of a failure for a message: the errno text of a system_error ("Permission
// denied"), the message of anything else.
std::string FailureText(const std::exception_ptr& failure);

}  // namespace lumora

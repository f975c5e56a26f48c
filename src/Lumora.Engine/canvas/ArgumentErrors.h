// Errors for a call whose argument is unusable, naming the argument: a value outside the range
// the callee can take, or one that is invalid in another way (too little data).
#pragma once

#include <string>

#include "common/Errors.h"

namespace lumora {

class ArgumentError : public Error {
public:
    ArgumentError(const std::string& message, std::string argument)
        : Error(message), argument_(std::move(argument)) {}
    const std::string& Argument() const noexcept { return argument_; }
    const char* TypeName() const noexcept override { return "ArgumentError"; }

private:
    std::string argument_;
};

class ArgumentOutOfRangeError : public ArgumentError {
public:
    using ArgumentError::ArgumentError;
    const char* TypeName() const noexcept override { return "ArgumentOutOfRangeError"; }
};

}  // namespace lumora

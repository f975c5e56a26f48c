// The program's exception hierarchy. Every error the program raises derives from Error, whose
// TypeName is what reports and the self-test log show.
#pragma once

#include <stdexcept>
#include <string>

namespace lumora {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual const char* TypeName() const noexcept { return "Error"; }
};

// Text of any exception for reports: the type name, then ": " and the message when it has one.
std::string DescribeException(const std::exception& e);
std::string DescribeCurrentException();

}  // namespace lumora

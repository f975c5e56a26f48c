// The program's exception hierarchy. Every error the program raises derives from Error, whose
// TypeName is what reports and the self-test log show.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "common/StackTrace.h"

namespace lumora {

class Error : public std::runtime_error {
public:
    // Each error keeps the stack it was made on, so a report can say where it came from even
    // after the stack has unwound.
    explicit Error(const std::string& message);
    explicit Error(const char* message);
    virtual const char* TypeName() const noexcept { return "Error"; }
    // The lower-level failure this one wraps, for reports; null when there is none.
    virtual const std::exception* InnerFailure() const noexcept { return nullptr; }
    const StackTrace& Stack() const noexcept { return stack_; }

private:
    StackTrace stack_;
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

// A call that the object's present state does not allow (a checkpoint taken inside a table, a
// device refused by the command line).
class InvalidOperationError : public Error {
public:
    explicit InvalidOperationError(const std::string& message) : Error(message) {}
    const char* TypeName() const noexcept override { return "InvalidOperationError"; }
};

// Raised when a closed or released object is used.
class ObjectClosedException : public Error {
public:
    explicit ObjectClosedException(const std::string& objectName)
        : Error("Cannot use " + objectName + " after it was closed.") {}
    const char* TypeName() const noexcept override { return "ObjectClosedException"; }
};

// Whether the failure, or one it carries (Error::InnerFailure or std::throw_with_nested, at any
// depth), is one that `is` accepts: what a failure means is often only known from its cause (a
// window that could not start because no driver offers OpenGL, or because memory ran out).
bool AnyFailureIs(const std::exception& e, const std::function<bool(const std::exception&)>& is);
bool AnyFailureIs(const std::exception_ptr& error,
                  const std::function<bool(const std::exception&)>& is);

// Text of any exception for reports: the type name, then ": " and the message when it has one.
std::string DescribeException(const std::exception& e);
std::string DescribeCurrentException();

// The whole text of a failure for an error report: its description, then its inner failure
// (Error::InnerFailure or std::throw_with_nested) after " ---> ", then the frames it was made on
// ("   at f in file:line n", one a line). No failure gives empty text.
std::string DescribeFailure(const std::exception_ptr& failure);

// The full text of a failure for the crash file: the description, the frames of its throw site
// (one "  at module+0xOFFSET (symbol)" line each), then every inner failure as an "Inner:"
// description with its own frames.
std::string DescribeWithFrames(std::exception_ptr error);

// Throw sites of exceptions that are not Errors (std::system_error from the library, ...),
// recorded by the program's throw hook; looked up by the thrown object's address.
void RememberThrowSite(const void* thrown, StackTrace frames);
StackTrace ThrowSiteOf(const void* thrown);

}  // namespace lumora

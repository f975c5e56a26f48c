#include "Errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace lumora {

namespace {

std::string Demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                             std::free);
    std::string s = status == 0 && d ? std::string(d.get()) : std::string(name);
    // std::throw_with_nested wraps the thrown type in a library class; the thrown type is the
    // name a reader knows.
    const std::string wrapper = "std::_Nested_exception<";
    if (s.rfind(wrapper, 0) == 0 && s.back() == '>')
        s = s.substr(wrapper.size(), s.size() - wrapper.size() - 1);
    return s;
}

// Inner failures nest at most this deep in a report; a longer chain is cut, never followed
// round a loop.
constexpr int kMaxDepth = 16;

void AppendFailure(std::string& out, const std::exception& e, int depth) {
    out += DescribeException(e);
    const auto* error = dynamic_cast<const Error*>(&e);
    if (depth < kMaxDepth) {
        if (const std::exception* inner = error ? error->InnerFailure() : nullptr) {
            out += "\n ---> ";
            AppendFailure(out, *inner, depth + 1);
            out += "\n   --- End of inner exception stack trace ---";
        } else if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
                   nested && nested->nested_ptr()) {
            try {
                std::rethrow_exception(nested->nested_ptr());
            } catch (const std::exception& innerException) {
                out += "\n ---> ";
                AppendFailure(out, innerException, depth + 1);
                out += "\n   --- End of inner exception stack trace ---";
            } catch (...) {
                out += "\n ---> unknown exception";
            }
        }
    }
    if (error) {
        const std::string frames = error->Stack().Text();
        if (!frames.empty()) {
            out += '\n';
            out += frames;
        }
    }
}

}  // namespace

// Out of line and never inlined, so the frame that Capture leaves out is always this one.
__attribute__((noinline)) Error::Error(const std::string& message)
    : std::runtime_error(message), stack_(StackTrace::Capture(1)) {}
__attribute__((noinline)) Error::Error(const char* message)
    : std::runtime_error(message), stack_(StackTrace::Capture(1)) {}

std::string DescribeException(const std::exception& e) {
    std::string type;
    if (auto* le = dynamic_cast<const Error*>(&e))
        type = le->TypeName();
    else
        type = Demangle(typeid(e).name());
    std::string msg = e.what();
    return msg.empty() ? type : type + ": " + msg;
}

std::string DescribeCurrentException() {
    try {
        throw;
    } catch (const std::exception& e) {
        return DescribeException(e);
    } catch (...) {
        return "unknown exception";
    }
}

std::string DescribeFailure(const std::exception_ptr& failure) {
    if (!failure) return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        std::string out;
        AppendFailure(out, e, 0);
        return out;
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace lumora

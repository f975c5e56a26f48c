#include "Errors.h"

#include <cxxabi.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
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

// The address of the whole thrown object, which is what the throw hook saw.
const void* ObjectAddress(const std::exception& e) {
    return dynamic_cast<const void*>(&e);
}

bool AnyFailureIs(const std::exception& e, const std::function<bool(const std::exception&)>& is,
                  int depth) {
    if (is(e)) return true;
    if (depth >= kMaxDepth) return false;
    if (const auto* error = dynamic_cast<const Error*>(&e))
        if (const std::exception* inner = error->InnerFailure();
            inner && AnyFailureIs(*inner, is, depth + 1))
            return true;
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& nested) {
        return AnyFailureIs(nested, is, depth + 1);
    } catch (...) {
    }
    return false;
}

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
    // A failure that is not one of ours (a std::system_error from a file write) carries no
    // frames itself; the throw hook kept where it was thrown, which the crash file shows too.
    // Without it the report's "Where in Lumora" only repeated the error line.
    const std::string frames = error ? error->Stack().Text() : ThrowSiteOf(ObjectAddress(e)).Text();
    if (!frames.empty()) {
        out += '\n';
        out += frames;
    }
}

// A small ring of recent throw sites: an exception that reaches the crash path was normally
// thrown moments before, and an old entry is only ever overwritten, never wrongly matched for
// long (addresses are compared together with the frames' presence).
struct ThrowSites {
    std::mutex mutex;
    std::array<std::pair<const void*, StackTrace>, 16> ring;
    size_t next = 0;
};

ThrowSites& Sites() {
    static ThrowSites* s = new ThrowSites;  // used by throws during static destruction too
    return *s;
}

void Describe(const std::exception& e, std::string& out, int depth) {
    out += DescribeException(e) + "\n";
    const auto* error = dynamic_cast<const Error*>(&e);
    out += error ? error->Stack().ModuleText() : ThrowSiteOf(ObjectAddress(e)).ModuleText();
    if (depth >= 8) return;  // a cycle of causes is a bug elsewhere, not a reason to hang here
    if (const std::exception* inner = error ? error->InnerFailure() : nullptr) {
        out += "Inner: ";
        Describe(*inner, out, depth + 1);
    }
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& nested) {
        out += "Inner: ";
        Describe(nested, out, depth + 1);
    } catch (...) {
        out += "Inner: unknown exception\n";
    }
}

}  // namespace

// Out of line and never inlined, so the frame that Capture leaves out is always this one.
__attribute__((noinline)) Error::Error(const std::string& message)
    : std::runtime_error(message), stack_(StackTrace::Capture(1)) {}
__attribute__((noinline)) Error::Error(const char* message)
    : std::runtime_error(message), stack_(StackTrace::Capture(1)) {}

void ComError::ThrowIfFailed(int32_t hr, const std::string& step) {
    if (hr >= 0) return;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<uint32_t>(hr));
    throw ComError(step + " failed (0x" + hex + ")", hr);
}

bool AnyFailureIs(const std::exception& e, const std::function<bool(const std::exception&)>& is) {
    return AnyFailureIs(e, is, 0);
}

bool AnyFailureIs(const std::exception_ptr& error,
                  const std::function<bool(const std::exception&)>& is) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return AnyFailureIs(e, is, 0);
    } catch (...) {
    }
    return false;
}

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

void RememberThrowSite(const void* thrown, StackTrace frames) {
    ThrowSites& s = Sites();
    std::lock_guard lock(s.mutex);
    s.ring[s.next] = {thrown, std::move(frames)};
    s.next = (s.next + 1) % s.ring.size();
}

StackTrace ThrowSiteOf(const void* thrown) {
    ThrowSites& s = Sites();
    std::lock_guard lock(s.mutex);
    // Newest first: an address reused by a later throw belongs to the later one.
    for (size_t i = 0; i < s.ring.size(); ++i) {
        const auto& [obj, frames] = s.ring[(s.next + s.ring.size() - 1 - i) % s.ring.size()];
        if (obj == thrown && !frames.Empty()) return frames;
    }
    return {};
}

std::string DescribeWithFrames(std::exception_ptr error) {
    std::string out;
    if (!error) return "unknown exception\n";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        Describe(e, out, 0);
    } catch (...) {
        out = "unknown exception\n";
    }
    return out;
}

}  // namespace lumora

#include "Errors.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <typeinfo>

namespace lumora {

namespace {

constexpr int kMaxFrames = 48;

std::string Demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                             std::free);
    return status == 0 && d ? std::string(d.get()) : std::string(name);
}

// The address of the whole thrown object, which is what the throw hook saw.
const void* ObjectAddress(const std::exception& e) {
    return dynamic_cast<const void*>(&e);
}

// A small ring of recent throw sites: an exception that reaches the crash path was normally
// thrown moments before, and an old entry is only ever overwritten, never wrongly matched for
// long (addresses are compared together with the frames' presence).
struct ThrowSites {
    std::mutex mutex;
    std::array<std::pair<const void*, StackFrames>, 16> ring;
    size_t next = 0;
};

ThrowSites& Sites() {
    static ThrowSites* s = new ThrowSites;  // used by throws during static destruction too
    return *s;
}

}  // namespace

StackFrames CaptureFrames(int skip) {
    void* raw[kMaxFrames + 8];
    const int want = kMaxFrames + 1 + (skip > 0 ? skip : 0);
    const int n = ::backtrace(raw, want < kMaxFrames + 8 ? want : kMaxFrames + 8);
    const int first = 1 + (skip > 0 ? skip : 0);
    StackFrames frames;
    for (int i = first; i < n && frames.size() < kMaxFrames; ++i)
        frames.push_back(raw[i]);
    return frames;
}

std::string FormatFrames(const StackFrames& frames) {
    std::string out;
    for (void* f : frames) {
        Dl_info info{};
        char line[96];
        if (::dladdr(f, &info) != 0 && info.dli_fbase) {
            std::string module = info.dli_fname ? info.dli_fname : "";
            const size_t slash = module.rfind('/');
            if (slash != std::string::npos) module.erase(0, slash + 1);
            if (module.empty()) module = "?";
            std::snprintf(line, sizeof line, "+0x%zx",
                          static_cast<size_t>(static_cast<const char*>(f) -
                                              static_cast<const char*>(info.dli_fbase)));
            out += "  at " + module + line;
            if (info.dli_sname) out += " (" + Demangle(info.dli_sname) + ")";
        } else {
            std::snprintf(line, sizeof line, "  at 0x%zx", reinterpret_cast<size_t>(f));
            out += line;
        }
        out += "\n";
    }
    return out;
}

Error::Error(const std::string& message)
    : std::runtime_error(message), frames_(std::make_shared<StackFrames>(CaptureFrames(1))) {}

Error::Error(const char* message)
    : std::runtime_error(message), frames_(std::make_shared<StackFrames>(CaptureFrames(1))) {}

const StackFrames& Error::Frames() const noexcept {
    static const StackFrames none;
    return frames_ ? *frames_ : none;
}

void RememberThrowSite(const void* thrown, StackFrames frames) {
    ThrowSites& s = Sites();
    std::lock_guard lock(s.mutex);
    s.ring[s.next] = {thrown, std::move(frames)};
    s.next = (s.next + 1) % s.ring.size();
}

StackFrames ThrowSiteOf(const void* thrown) {
    ThrowSites& s = Sites();
    std::lock_guard lock(s.mutex);
    // Newest first: an address reused by a later throw belongs to the later one.
    for (size_t i = 0; i < s.ring.size(); ++i) {
        const auto& [obj, frames] = s.ring[(s.next + s.ring.size() - 1 - i) % s.ring.size()];
        if (obj == thrown && !frames.empty()) return frames;
    }
    return {};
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

namespace {

void Describe(const std::exception& e, std::string& out, int depth) {
    out += DescribeException(e) + "\n";
    const auto* error = dynamic_cast<const Error*>(&e);
    out += FormatFrames(error ? error->Frames() : ThrowSiteOf(ObjectAddress(e)));
    if (depth >= 8) return;  // a cycle of causes is a bug elsewhere, not a reason to hang here
    if (error && error->Cause()) {
        out += "Inner: ";
        Describe(*error->Cause(), out, depth + 1);
    }
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        out += "Inner: ";
        Describe(inner, out, depth + 1);
    } catch (...) {
        out += "Inner: unknown exception\n";
    }
}

}  // namespace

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

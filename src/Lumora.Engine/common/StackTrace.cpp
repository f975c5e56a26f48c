#include "common/StackTrace.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace lumora {

namespace {

void IgnoreError(void*, const char*, int) {}

// One state for the process: libbacktrace reads the executable's debug information on first
// use and keeps it; the state may be shared by threads.
backtrace_state* State() {
    static backtrace_state* state = backtrace_create_state(nullptr, 1, IgnoreError, nullptr);
    return state;
}

std::string Demangle(const char* name) {
    if (name == nullptr) return {};
    if (std::strncmp(name, "_Z", 2) != 0) return name;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                             std::free);
    return status == 0 && d ? std::string(d.get()) : std::string(name);
}

struct Lines {
    std::string text;
    bool named = false;
};

// The build compiles sources by paths relative to its build folder ("../src/x.cpp"): the part
// from the source tree's top is what names the file.
const char* SourceName(const char* file) {
    for (;;) {
        if (std::strncmp(file, "../", 3) == 0)
            file += 3;
        else if (std::strncmp(file, "./", 2) == 0)
            file += 2;
        else
            return file;
    }
}

void AppendLine(Lines& lines, const std::string& function, const char* file, int line) {
    if (!lines.text.empty()) lines.text += '\n';
    lines.text += "   at ";
    lines.text += function.empty() ? std::string("?") : function;
    if (file != nullptr && *file != '\0' && line > 0) {
        lines.text += " in ";
        lines.text += SourceName(file);
        lines.text += ":line ";
        lines.text += std::to_string(line);
    }
}

int OnPcInfo(void* data, uintptr_t, const char* file, int line, const char* function) {
    auto* lines = static_cast<Lines*>(data);
    if (function == nullptr && file == nullptr) return 0;
    AppendLine(*lines, Demangle(function), file, line);
    lines->named = true;
    return 0;
}

void OnSymbol(void* data, uintptr_t, const char* symbol, uintptr_t, uintptr_t) {
    auto* lines = static_cast<Lines*>(data);
    if (symbol == nullptr) return;
    AppendLine(*lines, Demangle(symbol), nullptr, 0);
    lines->named = true;
}

}  // namespace

__attribute__((noinline)) StackTrace StackTrace::Capture(size_t skip) {
    void* buffer[kMaxFrames + 8];
    const int n = ::backtrace(buffer, static_cast<int>(kMaxFrames + 8));
    StackTrace t;
    const size_t first = 1 + skip;  // this function's own frame
    for (size_t i = first; i < static_cast<size_t>(n) && t.frames_.size() < kMaxFrames; ++i)
        t.frames_.push_back(buffer[i]);
    return t;
}

std::string StackTrace::Text() const {
    backtrace_state* state = State();
    Lines lines;
    if (state == nullptr) return {};
    for (void* frame : frames_) {
        // A return address points after the call; one byte back lies inside it, on its line.
        const uintptr_t pc = reinterpret_cast<uintptr_t>(frame) - 1;
        lines.named = false;
        backtrace_pcinfo(state, pc, OnPcInfo, IgnoreError, &lines);
        if (!lines.named) backtrace_syminfo(state, pc, OnSymbol, IgnoreError, &lines);
    }
    return lines.text;
}

std::string StackTrace::ModuleText() const {
    std::string out;
    for (void* f : frames_) {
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

}  // namespace lumora

// Where a failure was made: the return addresses of the calling thread, captured cheaply when
// an error object is built and named only when a report asks (through libbacktrace and the
// program's debug information, so frames carry source file and line).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lumora {

class StackTrace {
public:
    static constexpr size_t kMaxFrames = 48;

    StackTrace() = default;
    // The caller's stack, without the frames of Capture itself and the `skip` frames above it.
    static StackTrace Capture(size_t skip = 0);

    bool Empty() const { return frames_.empty(); }
    const std::vector<void*>& Frames() const { return frames_; }

    // One line per frame: "   at <function> in <file>:line <n>", or "   at <function>" when the
    // build has no line information for it; lines joined by "\n". Frames that cannot be named
    // at all are left out.
    std::string Text() const;
    // One line per frame for the crash file, readable without debug information:
    // "  at <module>+0x<offset> (<symbol>)", each line ending in "\n"; the symbol only where the
    // dynamic symbol table names one.
    std::string ModuleText() const;

private:
    std::vector<void*> frames_;
};

}  // namespace lumora

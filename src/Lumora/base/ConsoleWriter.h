// A text writer over one of the process's standard streams (UTF-8, no byte-order mark) that
// writes through at once: console modes print progress that must reach a pipe or terminal even
// when the process is killed right after.
#pragma once

#include <string_view>

namespace lumora {

class ConsoleWriter {
public:
    // fd 1 or 2. The descriptor stays open: Close() only stops this writer.
    explicit ConsoleWriter(int fd) : fd_(fd) {}
    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;
    ~ConsoleWriter() { Close(); }

    // Failures (a closed stream, a full disk) are ignored: the standard streams may lead
    // nowhere.
    void Write(std::string_view text);
    void WriteLine(std::string_view text);
    void Flush() {}
    void Close() { fd_ = -1; }

private:
    int fd_;
};

}  // namespace lumora

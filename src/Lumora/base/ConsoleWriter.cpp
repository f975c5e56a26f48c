#include "base/ConsoleWriter.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace lumora {

void ConsoleWriter::Write(std::string_view text) {
    if (fd_ < 0) return;
    size_t off = 0;
    while (off < text.size()) {
        const ssize_t w = ::write(fd_, text.data() + off, text.size() - off);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        off += static_cast<size_t>(w);
    }
}

void ConsoleWriter::WriteLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    Write(line);  // one write: lines of two writers on one terminal do not interleave mid-line
}

}  // namespace lumora

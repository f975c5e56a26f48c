// A stand-in primary for the single-instance tests: becomes primary (or not), prints "primary"
// or "secondary", and prints each hand-over it receives ("path:<hex of the UTF-8 bytes>" or
// "activate"). The handler accepts, refuses, hangs, or is never set, as the first argument
// says. Ends when its standard input closes.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/SingleInstance.h"

using lumora::SingleInstance;

namespace {

void Say(const std::string& line) {
    const std::string l = line + "\n";
    (void)!::write(1, l.data(), l.size());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "accept";
    if (!SingleInstance::TryBecomePrimary()) {
        Say("secondary");
        return 0;
    }
    if (mode != "none") {
        SingleInstance::Listen([mode](const std::optional<std::string>& path) {
            std::string line = "activate";
            if (path) {
                line = "path:";
                for (unsigned char c : *path) {
                    char hex[3];
                    std::snprintf(hex, sizeof hex, "%02x", c);
                    line += hex;
                }
            }
            Say(line);
            if (mode == "hang") ::pause();  // a primary whose UI thread never answers
            return mode == "accept";
        });
    }
    Say("primary");
    char buf[64];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    return 0;
}

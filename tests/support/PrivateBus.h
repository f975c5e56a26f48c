// A private session bus for the tests that talk to the desktop over D-Bus.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace lumora::test {

// Starts dbus-daemon listening on `address` and returns its process id once it listens, or -1.
// The daemon prints its address only then; the socket's file alone appears a moment before,
// and a connection made in that moment is refused.
inline pid_t StartPrivateBus(const std::string& address) {
    // Everything the child needs is made before the fork.
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const std::string listen = "--address=" + address;
    const std::string print = "--print-address=" + std::to_string(ready[1]);
    const pid_t parent = ::getpid();
    const pid_t daemon = ::fork();
    if (daemon == 0) {
        // The daemon ends with the test that started it, also when the test dies without its
        // clean-up (an abort): left running it would keep the test's output open, and CTest
        // would wait for its end until the test's time limit.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
        ::close(ready[0]);
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                 listen.c_str(), print.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    std::string printed;
    char ch = 0;
    while (daemon > 0 && ::read(ready[0], &ch, 1) == 1 && ch != '\n')
        printed += ch;
    ::close(ready[0]);
    if (daemon > 0 && printed.empty()) {
        ::kill(daemon, SIGKILL);
        ::waitpid(daemon, nullptr, 0);
        return -1;
    }
    return daemon;
}

}  // namespace lumora::test

// The FAT card and its keeper (see FatCard.h).
//
// The test and the keeper talk over a socket pair: the test sends one letter (M mount, U unmount,
// Q unmount and end) and the keeper answers with one message: '1' or '0' (done or not), the
// sentence that says why not, a newline, and the sentence of fusefat's end when it had to end it.
// The keeper waits for the test and for its daemon with poll, on the socket, on the daemon's
// process descriptor (readable once it has ended) and on the mount table (which signals every
// change); the step limit is the poll's timeout.
//
// Index: [SECTION] Processes and the mount table, [SECTION] The keeper, [SECTION] The card.
#include "FatCard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// [SECTION] Processes and the mount table

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

std::string StatusText(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

bool Succeeded(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A program the keeper started, in a process group of its own (a stand-in for it and whatever it
// starts end together), with its output thrown away: fusefat writes a line for every request.
struct Child {
    pid_t pid = -1;
    int descriptor = -1;  // readable once the process has ended
    int status = 0;

    bool Running() const { return pid > 0; }

    bool Start(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        if (pid < 0) return false;
        ::setpgid(pid, pid);
        descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (descriptor < 0) {
            Kill();
            ::waitpid(pid, &status, 0);
            pid = -1;
            return false;
        }
        return true;
    }

    // True once it has ended (and is reaped); false when `deadline` passed first.
    bool WaitUntil(Clock::time_point deadline) {
        if (!Running()) return true;
        for (;;) {
            pollfd p{descriptor, POLLIN, 0};
            const int r = ::poll(&p, 1, MillisecondsLeft(deadline));
            if (r > 0) break;
            if (r == 0) return false;
            if (errno != EINTR) return false;
        }
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        Forget();
        return true;
    }

    void Kill() const {
        if (!Running()) return;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }

    void Forget() {
        if (descriptor >= 0) ::close(descriptor);
        descriptor = -1;
        pid = -1;
    }
};

// mountinfo writes a space, tab, newline or backslash in a path as a backslash and three octal
// digits.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            const std::string digits = s.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

struct MountEntry {
    std::string point, device, type;
};

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
    std::vector<MountEntry> mounts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        const size_t dash = line.find(" - ");
        if (!(fields >> id >> parent >> device >> root >> point) || dash == std::string::npos)
            continue;
        std::istringstream rest(line.substr(dash + 3));
        std::string type;
        rest >> type;
        mounts.push_back({Unescape(point), device, type});
    }
    return mounts;
}

std::string ReadAll(int fd) {
    std::string text;
    if (::lseek(fd, 0, SEEK_SET) != 0) return text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// The device ("major:minor") of the FUSE mount at `point`; empty when there is none.
std::string FuseDeviceAt(const std::string& mountInfo, const std::string& point) {
    std::string device;
    for (const MountEntry& m : ParseMountInfo(mountInfo))
        if (m.point == point && m.type.rfind("fuse", 0) == 0) device = m.device;
    return device;
}

std::string FuseDeviceAt(const std::string& point) {
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const std::string device = FuseDeviceAt(ReadAll(fd), point);
    ::close(fd);
    return device;
}

// [SECTION] The keeper

class Keeper {
public:
    Keeper(std::string image, std::string mount, std::chrono::seconds limit, int socket)
        : image_(std::move(image)), mount_(std::move(mount)), limit_(limit), socket_(socket) {}

    [[noreturn]] void Serve() {
        for (;;) {
            const bool running = daemon_.Running();
            pollfd fds[2] = {{socket_, POLLIN, 0}, {daemon_.descriptor, POLLIN, 0}};
            const int r =
                ::poll(fds, running ? 2 : 1, running ? MillisecondsLeft(stepSince_ + limit_) : -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                Finish(false);
            }
            if (r == 0) {
                GiveUp("fusefat stopped answering while the test used the card (a step took over " +
                       Limit() + ")");
                continue;
            }
            if (running && fds[1].revents) {
                daemon_.WaitUntil(Clock::now());
                GiveUp("fusefat ended by itself (" + StatusText(daemon_.status) +
                       ") while the card was mounted");
                continue;
            }
            char command = 0;
            const ssize_t n = ::recv(socket_, &command, 1, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) Finish(false);  // the test's process has ended
            if (command == 'Q') Finish(true);
            const bool done = command == 'M' ? Mount() : Unmount();
            Reply(done);
            stepSince_ = Clock::now();
        }
    }

private:
    std::string Limit() const { return std::to_string(limit_.count()) + " s"; }

    bool Mount() {
        if (!trouble_.empty()) return Fail("the card was given up once fusefat had been ended");
        if (daemon_.Running()) return true;
        const auto deadline = Clock::now() + limit_;
        const int info = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (info < 0) return Fail("the mount table cannot be read");
        if (!FuseDeviceAt(ReadAll(info), mount_).empty()) {
            ::close(info);
            return Fail("something is mounted on the card's folder already");
        }
        if (!daemon_.Start({"fusefat", "-f", "-o", "rw+", image_, mount_})) {
            ::close(info);
            return Fail("fusefat could not be started");
        }
        for (;;) {
            device_ = FuseDeviceAt(ReadAll(info), mount_);
            if (!device_.empty()) break;
            // The mount table signals a change with POLLPRI.
            pollfd fds[2] = {{info, POLLPRI, 0}, {daemon_.descriptor, POLLIN, 0}};
            const int r = ::poll(fds, 2, MillisecondsLeft(deadline));
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) {
                ::close(info);
                GiveUp("fusefat stopped answering while it mounted the card (no mount within " +
                       Limit() + ")");
                return Fail(trouble_);
            }
            if (r > 0 && fds[1].revents) {
                daemon_.WaitUntil(Clock::now());
                ::close(info);
                return Fail("fusefat ended (" + StatusText(daemon_.status) +
                            ") without mounting the card");
            }
        }
        ::close(info);
        return true;
    }

    bool Unmount() {
        if (!daemon_.Running()) return true;
        const auto deadline = Clock::now() + limit_;
        Child unmount;
        if (!unmount.Start({"fusermount", "-u", mount_}))
            return Fail("fusermount could not be started");
        if (!unmount.WaitUntil(deadline)) {
            GiveUp(
                "fusefat stopped answering while the card was unmounted (fusermount -u took "
                "over " +
                Limit() + ")");
            unmount.Kill();
            if (!unmount.WaitUntil(Clock::now() + limit_)) unmount.Forget();
            return Fail(trouble_);
        }
        if (!Succeeded(unmount.status))
            return Fail("fusermount -u did not unmount the card (" + StatusText(unmount.status) +
                        "): is a file on it still open?");
        // Only an ended daemon has written all it holds to the image.
        if (!daemon_.WaitUntil(deadline)) {
            GiveUp("fusefat stopped answering: it did not end within " + Limit() +
                   " of the card's unmount");
            return Fail(trouble_);
        }
        device_.clear();
        if (!Succeeded(daemon_.status))
            return Fail("fusefat ended with " + StatusText(daemon_.status) +
                        " when the card was unmounted");
        return true;
    }

    // Ends the daemon and unmounts the card, whatever state they are in; `what` says why.
    void GiveUp(const std::string& what) {
        trouble_ = what +
                   "; fusefat was ended and the card unmounted, so any request waiting on the "
                   "card failed";
        std::fprintf(stderr, "fat card at %s: %s\n", mount_.c_str(), trouble_.c_str());
        // Aborting the connection fails every waiting request at once, even where the daemon
        // cannot die because one of its own threads waits on the card (only where fusectl is
        // mounted). Killing the daemon closes its end of the connection, which aborts it too.
        unsigned major = 0, minor = 0;
        if (std::sscanf(device_.c_str(), "%u:%u", &major, &minor) == 2) {
            const std::string abort =
                "/sys/fs/fuse/connections/" + std::to_string((major << 20) | minor) + "/abort";
            const int fd = ::open(abort.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                [[maybe_unused]] const ssize_t n = ::write(fd, "1", 1);
                ::close(fd);
            }
        }
        const auto deadline = Clock::now() + limit_;
        daemon_.Kill();
        if (!daemon_.WaitUntil(deadline)) {
            std::fprintf(stderr, "fat card at %s: fusefat (process %d) did not end on SIGKILL\n",
                         mount_.c_str(), static_cast<int>(daemon_.pid));
            daemon_.Forget();
        }
        if (!FuseDeviceAt(mount_).empty()) {
            Child lazy;
            if (lazy.Start({"fusermount", "-uz", mount_}) && !lazy.WaitUntil(deadline)) {
                lazy.Kill();
                if (!lazy.WaitUntil(Clock::now() + limit_)) lazy.Forget();
            }
        }
        device_.clear();
    }

    bool Fail(const std::string& why) {
        why_ = why;
        return false;
    }

    void Reply(bool done) {
        const std::string answer =
            (done ? "1" : "0") + (done ? std::string() : why_) + "\n" + trouble_;
        ::send(socket_, answer.data(), answer.size(), MSG_NOSIGNAL);
    }

    // The test's last word (`reply`) or the end of its process: the card goes, however it is.
    [[noreturn]] void Finish(bool reply) {
        bool done = true;
        if (daemon_.Running()) {
            done = Unmount();
            if (daemon_.Running()) GiveUp("the card would not unmount at the end (" + why_ + ")");
        }
        if (reply) Reply(done);
        ::_exit(0);
    }

    std::string image_, mount_;
    std::chrono::seconds limit_;
    int socket_;
    Child daemon_;
    std::string device_;   // the mounted card's, "major:minor"
    std::string why_;      // why the last step failed
    std::string trouble_;  // once the daemon had to be ended
    Clock::time_point stepSince_ = Clock::now();
};

}  // namespace

// [SECTION] The card

FatCard::FatCard(const std::string& folder, std::chrono::seconds stepLimit) {
    fs::create_directories(folder + "/card");
    // The mount table names the mount point by its real path.
    mount_ = fs::canonical(folder + "/card").string();
    image_ = fs::canonical(folder).string() + "/card.img";
    if (std::system(("mkfs.vfat -C '" + image_ + "' 16384 >/dev/null 2>&1").c_str()) != 0) {
        why_ = "mkfs.vfat could not make the card's image";
        return;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        why_ = std::string("no socket pair for the card's keeper: ") + std::strerror(errno);
        return;
    }
    // The keeper is the child of a child that ends at once, so it is no descendant of the test.
    const pid_t middle = ::fork();
    if (middle == 0) {
        if (::fork() == 0) {
            ::setsid();
            // Only the socket (as 3) and the standard streams stay open.
            if (ends[1] != 3 && ::dup3(ends[1], 3, O_CLOEXEC) != 3) ::_exit(1);
            ::close_range(4, ~0U, 0);
            try {
                Keeper(image_, mount_, stepLimit, 3).Serve();
            } catch (...) {
            }
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    if (middle < 0) {
        ::close(ends[0]);
        why_ = "the card's keeper could not be started";
        return;
    }
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    keeper_ = ends[0];
}

FatCard::~FatCard() {
    if (keeper_ >= 0) {
        const bool unmounted = Ask('Q');
        // The keeper's end closes its socket: nothing of the card runs any more.
        for (;;) {
            char c;
            const ssize_t n = ::recv(keeper_, &c, 1, 0);
            if (n == 0 || (n < 0 && errno != EINTR)) break;
        }
        ::close(keeper_);
        if (!unmounted && !Lost()) ADD_FAILURE() << "the FAT card would not unmount: " << why_;
    }
    if (Lost()) ADD_FAILURE() << trouble_;
    std::error_code ec;
    if (AnyMountAtOrBelow(mount_)) {
        ADD_FAILURE() << "the FAT card is still mounted at " << mount_;
        return;
    }
    fs::remove(mount_, ec);
    fs::remove(image_, ec);
}

bool FatCard::Ask(char command) {
    if (keeper_ < 0) return false;
    if (::send(keeper_, &command, 1, MSG_NOSIGNAL) != 1) {
        why_ = "the card's keeper is gone";
        return false;
    }
    char answer[16384];
    ssize_t n;
    do
        n = ::recv(keeper_, answer, sizeof answer, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        why_ = "the card's keeper is gone";
        return false;
    }
    const std::string text(answer, static_cast<size_t>(n));
    const size_t cut = text.find('\n');
    if (cut != std::string::npos && cut + 1 < text.size()) trouble_ = text.substr(cut + 1);
    if (text[0] == '1') return true;
    why_ = text.substr(1, cut == std::string::npos ? std::string::npos : cut - 1);
    return false;
}

bool FatCard::Mount() {
    return Ask('M');
}

bool FatCard::Unmount() {
    return Ask('U');
}

bool FatCard::AnyMountAtOrBelow(const std::string& folder) {
    std::error_code ec;
    const std::string top = fs::weakly_canonical(folder, ec).string();
    std::ifstream in("/proc/self/mountinfo");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const MountEntry& m : ParseMountInfo(text))
        if (m.point == top || m.point.rfind(top + "/", 0) == 0) return true;
    return false;
}

}  // namespace lumora::testing

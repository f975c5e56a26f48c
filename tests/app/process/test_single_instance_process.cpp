// Single-instance hand-over between real processes: the stand-in primary (InstanceHelper) and
// the built Lumora as the second start, or raw frames on the socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "ChildProcess.h"
#include "support/TempPath.h"

using lumora::testing::ChildProcess;
namespace fs = std::filesystem;

namespace {

std::string Hex(const std::string& s) {
    std::string out;
    char buf[3];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

std::vector<uint8_t> Frame(uint64_t tag, uint32_t size, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f;
    for (int i = 0; i < 8; ++i)
        f.push_back(static_cast<uint8_t>(tag >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        f.push_back(static_cast<uint8_t>(size >> (8 * i)));
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

constexpr uint64_t kTag = 0x41524D4C;

class SingleInstanceProcess : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = ::lumora::test::TempPath("lumora-instance-test-XXXXXX");
        dir_ = ::mkdtemp(tmpl.data());
        instance_ = "si-" + std::to_string(::getpid());
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::map<std::string, std::string> Env(const std::string& instance) const {
        return {{"XDG_RUNTIME_DIR", dir_},
                {"LUMORA_INSTANCE", instance},
                {"TMPDIR", dir_},
                {"LUMORA_QUIET_CRASH", "1"}};
    }
    // Starts the stand-in primary and waits until it says what it became.
    std::unique_ptr<ChildProcess> Helper(const std::string& mode, std::string* role = nullptr,
                                         const std::string& instance = "") {
        auto h = std::make_unique<ChildProcess>(std::vector<std::string>{HELPER_EXE, mode},
                                                Env(instance.empty() ? instance_ : instance),
                                                NoDisplay());
        const auto line = h->ReadLine();
        if (role)
            *role = line.value_or("(nothing)");
        else
            EXPECT_EQ("primary", line.value_or("(nothing)"));
        return h;
    }
    ChildProcess Lumora(std::vector<std::string> args, const std::string& instance = "") {
        args.insert(args.begin(), LUMORA_EXE);
        // Without a display: a Lumora that becomes primary says so and ends, never opening a
        // window on the developer's screen.
        return ChildProcess(args, Env(instance.empty() ? instance_ : instance), NoDisplay(), dir_);
    }
    static std::vector<std::string> NoDisplay() { return {"DISPLAY", "WAYLAND_DISPLAY"}; }
    std::string SocketPath() const { return dir_ + "/lumora/primary." + instance_ + ".sock"; }

    // Connects to the primary's socket; -1 when that fails.
    int Connect() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, SocketPath().c_str(), sizeof a.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return fd;
    }
    // Sends bytes on a new connection and reads the reply: the value, or -100 for no reply.
    int64_t Exchange(const std::vector<uint8_t>& bytes) const {
        const int fd = Connect();
        if (fd < 0) return -200;
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        uint8_t r[8];
        size_t got = 0;
        while (got < 8) {
            const ssize_t n = ::recv(fd, r + got, 8 - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ::close(fd);
        if (got != 8) return -100;
        int64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | r[i];
        return v;
    }

    std::string dir_, instance_;
};

}  // namespace

TEST_F(SingleInstanceProcess, NonAsciiPathArrivesExactly) {
    auto primary = Helper("accept");
    // Japanese, an accented letter, a space and an emoji (a surrogate pair in UTF-16).
    const std::string path = "/tmp/\xE6\x97\xA5\xE6\x9C\xAC/caf\xC3\xA9 \xF0\x9F\x98\x80.png";
    ChildProcess second = Lumora({path});
    EXPECT_EQ(0, second.Wait()) << second.Err();
    EXPECT_EQ("path:" + Hex(path), primary->ReadLine().value_or("(nothing)"));

    // A relative path is resolved against the sender's working folder.
    ChildProcess relative = Lumora({"sub/../a b.png"});
    EXPECT_EQ(0, relative.Wait()) << relative.Err();
    EXPECT_EQ("path:" + Hex(dir_ + "/a b.png"), primary->ReadLine().value_or("(nothing)"));

    // No picture: activate only.
    ChildProcess bare = Lumora({});
    EXPECT_EQ(0, bare.Wait()) << bare.Err();
    EXPECT_EQ("activate", primary->ReadLine().value_or("(nothing)"));
}

TEST_F(SingleInstanceProcess, PathsThatCannotBeCarriedAreNotSent) {
    auto primary = Helper("accept");
    // A name that is not UTF-8 travels as its bytes.
    const std::string odd = "/tmp/\xFF\xFE.png";
    ChildProcess bytes = Lumora({odd});
    EXPECT_EQ(0, bytes.Wait()) << bytes.Err();
    EXPECT_EQ("path:" + Hex(odd), primary->ReadLine().value_or("(nothing)"));
    const std::string cases[] = {"/" + std::string(0x3FFF, 'a'),
                                 "/\xFF" + std::string(0x7FFF, 'a')};
    for (const auto& path : cases) {
        ChildProcess second = Lumora({path});
        EXPECT_EQ(1, second.Wait());
        EXPECT_NE(std::string::npos, second.Err().find("cannot be handed")) << second.Err();
        EXPECT_LT(second.ElapsedMs(), 1000);  // refused at once, no retries
    }
    EXPECT_FALSE(primary->ReadLine(200));
    // One unit less fits exactly.
    const std::string longest = "/" + std::string(0x3FFE, 'a');
    ChildProcess fits = Lumora({longest});
    EXPECT_EQ(0, fits.Wait()) << fits.Err();
    EXPECT_EQ("path:" + Hex(longest), primary->ReadLine().value_or("(nothing)"));
}

TEST_F(SingleInstanceProcess, InstanceValuesSeparateTheSets) {
    auto a = Helper("accept", nullptr, "x." + instance_);
    std::string role;
    auto b = Helper("accept", &role, "y/" + instance_);
    EXPECT_EQ("primary", role);
    auto again = Helper("accept", &role, "x." + instance_);
    EXPECT_EQ("secondary", role);
    // Lumora under a third value is primary too (and then says it has no display).
    ChildProcess third = Lumora({"a.png"}, "z" + instance_);
    EXPECT_EQ(1, third.Wait());
    EXPECT_NE(std::string::npos, third.Err().find("no display to open a window on"));
    EXPECT_FALSE(a->ReadLine(200));
    EXPECT_FALSE(b->ReadLine(200));
}

TEST_F(SingleInstanceProcess, EachDisplayHasItsOwnPrimary) {
    auto onDisplay = [&](const std::map<std::string, std::string>& extra) {
        auto env = Env(instance_);
        env.insert(extra.begin(), extra.end());
        return std::make_unique<ChildProcess>(std::vector<std::string>{HELPER_EXE, "accept"}, env,
                                              NoDisplay());
    };
    const struct {
        std::map<std::string, std::string> env;
        const char* role;
    } starts[] = {
        {{{"DISPLAY", ":5"}}, "primary"},
        {{{"DISPLAY", ":6"}}, "primary"},
        {{{"DISPLAY", ":5.0"}}, "secondary"},    // the same screen
        {{{"DISPLAY", "unix:6"}}, "secondary"},  // the same local server
        {{{"DISPLAY", ":5.1"}}, "primary"},      // another screen
        {{{"DISPLAY", ":5"}, {"WAYLAND_DISPLAY", "wayland-0"}}, "primary"},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, "secondary"},
    };
    std::vector<std::unique_ptr<ChildProcess>> alive;
    for (const auto& s : starts) {
        auto h = onDisplay(s.env);
        EXPECT_EQ(s.role, h->ReadLine().value_or("(nothing)")) << s.env.begin()->second;
        alive.push_back(std::move(h));
    }
}

TEST_F(SingleInstanceProcess, RefusingPrimaryIsGivenUpAfter3000Ms) {
    for (const char* mode : {"refuse", "none"}) {
        auto primary = Helper(mode);
        ChildProcess second = Lumora({"/p.png"});
        EXPECT_EQ(1, second.Wait()) << mode;
        EXPECT_NE(std::string::npos, second.Err().find("did not take the picture")) << mode;
        EXPECT_GE(second.ElapsedMs(), 3000) << mode;
        EXPECT_LT(second.ElapsedMs(), 6000) << mode;
        if (std::string(mode) == "refuse") {
            // Retried every 10 ms or so, not once.
            int tries = 0;
            while (primary->ReadLine(100))
                ++tries;
            EXPECT_GT(tries, 20);
        }
    }
}

// A primary that takes the frame but does not answer within 2000 ms ends the attempt; the
// second start says the truth: the primary has the picture and opens it when it goes on. A
// stopped primary (SIGSTOP, a debugger) does so once it continues; nothing is withdrawn.
TEST_F(SingleInstanceProcess, UnansweredHandOverIsToldAsPending) {
    const std::string pending = "it has the picture and opens it when it goes on";
    for (const char* mode : {"hang", "stopped"}) {
        SCOPED_TRACE(mode);
        const bool stopped = std::string(mode) == "stopped";
        auto primary = Helper(stopped ? "accept" : "hang");
        if (stopped) ASSERT_EQ(0, ::kill(primary->Pid(), SIGSTOP));
        ChildProcess second = Lumora({"/p.png"});
        EXPECT_EQ(1, second.Wait());
        EXPECT_NE(std::string::npos, second.Err().find(pending)) << second.Err();
        EXPECT_EQ(std::string::npos, second.Err().find("nothing was opened")) << second.Err();
        EXPECT_GE(second.ElapsedMs(), 1950);
        EXPECT_LT(second.ElapsedMs(), 2990);  // not retried until the 3000 ms are up
        if (stopped) {
            EXPECT_FALSE(primary->ReadLine(300));
            ASSERT_EQ(0, ::kill(primary->Pid(), SIGCONT));
        }
        EXPECT_EQ("path:" + Hex("/p.png"), primary->ReadLine().value_or("(nothing)"));
    }
}

TEST_F(SingleInstanceProcess, BadFramesAndStalledClientsDoNotStopTheListener) {
    auto primary = Helper("accept");
    const std::vector<uint8_t> ok = {'a', 0, 0, 0};
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int64_t reply;
    } cases[] = {
        {"wrong tag", Frame(kTag + 1, 4, ok), 0},
        {"tag in the upper bits", Frame(kTag | (1ull << 32), 4, ok), 0},
        {"size 0", Frame(kTag, 0, {}), 0},
        {"size past 0x8000, no payload read", Frame(kTag, 0x8001, {}), 0},
        {"odd size", Frame(kTag, 3, {'a', 0, 0}), 0},
        {"lone surrogate", Frame(kTag, 4, {0x00, 0xDC, 0, 0}), 0},
        {"cut short", Frame(kTag, 4, {'a'}), -100},
        {"valid", Frame(kTag, 4, ok), 1},
    };
    for (const auto& c : cases) {
        // A stalled client holds a connection open meanwhile: others are still served.
        const int stalled = Connect();
        ASSERT_GE(stalled, 0);
        const auto start = std::chrono::steady_clock::now();
        if (std::string(c.name) == "cut short") {
            // Sent, then the client stalls: the listener drops it after 2 s without a reply.
            EXPECT_EQ(c.reply, Exchange(c.bytes)) << c.name;
        } else {
            EXPECT_EQ(c.reply, Exchange(c.bytes)) << c.name;
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500))
                << c.name;
        }
        ::close(stalled);
    }
    EXPECT_EQ("path:61", primary->ReadLine().value_or("(nothing)"));
    ChildProcess second = Lumora({"/after.png"});
    EXPECT_EQ(0, second.Wait());
    EXPECT_EQ("path:" + Hex("/after.png"), primary->ReadLine().value_or("(nothing)"));
}

TEST_F(SingleInstanceProcess, NoLockFolderMeansPrimaryWithoutListener) {
    // XDG_RUNTIME_DIR names a file: no folder can be made below it.
    const std::string file = dir_ + "/a-file";
    { std::ofstream(file) << "x"; }
    auto env = Env(instance_);
    env["XDG_RUNTIME_DIR"] = file;
    ChildProcess first({HELPER_EXE, "accept"}, env);
    EXPECT_EQ("primary", first.ReadLine().value_or("(nothing)"));
    ChildProcess second({HELPER_EXE, "accept"}, env);
    EXPECT_EQ("primary", second.ReadLine().value_or("(nothing)"));
}

TEST_F(SingleInstanceProcess, AnotherUsersClientIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    auto primary = Helper("accept");
    // Open the way by hand, as a careless administrator might.
    ASSERT_EQ(0, ::chmod(dir_.c_str(), 0711));
    ASSERT_EQ(0, ::chmod((dir_ + "/lumora").c_str(), 0711));
    ASSERT_EQ(0, ::chmod(SocketPath().c_str(), 0777));
    const auto frame = Frame(kTag, 4, {'x', 0, 0, 0});
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int64_t reply = Exchange(frame);
        ::_exit(reply == -100 ? 0 : reply == -200 ? 4 : 5);  // connected, but no reply at all
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_FALSE(primary->ReadLine(300));  // the handler never saw it
    EXPECT_EQ(1, Exchange(frame));         // the owner still gets through
    EXPECT_EQ("path:78", primary->ReadLine().value_or("(nothing)"));
}

TEST_F(SingleInstanceProcess, APrimaryOfAnotherUserIsNotTrusted) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Another user gets into this user's folder (opened up by hand for a moment), takes the lock
    // and answers every hand-over with "accepted".
    const std::string folder = dir_ + "/lumora";
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0777));
    ASSERT_EQ(0, ::chmod(folder.c_str(), 0777));
    ASSERT_EQ(0, ::chmod(dir_.c_str(), 0711));
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t impostor = ::fork();
    if (impostor == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        // It outlives every client that hangs up on it, so its lock stays taken.
        ::signal(SIGPIPE, SIG_IGN);
        const int lock =
            ::open((folder + "/primary." + instance_ + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) ::_exit(4);
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, SocketPath().c_str(), sizeof a.sun_path - 1);
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 8) != 0)
            ::_exit(5);
        (void)!::write(ready[1], "r", 1);
        for (;;) {
            const int c = ::accept(s, nullptr, nullptr);
            if (c < 0) continue;
            char buf[256];
            (void)!::read(c, buf, sizeof buf);
            const int64_t yes = 1;
            (void)!::write(c, &yes, sizeof yes);
            ::close(c);
        }
    }
    char r = 0;
    ASSERT_EQ(1, ::read(ready[0], &r, 1));
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(0, ::chmod(folder.c_str(), 0700));  // the owner's folder looks right again

    ChildProcess second = Lumora({"/secret.png"});
    EXPECT_EQ(1, second.Wait()) << second.Err();  // never handed to the impostor
    EXPECT_NE(std::string::npos, second.Err().find("did not take the picture")) << second.Err();
    ::kill(impostor, SIGKILL);
    ::waitpid(impostor, nullptr, 0);
}

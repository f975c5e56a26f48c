// Single-instance hand-over: SingleInstance::SendToPrimary round trips to a primary in a child
// process, against a bare connect/send/receive of the same frame on the same socket in the same
// run. The gap is what the sender adds (encoding, the peer check, deadlines): keep the ratio
// at or under 1.5.
//   build/bin/bench_app --benchmark_filter=HandOver
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "base/SingleInstance.h"

using lumora::SingleInstance;

namespace {

const std::string kPath = "/home/someone/Pictures/holiday 2026/IMG_0001.jpg";

// A primary in a child process for the whole run, in its own runtime folder and instance.
class ChildPrimary {
public:
    ChildPrimary() {
        char tmpl[] = "/tmp/lumora-bench-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        ::setenv("LUMORA_INSTANCE", ("bench-" + std::to_string(::getpid())).c_str(), 1);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!SingleInstance::TryBecomePrimary()) ::_exit(1);
            SingleInstance::Listen([](const std::optional<std::string>&) { return true; });
            for (;;)
                ::pause();
        }
        // Ready when a hand-over goes through.
        ok_ = SingleInstance::SendToPrimary(std::nullopt) == SingleInstance::HandOver::Taken;
    }
    ~ChildPrimary() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        std::filesystem::remove_all(dir_);
    }
    bool Ok() const { return ok_; }

private:
    std::string dir_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

ChildPrimary& Primary() {
    static ChildPrimary p;
    return p;
}

void BM_HandOver_SendToPrimary(benchmark::State& state) {
    if (!Primary().Ok()) return state.SkipWithError("no primary");
    for (auto _ : state)
        if (SingleInstance::SendToPrimary(kPath) != SingleInstance::HandOver::Taken)
            return state.SkipWithError("refused");
}

// The reference: the same frame on the same socket, nothing checked.
void BM_HandOver_BareSocket(benchmark::State& state) {
    if (!Primary().Ok()) return state.SkipWithError("no primary");
    const auto payload = *SingleInstance::Encode(kPath);
    std::string frame(12, '\0');
    const uint64_t tag = SingleInstance::Tag;
    const auto size = static_cast<uint32_t>(payload.size());
    std::memcpy(frame.data(), &tag, 8);  // x86-64: already little-endian
    std::memcpy(frame.data() + 8, &size, 4);
    frame.append(payload.begin(), payload.end());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, SingleInstance::SocketPath().c_str(), sizeof addr.sun_path - 1);
    for (auto _ : state) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return state.SkipWithError("connect");
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        int64_t reply = 0;
        if (::recv(fd, &reply, sizeof reply, MSG_WAITALL) != sizeof reply || reply != 1)
            return state.SkipWithError("no reply");
        ::close(fd);
    }
}

}  // namespace

BENCHMARK(BM_HandOver_BareSocket)->UseRealTime();
BENCHMARK(BM_HandOver_SendToPrimary)->UseRealTime();

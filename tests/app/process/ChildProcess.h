// Child processes for the tests that run the built programs: arguments, extra environment and a
// working folder in; standard output line by line or whole, standard error, exit code and
// duration out.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace lumora::testing {

class ChildProcess {
public:
    // env: variables to set ("" as value sets it empty); unset: variables to remove.
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env,
                 const std::vector<std::string>& unset = {}, const std::string& cwd = "") {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return;
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            const std::string key = kv.substr(0, kv.find('='));
            bool drop = env.count(key) != 0;
            for (const auto& u : unset)
                drop = drop || u == key;
            if (!drop) envText.push_back(kv);
        }
        for (const auto& [k, v] : env)
            envText.push_back(k + "=" + v);
        std::vector<char*> args, envp;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : envText)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        start_ = std::chrono::steady_clock::now();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    ~ChildProcess() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        for (int fd : {in_, out_, err_})
            if (fd >= 0) ::close(fd);
    }

    // The next line of standard output without its line break; none on EOF or timeout.
    std::optional<std::string> ReadLine(int timeoutMs = 10000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t nl = outBuf_.find('\n');
            if (nl != std::string::npos) {
                std::string line = outBuf_.substr(0, nl);
                outBuf_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 || !Pump(out_, outBuf_, static_cast<int>(left))) return std::nullopt;
        }
    }

    // Closes standard input, reads both outputs to their end, waits for the exit.
    int Wait() {
        if (in_ >= 0) {
            ::close(in_);
            in_ = -1;
        }
        while (out_ >= 0 && Pump(out_, outBuf_, 60000)) {
        }
        while (err_ >= 0 && Pump(err_, errBuf_, 60000)) {
        }
        int status = 0;
        if (!exited_) {
            ::waitpid(pid_, &status, 0);
            exited_ = true;
            elapsedMs_ =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
                    .count();
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return code_;
    }

    // The exit code once the process has ended within `timeoutMs`, none while it still runs.
    // Output is read only as far as it is there: a process of its own that holds the pipes
    // (a grandchild) cannot stretch the time.
    std::optional<int> WaitAtMost(int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!exited_) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exited_ = true;
                elapsedMs_ = std::chrono::duration<double, std::milli>(
                                 std::chrono::steady_clock::now() - start_)
                                 .count();
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            for (int* fd : {&out_, &err_})
                if (*fd >= 0) Pump(*fd, fd == &out_ ? outBuf_ : errBuf_, 0);
            ::usleep(20000);
        }
        for (int* fd : {&out_, &err_})
            while (*fd >= 0 && Pump(*fd, fd == &out_ ? outBuf_ : errBuf_, 0)) {
            }
        return code_;
    }

    const std::string& Out() const { return outBuf_; }
    const std::string& Err() const { return errBuf_; }
    double ElapsedMs() const { return elapsedMs_; }
    pid_t Pid() const { return pid_; }

private:
    // Reads what is there within the time; false on EOF or timeout.
    static bool Pump(int& fd, std::string& into, int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            ::close(fd);
            fd = -1;
            return false;
        }
        into.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string outBuf_, errBuf_;
    bool exited_ = false;
    int code_ = -1;
    double elapsedMs_ = 0;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace lumora::testing

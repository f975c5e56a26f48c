// The slow clipboard owner (lumora-trickle-owner, path in TRICKLE_OWNER) as the other program of
// a test case: it owns CLIPBOARD once the constructor returns and ends with the object.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumora::testing {

class TrickleOwner {
public:
    // Offers `target`, announced as `total` bytes, sent `chunk` bytes every `intervalMs`.
    TrickleOwner(const std::string& target, uint64_t total, size_t chunk, int intervalMs) {
        const std::string cmd = "echo $$; exec '" TRICKLE_OWNER "' '" + target + "' " +
                                std::to_string(total) + " " + std::to_string(chunk) + " " +
                                std::to_string(intervalMs);
        out_ = ::popen(cmd.c_str(), "r");
        char line[64] = {};
        if (out_ && std::fgets(line, sizeof line, out_)) pid_ = std::atoi(line);
        if (out_ && std::fgets(line, sizeof line, out_)) owning_ = std::string(line) == "owning\n";
    }
    ~TrickleOwner() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        if (out_) ::pclose(out_);
    }
    TrickleOwner(const TrickleOwner&) = delete;
    TrickleOwner& operator=(const TrickleOwner&) = delete;

    bool Owning() const { return owning_; }

private:
    FILE* out_ = nullptr;
    pid_t pid_ = 0;
    bool owning_ = false;
};

}  // namespace lumora::testing

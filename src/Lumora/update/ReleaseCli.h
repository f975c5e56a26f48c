// `Lumora --release-sign ...`: describes an installer, signs the description with a trusted
// release key, checks the result exactly as the update service will and only then writes
// latest.json. Exit codes: 0 written; 1 signing or checking failed; 2 the command was not usable
// as given. Nothing is written on any refusal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "update/ReleaseKeys.h"

namespace lumora {

struct ReleaseCli {
    // Receives one message line at a time (without its line break).
    using Writer = std::function<void(std::string_view line)>;

    static constexpr std::string_view kUsage =
        "Usage: --release-sign --setup <file> --version <x.y.z> --channel <stable|beta> "
        "--commit <id> --notes-file <file> --key <pem> --key-id <id> --out <latest.json>";
    // Limits on what is read: a key is a few hundred bytes, notes a few pages. They also keep a
    // device such as /dev/zero given by mistake from being read forever.
    static constexpr int64_t kMaxKeyFile = 64 * 1024;
    static constexpr int64_t kMaxNotesFile = 1024 * 1024;

    // `args` are the words after --release-sign. The success line goes to `out`, every other
    // message to `err`.
    static int32_t Run(const std::vector<std::string>& args, const Writer& out, const Writer& err);
    // The same against another trust table (tests sign with keys made for the run).
    static int32_t Run(const std::vector<std::string>& args, const Writer& out, const Writer& err,
                       const TrustedKeys& trusted);
};

}  // namespace lumora

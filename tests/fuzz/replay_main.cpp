// Replay entry point: runs one fuzz target's LLVMFuzzerTestOneInput as an ordinary program, so
// its corpus is a plain test in every build (g++ and ASan+UBSan, no libFuzzer needed).
//   fuzz_replay_<target> [file or folder]...
// It feeds the target's generated seeds, every prefix of each seed up to 256 bytes and 64 cuts
// spread over the rest (where readers meet truncation), then every file given or found in the
// folders given. A broken invariant or a sanitizer report aborts with the input's name on stderr.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "seeds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// The target whose seeds this replay generates. This file is compiled once for every target (per
// build flavour), so each replay program brings the name in a small file of its own, written by
// the build.
namespace lumora::fuzz {
extern const char kReplayTarget[];
}

namespace {

size_t g_inputs = 0;

void Run(const std::string& name, const std::vector<uint8_t>& bytes) {
    // Announced first so that a crash inside names its input.
    std::fprintf(stderr, "replay: %s (%zu bytes)\r", name.c_str(), bytes.size());
    // A copy of exactly its own length, so the sanitizers see any read past the end.
    std::vector<uint8_t> exact(bytes);
    exact.shrink_to_fit();
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
    ++g_inputs;
}

void RunFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                                     std::istreambuf_iterator<char>());
    Run(path.string(), bytes);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        for (const lumora::fuzz::Seed& seed : lumora::fuzz::Seeds(lumora::fuzz::kReplayTarget)) {
            Run(seed.name, seed.bytes);
            const size_t n = seed.bytes.size();
            std::vector<size_t> cuts;
            for (size_t c = 0; c < std::min<size_t>(n, 256); ++c)
                cuts.push_back(c);
            for (size_t i = 1; i < 64; ++i)
                cuts.push_back(n * i / 64);
            for (size_t c : cuts)
                Run(seed.name + " cut at " + std::to_string(c),
                    std::vector<uint8_t>(seed.bytes.begin(),
                                         seed.bytes.begin() + static_cast<ptrdiff_t>(c)));
        }
        for (int i = 1; i < argc; ++i) {
            const std::filesystem::path p(argv[i]);
            if (std::filesystem::is_directory(p)) {
                std::vector<std::filesystem::path> files;
                for (const auto& e : std::filesystem::directory_iterator(p))
                    if (e.is_regular_file()) files.push_back(e.path());
                std::sort(files.begin(), files.end());
                for (const auto& f : files)
                    RunFile(f);
            } else if (std::filesystem::exists(p)) {
                RunFile(p);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "\nreplay %s: %s\n", lumora::fuzz::kReplayTarget, e.what());
        return 1;
    }
    std::fprintf(stderr, "\n");
    std::printf("replay %s: %zu inputs, no fault\n", lumora::fuzz::kReplayTarget, g_inputs);
    return 0;
}

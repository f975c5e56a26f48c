// What a fuzz target of a parser does when the parser breaks a promise beyond not crashing (a
// result that contradicts its input): it aborts, so libFuzzer and the replay tests both report
// the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace lumora::fuzz {

[[noreturn]] inline void Broken(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

}  // namespace lumora::fuzz

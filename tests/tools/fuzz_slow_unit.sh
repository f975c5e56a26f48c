#!/usr/bin/env bash
# tools/fuzz.sh over libFuzzer targets of the test's own (built here with clang 14), each of
# which misbehaves in one way whatever its input: the first unit it ever runs is slow and later
# ones are not (a slow moment of the machine), every unit is slow, the first unit crashes, or
# nothing happens; each keeps a temporary file that only a normal exit removes. The script fails
# on the crash and on the unit that is slow again when run alone, never on the one slow moment,
# and leaves nothing in its temporary folder. A slow unit sleeps far past the short unit limit
# set here, so no speed of the machine decides a case.
set -u
script=$(cd "$(dirname "$0")/../.." && pwd)/tools/fuzz.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-fuzz-slow-XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../support/checks.sh"

out=$work/targets
mkdir -p "$out" "$work/marks" "$work/tmp"
cat > "$work/target.cpp" << 'CPP'
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {
std::string g_kind;

// Two minutes, however often libFuzzer's timer signal cuts a sleep short.
void Slow() {
    const time_t end = std::time(nullptr) + 120;
    while (std::time(nullptr) < end)
        ::usleep(100000);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    const char* name = std::strrchr((*argv)[0], '_');
    g_kind = name ? name + 1 : "";
    // A temporary file of the target's own, as the exr target keeps one: removed at a normal
    // exit only.
    static std::string file = std::string(std::getenv("TMPDIR")) + "/lumora_standin_XXXXXX";
    const int fd = ::mkstemp(file.data());
    if (fd < 0) std::abort();
    ::close(fd);
    std::atexit([] { ::unlink(file.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) {
    if (g_kind == "slowonce") {
        // Slow for the first unit of all the runs of this program only.
        const std::string mark = std::string(std::getenv("STANDIN_MARKS")) + "/slowonce";
        const int fd = ::open(mark.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd >= 0) {
            ::close(fd);
            Slow();
        }
    } else if (g_kind == "slowalways") {
        Slow();
    } else if (g_kind == "crash") {
        std::abort();
    }
    return 0;
}
CPP
clang++-14 -std=c++17 -g -O1 -fsanitize=fuzzer "$work/target.cpp" -o "$out/fuzz_fine" ||
    { echo "FAIL cannot build the stand-in target"; exit 1; }
for kind in slowonce slowalways crash; do
    cp "$out/fuzz_fine" "$out/fuzz_$kind"
done
printf '#!/bin/sh\nfor t in fine slowonce slowalways crash; do mkdir -p "$1/$t"; done\n' \
    > "$out/make_seeds"
chmod +x "$out/make_seeds"
export STANDIN_MARKS=$work/marks LUMORA_FUZZ_BUILD=$out LUMORA_FUZZ_UNIT_LIMIT=5

# target | exit | what the output says
cases=(
    "fine|0|"
    "slowonce|0|a unit ran past 5 s once but not again alone"
    "slowalways|nonzero|the unit was slow again alone"
    "crash|nonzero|fuzz_crash FAILED"
)
for row in "${cases[@]}"; do
    IFS='|' read -r target want said <<< "$row"
    echo "--- $target"
    # The limit only catches a hang: a case takes two unit limits at most.
    TMPDIR=$work/tmp timeout 120 bash "$script" 1 "$target" > "$work/out" 2>&1
    rc=$?
    sed 's/^/  | /' "$work/out"
    if [ "$want" = 0 ]; then
        check "$target: ends 0" test "$rc" = 0
    else
        check "$target: fails" test "$rc" != 0
    fi
    [ -z "$said" ] || check "$target: says \"$said\"" grep -qF -- "$said" "$work/out"
    check "$target: its temporary folder is gone" test -z "$(ls -A "$work/tmp")"
done

[ $fails -eq 0 ] || {
    echo "$fails check(s) failed"
    exit 1
}
echo "all checks passed"

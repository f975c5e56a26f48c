#!/usr/bin/env bash
# Installs, builds and runs every test: unit tests (plain and ASan+UBSan) and the self-test
# suites. CTest's summary follows, then the check that the run left the user's home and the top
# of /tmp as they were (README, "Tests").
#
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL cap the build's and the run's jobs (default:
# every processor). LUMORA_TEST_HOME_IGNORE names folders of the home, relative to it and
# separated by ":", that other programs of a busy desktop write during the run (for example
# ".mozilla:.config/pulse"); they are left out of the check.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
# The build's writes in the home (ccache, npm's cache, fonts) happen here, before the record.
bash tools/build.sh
root=$(pwd -P)

# One line per entry of the home, recursively: path, type, mode, size and modification time (a
# folder's time moves when an entry is made, removed or renamed in it). Left out: the build tree
# when it lies inside the home (the run writes its results and its world there), the compiler
# cache and what the caller names.
home_listing() {
    local -a prune=("$root/build")
    local cache
    cache=$(ccache -k cache_dir 2>/dev/null || true)
    [ -n "$cache" ] && prune+=("$(realpath -m "$cache")")
    local IFS=:
    for p in ${LUMORA_TEST_HOME_IGNORE:-}; do
        [ -n "$p" ] && prune+=("$home/$p")
    done
    unset IFS
    local -a expr=()
    for p in "${prune[@]}"; do
        expr+=(-path "$p" -prune -o)
    done
    # Unreadable folders give the same errors before and after; the listing is what counts.
    find "$home" "${expr[@]}" -printf '%P\t%y\t%m\t%s\t%T@\n' 2>/dev/null | LC_ALL=C sort || true
}

# The names at the top of /tmp that belong to this user. Other users' entries (and the X
# servers' shared socket folders, made once by whichever server starts first and left by design)
# are not the run's.
tmp_listing() {
    find /tmp -mindepth 1 -maxdepth 1 -user "$(id -u)" \
        ! -name .X11-unix ! -name .ICE-unix ! -name .XIM-unix ! -name .font-unix \
        ! -name .Test-unix -printf '%f\n' 2>/dev/null | LC_ALL=C sort || true
}

# The names at the top of /tmp that a running program of the user is using: one it holds open
# (a file in it, or its working folder), one on its command line (a compiler's temporaries, the
# authority file of another xvfb-run) and an X server's lock file holding its live process id.
# Every program of the run has ended when the second record is taken, so such a name belongs to
# another program, which made or removed it meanwhile.
tmp_in_use() {
    {
        find /proc/[0-9]*/fd /proc/[0-9]*/cwd -maxdepth 1 -lname '/tmp/*' -printf '%l\n'
        for c in /proc/[0-9]*/cmdline; do
            tr '\0' '\n' < "$c" | grep -o '/tmp/[^/]*'
        done
        for lock in /tmp/.X*-lock; do
            pid=$(tr -dc 0-9 < "$lock") && [ -n "$pid" ] && [ -d "/proc/$pid" ] && echo "$lock"
        done
    } 2>/dev/null | sed -n 's|^/tmp/\([^/]*\).*|\1|p' | LC_ALL=C sort -u || true
}

home=$(realpath -m "${HOME:?HOME is not set}")
record=$(mktemp -d "${TMPDIR:-/tmp}/lumora-test-record.XXXXXX")
# The record folder itself is made before the first listing and removed after the last.
trap 'rm -rf "$record"' EXIT
# The tests' world (home, XDG folders, data folder) is made afresh for every run.
rm -rf build/test-world
home_listing > "$record/home.before"
tmp_listing > "$record/tmp.before"
tmp_in_use > "$record/busy.before"

rc=0
(cd build && ctest --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout 1200) ||
    rc=$?

home_listing > "$record/home.after"
tmp_listing > "$record/tmp.after"
tmp_in_use > "$record/busy.after"
changed=0
if ! cmp -s "$record/home.before" "$record/home.after"; then
    changed=1
    echo "The tests changed the home folder $home (- before, + after):"
    # diff ends with 1 on a difference: that is the point here, not a failure of the script.
    diff "$record/home.before" "$record/home.after" | sed -n 's/^< /  - /p; s/^> /  + /p' |
        head -50 || true
fi
# Gone: a name that no program held open before the run; left behind: one that none holds now.
LC_ALL=C comm -23 "$record/tmp.before" "$record/tmp.after" |
    LC_ALL=C comm -23 - "$record/busy.before" | sed 's/^/  - /' > "$record/tmp.changes"
LC_ALL=C comm -13 "$record/tmp.before" "$record/tmp.after" |
    LC_ALL=C comm -23 - "$record/busy.after" | sed 's/^/  + /' >> "$record/tmp.changes"
if [ -s "$record/tmp.changes" ]; then
    changed=1
    echo "The tests changed the top of /tmp (- gone, + left behind):"
    head -50 "$record/tmp.changes"
fi
if [ $changed -eq 0 ]; then
    echo "The home folder and the top of /tmp are as they were before the tests."
elif [ $rc -eq 0 ]; then
    rc=1
fi
exit $rc

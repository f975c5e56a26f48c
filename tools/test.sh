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

home=$(realpath -m "${HOME:?HOME is not set}")
# The record lies in the build tree (left out of the home's listing): in /tmp it would be a name
# that another run of this script, going on meanwhile, finds left at the top of /tmp.
record=$(mktemp -d "$root/build/test-record.XXXXXX")
trap 'rm -rf "$record"' EXIT
# The tests' world (home, XDG folders, data folder, temporary folder) is made afresh for every
# run.
rm -rf build/test-world
home_listing > "$record/home.before"
bash tools/tmp-leftovers.sh list /tmp > "$record/tmp.before"

rc=0
(cd build && ctest --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout 1200) ||
    rc=$?
# Names made after this mark were made after the last test ended: not the tests'.
touch "$record/ended"
# The xvfb-run watchers end what is left of a test's X server and remove its lock file and
# socket once the test has ended: they are waited for before anything is judged (the limit only
# catches a watcher that hangs).
servers=build/test-world/x-servers
if [ -e "$servers/watchers.lock" ]; then
    flock -x -w 600 "$servers/watchers.lock" true ||
        echo "An xvfb-run watcher still runs after 600 s; what is left is judged without it."
fi

home_listing > "$record/home.after"
changed=0
if ! cmp -s "$record/home.before" "$record/home.after"; then
    changed=1
    echo "The tests changed the home folder $home (- before, + after):"
    # diff ends with 1 on a difference: that is the point here, not a failure of the script.
    diff "$record/home.before" "$record/home.after" | sed -n 's/^< /  - /p; s/^> /  + /p' |
        head -50 || true
fi

# What the tests made lies in the world's temporary folder (TMPDIR for every test): whatever is
# still there was left by a test.
world_tmp=build/test-world/tmp
if [ -d "$world_tmp" ] && [ -n "$(ls -A "$world_tmp")" ]; then
    changed=1
    echo "The tests left these in their temporary folder $root/$world_tmp:"
    ls -A "$world_tmp" | sed 's/^/  + /' | head -50
fi

# The top of /tmp is shared with every other program of the machine: only a name that the run's
# own programs can make there counts (tools/tmp-leftovers.sh says which), and only when the run
# left it.
left_over() {
    bash tools/tmp-leftovers.sh judge /tmp "$record/tmp.before" "$servers" "$record/ended"
}
# A name that goes a moment later was another program's, on its way (never a test's: they have
# all ended); this only takes names out.
left_over > "$record/left.1"
if [ -s "$record/left.1" ]; then
    sleep 3
    left_over | LC_ALL=C comm -12 "$record/left.1" - > "$record/left"
    if [ -s "$record/left" ]; then
        changed=1
        echo "The tests left these at the top of /tmp:"
        sed 's/^/  + /' "$record/left" | head -50
    fi
fi
if [ $changed -eq 0 ]; then
    echo "The home folder, the tests' temporary folder and the top of /tmp are as they were" \
        "before the tests."
elif [ $rc -eq 0 ]; then
    rc=1
fi
exit $rc

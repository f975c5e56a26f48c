#!/usr/bin/env bash
# Installs, builds and runs every test: unit tests (plain and ASan+UBSan) and the self-test
# suites. CTest's summary follows, then the check that the run left the user's home and the top
# of /tmp as they were (README, "Tests").
#
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL cap the build's and the run's jobs (default:
# every processor). LUMORA_TEST_HOME_IGNORE names folders of the home, relative to it and
# separated by ":", that are left out of the home's check (for example ".local/share/Trash" while
# the user empties the trash). LUMORA_TEST_TMP_TOP names the folder judged in place of the top of
# /tmp (the test of this script has one of its own, so that it never judges or touches the names
# of another run of the tests on the machine).
#
# The last line is the verdict; the exit status is CTest's, or 1 when every test passed but the
# run left something behind.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
# The build's writes in the home (ccache, npm's cache, fonts) happen here, before the record.
bash tools/build.sh
root=$(pwd -P)

# The names in the home that the run's own programs can write there: only they count. Every test
# has a home and XDG folders of its world; a program reaches the user's home only when a test
# starts it with an environment of its own, and then through HOME or the password file (XDG
# variables unset). The desktop's other programs write their own names meanwhile (dconf,
# at-spi, recently-used.xbel, a browser's profile, the shells' histories, the caches of Mesa and
# fontconfig that every program shares): those never count. Relative to the home, a pattern only
# in the last part; a name counts with everything below it.
home_names=(
    # Lumora: its data folder, its desktop entry, thumbnailer entry and MIME package, the list
    # of default applications and the trash ("<name>.<hex>.part", the temporary name of a write,
    # matches the same pattern). The MIME database beside the packages is every program's: what
    # update-mime-database writes there follows from the packages, and another program that
    # installs a type of its own meanwhile rebuilds it.
    .local/share/Lumora
    '.local/share/applications/lumora*'
    '.local/share/thumbnailers/lumora*'
    '.local/share/mime/packages/lumora*'
    '.config/mimeapps.list*'
    .local/share/Trash
    # What the tests start: the window managers of the placement tests (twm writes nothing) and
    # the session bus of dbus-launch.
    .cache/openbox
    .fluxbox
    .icewm
    .dbus
)

# One line per entry of those names, recursively: path, type, mode, size and modification time
# (a folder's time moves when an entry is made, removed or renamed in it). Left out: the build
# tree (the run writes its results and its world there) and the compiler cache, should either lie
# there, and what the caller names.
home_listing() (
    cd "$home" 2> /dev/null || exit 0
    local -a prune=("$root/build") starts=() expr=()
    local cache p pattern match
    cache=$(ccache -k cache_dir 2> /dev/null || true)
    [ -n "$cache" ] && prune+=("$(realpath -m "$cache")")
    local IFS=:
    for p in ${LUMORA_TEST_HOME_IGNORE:-}; do
        [ -n "$p" ] && prune+=("$home/${p%/}")
    done
    unset IFS
    # find prints the paths as it was given them: relative to the home.
    for p in "${prune[@]}"; do
        case $p in "$home"/*) expr+=(-path "${p#"$home"/}" -prune -o) ;; esac
    done
    for pattern in "${home_names[@]}"; do
        for match in $pattern; do
            if [ -e "$match" ] || [ -L "$match" ]; then starts+=("$match"); fi
        done
    done
    [ ${#starts[@]} -gt 0 ] || exit 0
    # Unreadable folders give the same errors before and after; the listing is what counts.
    find "${starts[@]}" "${expr[@]}" -printf '%p\t%y\t%m\t%s\t%T@\n' 2> /dev/null |
        LC_ALL=C sort || true
)

home=$(realpath -m "${HOME:?HOME is not set}")
# The record lies in the build tree (never one of the home's names): in /tmp it would be a name
# that another run of this script, going on meanwhile, finds left at the top of /tmp.
record=$(mktemp -d "$root/build/test-record.XXXXXX")
trap 'rm -rf "$record"' EXIT
# The tests' world (home, XDG folders, data folder, temporary folder) is made afresh for every
# run.
rm -rf build/test-world
tmp_top=${LUMORA_TEST_TMP_TOP:-/tmp}
home_listing > "$record/home.before"
bash tools/tmp-leftovers.sh list "$tmp_top" > "$record/tmp.before"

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
# The lists below show their first 50 names; head may end before what feeds it has written all.
if ! cmp -s "$record/home.before" "$record/home.after"; then
    changed=1
    echo "The tests changed the home folder $home (- before, + after):"
    # diff ends with 1 on a difference: that is the point here, not a failure of the script.
    { diff "$record/home.before" "$record/home.after" | sed -n 's/^< /  - /p; s/^> /  + /p' |
        head -50; } || true
fi

# What the tests made lies in the world's temporary folder (TMPDIR for every test): whatever is
# still there was left by a test.
world_tmp=build/test-world/tmp
if [ -d "$world_tmp" ] && [ -n "$(ls -A "$world_tmp")" ]; then
    changed=1
    echo "The tests left these in their temporary folder $root/$world_tmp:"
    { ls -A "$world_tmp" | sed 's/^/  + /' | head -50; } || true
fi

# The top of /tmp is shared with every other program of the machine: only a name that the run's
# own programs can make there counts (tools/tmp-leftovers.sh says which), and only when the run
# left it. A name that goes a moment later was another program's, on its way (never a test's:
# they have all ended); the second look only takes names out.
judge_tmp() {
    local judge=(bash tools/tmp-leftovers.sh judge "$tmp_top" "$record/tmp.before" "$servers"
        "$record/ended")
    "${judge[@]}" > "$record/left.1" || return 1
    : > "$record/left"
    [ -s "$record/left.1" ] || return 0
    sleep 3
    "${judge[@]}" > "$record/left.2" || return 1
    LC_ALL=C comm -12 "$record/left.1" "$record/left.2" > "$record/left"
}
if ! judge_tmp; then
    changed=1
    echo "The top of /tmp could not be judged: tools/tmp-leftovers.sh failed."
elif [ -s "$record/left" ]; then
    changed=1
    echo "The tests left these at the top of /tmp:"
    { sed 's/^/  + /' "$record/left" | head -50; } || true
fi
if [ $changed -eq 0 ]; then
    echo "The home folder, the tests' temporary folder and the top of /tmp are as they were" \
        "before the tests."
else
    echo "The tests did not leave the home folder, their temporary folder and the top of /tmp" \
        "as they were (above)."
    [ $rc -ne 0 ] || rc=1
fi
exit $rc

#!/usr/bin/env bash
# tools/test.sh as a whole, on a busy machine: beside another program's live X server (the one
# this test runs under, started by `xvfb-run -a -n 990`: its lock file sorts after every other
# one, so it is the last name the /tmp check looks at) and with a desktop's programs writing their
# own names into the home meanwhile (dconf, at-spi, the recent-files list, another application's
# desktop entry, another application's MIME type with the database rebuilt). The tree is the
# test's own: tools/test.sh and tools/tmp-leftovers.sh are the real ones (linked), the install and
# build steps do nothing, CTest is a stand-in on PATH that passes, fails, or passes and leaves
# names in the home and one at the top of /tmp, and the home is private; a name the caller leaves
# out of the home's check (LUMORA_TEST_HOME_IGNORE) is not named. The top of /tmp is a folder of
# the test's own too (LUMORA_TEST_TMP_TOP), where the X server's names are noted as in /tmp:
# another run of the tests on the machine keeps its names at the real top of /tmp, and this test
# neither names nor removes them. Each case ends with the verdict line, with the status that
# CTest's result and the run's leftovers make, naming the run's leftovers and never the other
# programs' names.
#
# By hand: xvfb-run -a -n 990 bash tests/tools/test_command.sh
set -u
source_tree=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-test-command-XXXXXX")
writer=""
other=""
other_name=""
trap 'for p in $writer $other; do kill "$p" 2> /dev/null; done
[ -z "$other_name" ] || rm -rf "$other_name"
rm -rf "$work"' EXIT
. "$(dirname "$0")/../support/checks.sh"

display=${DISPLAY:-}
display=${display#:}
display=${display%%.*}
lock_pid=$({ tr -dc 0-9 < "/tmp/.X$display-lock"; } 2> /dev/null)
if [ -z "$display" ] || [ -z "$lock_pid" ] || ! kill -0 "$lock_pid" 2> /dev/null; then
    echo "needs a live X server of its own (DISPLAY with a lock in /tmp): run it under xvfb-run"
    exit 1
fi
echo "beside the X server :$display (process $lock_pid)"

# The top folder judged in place of /tmp, with the X server's lock file and socket as they lie in
# /tmp: another program's live server, the last of the X servers' names the check looks at.
top=$work/top
mkdir -p "$top/.X11-unix"
cp "/tmp/.X$display-lock" "$top/"
touch "$top/.X11-unix/X$display"
# Another run of the tests on this machine (another checkout, CI beside a developer) keeps the
# name its own stand-in made at the real top of /tmp while this test runs. It is in use, as a
# running test's name is, so that no run judging /tmp meanwhile takes it for a leftover.
other_name=$(mktemp -d /tmp/lumora-selftest-standin-XXXXXX)
(cd "$other_name" && exec sleep 600) &
other=$!

mkdir -p "$work/src/tools" "$work/bin" "$work/home"
ln -s "$source_tree/tools/test.sh" "$source_tree/tools/tmp-leftovers.sh" "$work/src/tools/"
echo 'true' > "$work/src/tools/install-deps.sh"
echo 'mkdir -p build' > "$work/src/tools/build.sh"
# The stand-in CTest: runs until the writer has written everything at least once more (the
# limit only catches a writer that hangs), and does what the case says ($STANDIN_CASE).
cat > "$work/bin/ctest" << 'EOF'
#!/usr/bin/env bash
echo "$PWD $*" >> "$STANDIN_LOG"
rounds() { local n=""; read -r n < "$STANDIN_ROUNDS"; echo "${n:-0}"; } 2> /dev/null
start=$(rounds)
for _ in $(seq 1200); do
    [ "$(rounds)" -ge $((start + 2)) ] && break
    sleep 0.1
done
case $STANDIN_CASE in
    fails) exit 8 ;;
    leaves)
        mkdir -p "$HOME/.local/share/Lumora"
        echo '{}' > "$HOME/.local/share/Lumora/settings.json"
        echo '<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info"/>' \
            > "$HOME/.local/share/mime/packages/lumora.xml"
        # Lumora's self-test folder for a missing TMPDIR, named by a process that has ended.
        mkdir "$LUMORA_TEST_TMP_TOP/lumora-selftest-standin-$$"
        ;;
esac
exit 0
EOF
chmod +x "$work/bin/ctest"

# Other programs of the desktop, writing into the home all through the run: each round ends
# with its number in $work/rounds. One of them installs a MIME type of its own again and again,
# and update-mime-database rebuilds the database beside Lumora's package from every package.
home=$work/home
mkdir -p "$home/.config/dconf" "$home/.cache/dconf" "$home/.cache/at-spi" \
    "$home/.local/share/applications" "$home/.local/share/mime/packages"
(
    i=0
    while :; do
        i=$((i + 1))
        echo "$i" > "$home/.config/dconf/user"
        echo "$i" > "$home/.cache/dconf/user"
        echo "$i" > "$home/.cache/at-spi/bus_$((i % 3))"
        echo "<xbel>$i</xbel>" > "$home/.local/share/recently-used.xbel"
        echo "[Desktop Entry] $i" > "$home/.local/share/applications/other-viewer.desktop"
        cat > "$home/.local/share/mime/packages/other.xml" << EOF
<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-other-viewer-album">
    <comment>Other viewer album, round $i</comment>
    <glob pattern="*.ovalbum"/>
  </mime-type>
</mime-info>
EOF
        PKGSYSTEM_ENABLE_FSYNC=0 update-mime-database "$home/.local/share/mime" > /dev/null 2>&1
        echo "$i" > "$work/rounds"
        sleep 0.05
    done
) &
writer=$!

clean="The home folder, the tests' temporary folder and the top of /tmp are as they were before the tests."
changed="The tests did not leave the home folder, their temporary folder and the top of /tmp as they were (above)."
# CTest | LUMORA_TEST_HOME_IGNORE | exit | last line | names the run left, as listed (space
# separated)
cases=(
    "passes||0|$clean|"
    "fails||8|$clean|"
    "leaves||1|$changed|.local/share/Lumora .local/share/Lumora/settings.json .local/share/mime/packages/lumora.xml lumora-selftest-standin-"
    "leaves|.cache/openbox:.local/share/Lumora/|1|$changed|.local/share/mime/packages/lumora.xml lumora-selftest-standin-"
)
for row in "${cases[@]}"; do
    IFS='|' read -r standin ignore want_rc want_last want_named <<< "$row"
    name="the tests $standin${ignore:+, $ignore left out}"
    echo "--- $name"
    rm -rf "$home/.local/share/Lumora" "$home/.local/share/mime/packages/lumora.xml" \
        "$work/src/build"
    : > "$work/ctest.log"
    HOME=$home PATH=$work/bin:$PATH STANDIN_CASE=$standin STANDIN_LOG=$work/ctest.log \
        STANDIN_ROUNDS=$work/rounds LUMORA_TEST_HOME_IGNORE=$ignore LUMORA_TEST_TMP_TOP=$top \
        timeout 300 bash "$work/src/tools/test.sh" > "$work/out" 2>&1
    rc=$?
    sed 's/^/  | /' "$work/out"
    rm -rf "$top"/lumora-selftest-standin-*
    check "$name: CTest was run in the build tree" grep -q "^$work/src/build --output-on-failure" \
        "$work/ctest.log"
    check "$name: ends $want_rc" test "$rc" = "$want_rc"
    check "$name: the last line is the verdict" test "$(tail -1 "$work/out")" = "$want_last"
    named=$(sed -n 's/^  [-+] \([^[:space:]]*\).*/\1/p' "$work/out" | sed 's/[0-9]*$//' | tr '\n' ' ')
    check "$name: names what the run left, and only that ('${named% }')" \
        test "${named% }" = "$want_named"
done
check "another run's name at the top of /tmp is still there" test -d "$other_name"

[ $fails -eq 0 ] || {
    echo "$fails check(s) failed"
    exit 1
}
echo "all checks passed"

#!/usr/bin/env bash
# tools/test.sh as a whole, on a busy machine: beside another program's live X server (the one
# this test runs under, started by `xvfb-run -a -n 990`: its lock file sorts after every other
# one, so it is the last name the /tmp check looks at) and with a desktop's programs writing their
# own names into the home meanwhile (dconf, at-spi, the recent-files list, another application's
# desktop entry). The tree is the test's own: tools/test.sh and tools/tmp-leftovers.sh are the
# real ones (linked), the install and build steps do nothing, CTest is a stand-in on PATH that
# passes, fails, or passes and leaves a name in the home and one at the top of /tmp, and the home
# is private; a name the caller leaves out of the home's check (LUMORA_TEST_HOME_IGNORE) is not
# named. Each case ends with the verdict line, with the status that CTest's result and the
# run's leftovers make, naming the run's leftovers and never the other programs' names.
#
# By hand: xvfb-run -a -n 990 bash tests/tools/test_command.sh
set -u
source_tree=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-test-command-XXXXXX")
writer=""
trap '[ -n "$writer" ] && kill "$writer" 2> /dev/null; rm -rf "$work" /tmp/lumora-selftest-standin-*' EXIT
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

mkdir -p "$work/src/tools" "$work/bin" "$work/home"
ln -s "$source_tree/tools/test.sh" "$source_tree/tools/tmp-leftovers.sh" "$work/src/tools/"
echo 'true' > "$work/src/tools/install-deps.sh"
echo 'mkdir -p build' > "$work/src/tools/build.sh"
# The stand-in CTest: runs as long as it takes the writer to write at least once more, and does
# what the case says ($STANDIN_CASE).
cat > "$work/bin/ctest" << 'EOF'
#!/usr/bin/env bash
echo "$PWD $*" >> "$STANDIN_LOG"
sleep 1
case $STANDIN_CASE in
    fails) exit 8 ;;
    leaves)
        mkdir -p "$HOME/.local/share/Lumora"
        echo '{}' > "$HOME/.local/share/Lumora/settings.json"
        # Lumora's self-test folder for a missing TMPDIR, named by a process that has ended.
        mkdir "/tmp/lumora-selftest-standin-$$"
        ;;
esac
exit 0
EOF
chmod +x "$work/bin/ctest"

# Another program of the desktop, writing into the home all through the run.
home=$work/home
mkdir -p "$home/.config/dconf" "$home/.cache/dconf" "$home/.cache/at-spi" \
    "$home/.local/share/applications"
(
    i=0
    while :; do
        i=$((i + 1))
        echo "$i" > "$home/.config/dconf/user"
        echo "$i" > "$home/.cache/dconf/user"
        echo "$i" > "$home/.cache/at-spi/bus_$((i % 3))"
        echo "<xbel>$i</xbel>" > "$home/.local/share/recently-used.xbel"
        echo "[Desktop Entry] $i" > "$home/.local/share/applications/other-viewer.desktop"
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
    "leaves||1|$changed|.local/share/Lumora .local/share/Lumora/settings.json lumora-selftest-standin-"
    "leaves|.cache/openbox:.local/share/Lumora/|1|$changed|lumora-selftest-standin-"
)
for row in "${cases[@]}"; do
    IFS='|' read -r standin ignore want_rc want_last want_named <<< "$row"
    name="the tests $standin${ignore:+, $ignore left out}"
    echo "--- $name"
    rm -rf "$home/.local/share/Lumora" "$work/src/build"
    : > "$work/ctest.log"
    HOME=$home PATH=$work/bin:$PATH STANDIN_CASE=$standin STANDIN_LOG=$work/ctest.log \
        LUMORA_TEST_HOME_IGNORE=$ignore timeout 300 bash "$work/src/tools/test.sh" > "$work/out" 2>&1
    rc=$?
    sed 's/^/  | /' "$work/out"
    rm -rf /tmp/lumora-selftest-standin-*
    check "$name: CTest was run in the build tree" grep -q "^$work/src/build --output-on-failure" \
        "$work/ctest.log"
    check "$name: ends $want_rc" test "$rc" = "$want_rc"
    check "$name: the last line is the verdict" test "$(tail -1 "$work/out")" = "$want_last"
    named=$(sed -n 's/^  [-+] \([^[:space:]]*\).*/\1/p' "$work/out" | sed 's/[0-9]*$//' | tr '\n' ' ')
    check "$name: names what the run left, and only that ('${named% }')" \
        test "${named% }" = "$want_named"
done

[ $fails -eq 0 ] || {
    echo "$fails check(s) failed"
    exit 1
}
echo "all checks passed"

#!/usr/bin/env bash
# tools/tmp-leftovers.sh on a top folder of the test's own standing in for /tmp: names made
# before the run, names that other programs make and keep during it (a window manager's folder,
# another script's result, the user's shared Lumora folder, other X servers, live or killed, a
# file another Lumora holds open, a folder on a running program's command line, a fuzz target run
# by hand without TMPDIR), and names the run's own programs leave (an X server of the run killed,
# one that ended but left its socket, Lumora's names for a missing TMPDIR, a socket in the shared
# folder). Only the last are reported, and all of them; the judgement ends 0 whatever it finds,
# also when the last name it looks at is another program's X server.
set -u
script=$(cd "$(dirname "$0")/../.." && pwd)/tools/tmp-leftovers.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-tmp-leftovers-XXXXXX")
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2> /dev/null; done; rm -rf "$work"' EXIT
uid=$(id -u)
top=$work/top
servers=$work/x-servers
mkdir -p "$top/.X11-unix" "$servers"

dead_pid() { # a process id that has just ended
    true &
    local p=$!
    wait "$p"
    echo "$p"
}
old() { touch -d '-2 min' "$@"; } # made during the run, before its last test ended

# Before the run: the record is taken.
touch "$top/lumora-self-test.txt"
bash "$script" list "$top" > "$work/record"

# During the run, other programs.
mkdir "$top/i3-root.4711"
echo 3 > "$top/result-of-another-script.txt"
touch "$top/lumora_fuzz_exr_Ab12Cd"
mkdir -m 700 "$top/lumora-$uid"
sleep 600 &
pids+=($!)
echo "$!" > "$top/.X20-lock" # another program's live X server
touch "$top/.X11-unix/X20"
dead_pid > "$top/.X21-lock" # another run's X server, killed
touch "$top/.X11-unix/X21"
(exec 3> "$top/lumora-export-00000000000000000000000000000001.tmp" && exec sleep 600) &
pids+=($!)
mkdir "$top/lumora-selftest-5151" # named on a running program's command line
python3 -c 'import time; time.sleep(600)' "$top/lumora-selftest-5151" &
named=$!
pids+=("$named")
# During the run, the run's own programs: X servers noted by the world's Xvfb.
killed=$(dead_pid)
: > "$servers/$killed"
echo "$killed" > "$top/.X7-lock"
touch "$top/.X11-unix/X7"
python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(); time.sleep(600)' \
    "$top/.X11-unix/X8" &
live=$!
pids+=("$live")
: > "$servers/$live"
echo "$live" > "$top/.X8-lock"
echo :9 > "$servers/$(dead_pid)" # ended, its lock removed but its socket left
touch "$top/.X11-unix/X9"
mkdir "$top/lumora-selftest-4242"
touch "$top/lumora-export-0123456789abcdef0123456789abcdef.tmp"
touch "$top/lumora-$uid/primary.run.sock"
old "$top"/* "$top/lumora-$uid"/* "$top/.X11-unix"/* "$top"/.X*-lock
touch -d '-1 min' "$work/ended"
# After the last test ended.
mkdir "$top/lumora-selftest-777"
# The listener, the holder and the program naming a folder are ready once their names are
# bound, open and on the command line.
for _ in $(seq 6000); do
    [ -S "$top/.X11-unix/X8" ] &&
        ls -l /proc/"${pids[1]}"/fd 2> /dev/null | grep -q lumora-export-0000 &&
        grep -qaF lumora-selftest-5151 "/proc/$named/cmdline" && break
    sleep 0.05
done

bash "$script" judge "$top" "$work/record" "$servers" "$work/ended" > "$work/left"
judged=$?
echo "reported:"
sed 's/^/  /' "$work/left"

# name | reported
cases=(
    "lumora-self-test.txt|no"
    "i3-root.4711|no"
    "result-of-another-script.txt|no"
    "lumora_fuzz_exr_Ab12Cd|no"
    "lumora-$uid|no"
    ".X20-lock|no"
    ".X11-unix/X20|no"
    ".X21-lock|no"
    ".X11-unix/X21|no"
    "lumora-export-00000000000000000000000000000001.tmp|no"
    "lumora-selftest-5151|no"
    ".X8-lock|no"
    ".X11-unix/X8|no"
    "lumora-selftest-777|no"
    ".X7-lock|yes"
    ".X11-unix/X7|yes"
    ".X11-unix/X9|yes"
    "lumora-selftest-4242|yes"
    "lumora-export-0123456789abcdef0123456789abcdef.tmp|yes"
    "lumora-$uid/primary.run.sock|yes"
)
fails=0
for row in "${cases[@]}"; do
    IFS='|' read -r name want <<< "$row"
    got=no
    grep -qxF -- "$name" "$work/left" && got=yes
    if [ "$got" = "$want" ]; then echo "ok   $name: reported $want"; else
        echo "FAIL $name: reported $got, should be $want"
        fails=$((fails + 1))
    fi
done
unexpected=$(grep -cvxF -f <(printf '%s\n' "${cases[@]%|*}") "$work/left")
[ "$unexpected" = 0 ] || {
    echo "FAIL names reported that the table does not list"
    fails=$((fails + 1))
}
if [ "$judged" = 0 ]; then echo "ok   the judgement ends 0"; else
    echo "FAIL the judgement ends $judged"
    fails=$((fails + 1))
fi

# The judgement as a whole when the last name it looks at (the names are sorted) is another
# program's X server: the :99 of another xvfb-run, a VNC or Xephyr display. Each case has a top
# folder of its own, made during the run.
# name | lock files: display=pid (live: a running process, dead: one that ended, run-dead: one
# the run noted, ended) | reported
alone=(
    "another program's live X server alone|99=live|"
    "another program's killed X server alone|99=dead|"
    "the run's killed server before another's live one|5=run-dead 99=live|.X11-unix/X5 .X5-lock"
    "the run's killed server before another's killed one|5=run-dead 99=dead|.X11-unix/X5 .X5-lock"
)
for row in "${alone[@]}"; do
    IFS='|' read -r name locks want <<< "$row"
    t=$(mktemp -d "$work/alone-XXXXXX")
    mkdir -p "$t/top/.X11-unix" "$t/x-servers"
    : > "$t/record"
    for lock in $locks; do
        n=${lock%%=*}
        case ${lock#*=} in
            live) pid=${pids[0]} ;;
            dead) pid=$(dead_pid) ;;
            run-dead)
                pid=$(dead_pid)
                : > "$t/x-servers/$pid"
                ;;
        esac
        echo "$pid" > "$t/top/.X$n-lock"
        touch "$t/top/.X11-unix/X$n"
    done
    touch "$t/ended"
    bash "$script" judge "$t/top" "$t/record" "$t/x-servers" "$t/ended" > "$t/left"
    rc=$?
    got=$(tr '\n' ' ' < "$t/left")
    if [ "$rc" = 0 ] && [ "${got% }" = "$want" ]; then echo "ok   $name: ends 0, reports '$want'"; else
        echo "FAIL $name: ends $rc, reports '${got% }', should end 0 and report '$want'"
        fails=$((fails + 1))
    fi
done

[ $fails -eq 0 ] || {
    echo "$fails check(s) failed"
    exit 1
}
echo "all checks passed"

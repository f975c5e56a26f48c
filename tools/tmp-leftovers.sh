#!/usr/bin/env bash
# The names at the top of /tmp (or of the folder given as <top>) that a test run can have left
# there, for tools/test.sh.
#
#   tmp-leftovers.sh list <top>
#       The names there that the run's own programs can make outside their world; made before
#       the run, this is its record of what was there.
#   tmp-leftovers.sh judge <top> <record> <servers> <ended>
#       Of those, the ones the run left: <record> is the list made before it, <servers> the
#       folder where the world's Xvfb notes each X server of the run (a file named by its
#       process id), <ended> a file made when the last test ended.
#
# The top of /tmp is shared with every other program of the machine: a desktop's window manager,
# another user's scripts, another run of the tests. A name only counts when the run's programs
# can have made it, and every test keeps TMPDIR and XDG_RUNTIME_DIR inside its world, so the only
# such names are
#   - the lock file (.X<n>-lock, holding the server's process id) and the socket
#     (.X11-unix/X<n>) of an X server: those of a server that the world's Xvfb noted, which is
#     gone; a server that dies without its clean-up leaves both;
#   - the names Lumora itself gives its files and folders when TMPDIR or XDG_RUNTIME_DIR is
#     missing (a test may start it with an environment of its own): an export's temporary file
#     (lumora-export-<hex>.tmp), a self-test's folder and report (lumora-selftest-<pid>,
#     lumora-self-test.txt), and what lies in "lumora-<uid>": those that are new, made before
#     the last test ended and used by no running program. "lumora-<uid>" itself is the user's
#     own folder that every Lumora without a runtime folder shares and keeps (its single-instance
#     sockets, crash file and pasted pictures lie there), so what counts there is a new entry.
#     The tests' own programs always have the world's TMPDIR; the same names made by hand
#     meanwhile (a fuzz target run without TMPDIR leaves "lumora_fuzz_exr_...") are not theirs.
set -u
mode=${1:-}
top=${2:-}
uid=$(id -u)

list() {
    {
        find "$top" -mindepth 1 -maxdepth 1 -user "$uid" \
            \( -name 'lumora-export-*.tmp' -o -name 'lumora-selftest-*' \
            -o -name lumora-self-test.txt -o -name '.X*-lock' \) -printf '%f\n'
        find "$top/.X11-unix" -mindepth 1 -maxdepth 1 -user "$uid" -name 'X*' \
            -printf '.X11-unix/%f\n'
        find "$top/lumora-$uid" -mindepth 1 -maxdepth 1 -user "$uid" -printf "lumora-$uid/%f\n"
    } 2> /dev/null | LC_ALL=C sort || true
}

# The names below <top> that a running program is using: one it holds open (a file in it, or its
# working folder), one on its command line, and a socket it has bound (a listening X server or
# Lumora primary). Every source is read by one process for all the running programs: a process
# started per program takes minutes on a busy machine with hundreds of them. grep -z reads each
# command line as arguments ended by NUL and ends every argument it prints, also the last one of
# a program that rewrote its command line without the NUL, so no two programs' arguments join.
in_use() {
    {
        find /proc/[0-9]*/fd /proc/[0-9]*/cwd -maxdepth 1 -lname "$top/*" -printf '%l\n'
        grep -ahsz -F -- "$top/" /proc/[0-9]*/cmdline | tr '\0' '\n'
        awk 'NR > 1 && $8 != "" { print $8 }' /proc/net/unix
    } 2> /dev/null | awk -v top="$top/" '{ i = index($0, top); if (i) print substr($0, i + length(top)) }' |
        LC_ALL=C sort -u || true
}

alive() { # alive <pid>: running, not a zombie left unreaped
    local state
    state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2> /dev/null)
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# The run's X server that held display <n> and is gone, if its lock file says so.
lock_of_dead_run_server() {
    local pid
    pid=$({ tr -dc 0-9 < "$top/.X$1-lock"; } 2> /dev/null) || return 1
    [ -n "$pid" ] && [ -e "$servers/$pid" ] && ! alive "$pid"
}

# A display the run's servers were started on by number (xvfb-run names it; -displayfd servers
# choose their own, and their lock file tells).
run_display() {
    grep -qxF ":$1" "$servers"/[0-9]* 2> /dev/null
}

judge() {
    local busy name n
    busy=$(in_use)
    list | while IFS= read -r name; do
        [ -e "$top/$name" ] || [ -L "$top/$name" ] || continue
        case $name in
            .X*-lock)
                n=${name#.X}
                n=${n%-lock}
                if lock_of_dead_run_server "$n"; then echo "$name"; fi
                ;;
            .X11-unix/X*)
                n=${name#.X11-unix/X}
                grep -qxF -- "$name" <<< "$busy" && continue
                if lock_of_dead_run_server "$n" ||
                    { [ ! -e "$top/.X$n-lock" ] && run_display "$n"; }; then
                    echo "$name"
                fi
                ;;
            *)
                grep -qxF -- "$name" "$record" && continue
                # A name below a folder in use (lumora-<uid>/x held open) uses the folder too.
                grep -qxF -- "$name" <<< "$busy" && continue
                grep -q -- "^$name/" <<< "$busy" && continue
                [ "$top/$name" -nt "$ended" ] || echo "$name"
                ;;
        esac
    done
    # What it finds is what it prints: a name passed over (the last one looked at may be
    # another program's X server) says nothing about the judgement.
    return 0
}

case $mode in
    list) list ;;
    judge)
        record=$3
        servers=$4
        ended=$5
        judge
        ;;
    *)
        echo "usage: tmp-leftovers.sh list <top> | judge <top> <record> <servers> <ended>" >&2
        exit 2
        ;;
esac

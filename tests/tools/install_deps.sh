#!/usr/bin/env bash
# tools/install-deps.sh against a package database of the test's own (dpkg-query reads it through
# DPKG_ADMINDIR) and a stand-in apt-get that behaves as apt 2.6 does towards its locks: it takes
# fcntl locks on the test's lock files; dpkg's frontend lock (the install) it waits for as long as
# -o DPkg::Lock::Timeout=<s> allows, the lists' lock (the update) and the archives' lock (the
# install, after dpkg's) it tries once; a lock it does not get ends it with apt's words and
# status 100. Packages whose only business left is their triggers count as installed, missing
# and half-done ones are installed, and each lock held by another program is waited for with a
# line that says so, within the limit.
set -u
script=$(cd "$(dirname "$0")/../.." && pwd)/tools/install-deps.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-install-deps-XXXXXX")
holder_pid=""
trap '[ -n "$holder_pid" ] && kill "$holder_pid" 2> /dev/null; rm -rf "$work"' EXIT
. "$(dirname "$0")/../support/checks.sh"

mkdir -p "$work/bin" "$work/dpkg/info" "$work/lists" "$work/archives"
export DPKG_ADMINDIR=$work/dpkg LUMORA_DPKG_LOCK=$work/dpkg/lock-frontend
: > "$work/dpkg/lock-frontend"
: > "$work/lists/lock"
: > "$work/archives/lock"

# The stand-in apt-get: logs its arguments, takes its locks as apt does, and "installs" by
# writing the package as installed into the test's database.
cat > "$work/bin/apt-get" << 'EOF'
#!/usr/bin/env python3
import fcntl, os, struct, sys, time
work = os.environ["STANDIN_WORK"]
args = sys.argv[1:]
with open(f"{work}/apt-get.log", "a") as log:
    log.write(" ".join(args) + "\n")
wait = 0
rest = []
i = 0
while i < len(args):
    if args[i] == "-o" and args[i + 1].startswith("DPkg::Lock::Timeout="):
        wait = int(args[i + 1].split("=", 1)[1])
        i += 2
        continue
    rest.append(args[i])
    i += 1
held = []


def lock(path, wait):
    f = open(path, "a")
    deadline = time.monotonic() + wait
    while True:
        try:
            fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            held.append(f)
            return
        except OSError:
            # Tells the holder that its lock was met, so it may go.
            open(f"{work}/lock-met", "a").close()
            if time.monotonic() >= deadline:
                # struct flock: type, whence, start, length, process id.
                got = fcntl.fcntl(f, fcntl.F_GETLK,
                                  struct.pack("hhqqi4x", fcntl.F_WRLCK, 0, 0, 0, 0))
                pid = struct.unpack("hhqqi4x", got)[4]
                name = open(f"/proc/{pid}/comm").read().strip()
                print(f"E: Could not get lock {path}. It is held by process {pid} ({name})\n"
                      f"E: Unable to lock directory {os.path.dirname(path)}/", file=sys.stderr)
                sys.exit(100)
            time.sleep(0.05)


verb = rest[0]
if verb == "update":
    lock(f"{work}/lists/lock", 0)
elif verb == "install":
    lock(f"{work}/dpkg/lock-frontend", wait)
    lock(f"{work}/archives/lock", 0)
    names = [p for p in rest[1:] if not p.startswith("-")]
    path = f"{work}/dpkg/status"
    kept = [s for s in open(path).read().split("\n\n")
            if s.strip() and s.split("\n")[0][len("Package: "):] not in names]
    kept += [f"Package: {p}\nStatus: install ok installed\nArchitecture: all\n"
             f"Version: 1\nMaintainer: t\nDescription: t" for p in names]
    open(path, "w").write("\n\n".join(kept) + "\n\n")
EOF
chmod +x "$work/bin/apt-get"
export STANDIN_WORK=$work PATH=$work/bin:$PATH

# Another program holding one of the locks: it lets go only once apt-get has met it (or when the
# case ends), so the line about the wait never depends on how fast anything runs. The limit only
# catches a hang.
hold_lock() { # hold_lock <lock file> <release after met: yes|never>
    rm -f "$work/lock-met" "$work/held"
    python3 - "$work" "$1" "$2" << 'EOF' &
import fcntl, os, sys, time
work, path, release = sys.argv[1], sys.argv[2], sys.argv[3]
f = open(path, "a")
fcntl.lockf(f, fcntl.LOCK_EX)
open(f"{work}/held", "w").close()
end = time.monotonic() + 300
while time.monotonic() < end:
    if release == "yes" and os.path.exists(f"{work}/lock-met"):
        break
    time.sleep(0.05)
EOF
    holder_pid=$!
    while [ ! -e "$work/held" ] && kill -0 "$holder_pid" 2> /dev/null; do sleep 0.05; done
}

stanza() { # stanza <package> <Status value> [extra field]
    printf 'Package: %s\nStatus: %s\nArchitecture: all\nVersion: 1\nMaintainer: t\nDescription: t\n' \
        "$1" "$2"
    [ $# -lt 3 ] || printf '%s\n' "$3"
    printf '\n'
}

# name | database | packages asked for | lock another program holds ("-": none, else
# <dpkg|lists|archives>-<held: let go once met | stuck: never let go | stuck0: never let go,
# and no time is given to wait for it>) | exit | apt-get install
# arguments ("-": no install)
cases=(
    "all installed|installed hold|aa bb|-|0|-"
    "triggers left to run count as installed|trigpend trigawait|aa bb|-|0|-"
    "missing and half-done are installed|installed halfconf configfiles|aa bb cc dd|-|0|bb cc dd"
    "dpkg's lock held by another program is waited for|installed|aa bb|dpkg-held|0|bb"
    "dpkg's lock never let go fails|installed|aa bb|dpkg-stuck|nonzero|bb"
    "the lists' lock held by another program is waited for|installed|aa bb|lists-held|0|bb"
    "the lists' lock never let go fails|installed|aa bb|lists-stuck|nonzero|-"
    "the lists' lock met with no time to wait fails|installed|aa bb|lists-stuck0|nonzero|-"
    "the archives' lock held by another program is waited for|installed|aa bb|archives-held|0|bb"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name db asked lock want_rc want_install <<< "$row"
    echo "--- $name"
    : > "$work/dpkg/status"
    : > "$work/apt-get.log"
    letters=(aa bb cc dd)
    i=0
    for state in $db; do
        p=${letters[$i]}
        i=$((i + 1))
        case $state in
            installed) stanza "$p" "install ok installed" ;;
            hold) stanza "$p" "hold ok installed" ;;
            trigpend) stanza "$p" "install ok triggers-pending" "Triggers-Pending: /usr/share/$p" ;;
            trigawait) stanza "$p" "install ok triggers-awaited" "Triggers-Awaited: aa" ;;
            halfconf) stanza "$p" "install ok half-configured" ;;
            configfiles) stanza "$p" "deinstall ok config-files" ;;
        esac >> "$work/dpkg/status"
    done
    wait_s=1800
    lock_file=""
    case $lock in
        dpkg-*) lock_file=$work/dpkg/lock-frontend ;;
        lists-*) lock_file=$work/lists/lock ;;
        archives-*) lock_file=$work/archives/lock ;;
    esac
    case $lock in
        *-held) hold_lock "$lock_file" yes ;;
        *-stuck)
            hold_lock "$lock_file" never
            # The line about the wait comes at apt-get's first refusal however long its start
            # takes; the limit leaves room for a few more tries on a busy machine too (the
            # stand-in's start alone took 3.5 s at load 30).
            wait_s=20
            ;;
        *-stuck0)
            # The limit ends the step at the first refusal, as when apt-get's start took it all.
            hold_lock "$lock_file" never
            wait_s=0
            ;;
    esac
    # shellcheck disable=SC2086
    LUMORA_APT_LOCK_WAIT=$wait_s timeout 120 bash "$script" $asked > "$work/out" 2>&1
    rc=$?
    sed 's/^/  | /' "$work/out"
    if [ -n "$holder_pid" ]; then
        kill "$holder_pid" 2> /dev/null
        wait "$holder_pid" 2> /dev/null
        holder_pid=""
    fi
    if [ "$want_rc" = 0 ]; then
        check "$name: ends 0" test "$rc" = 0
    else
        check "$name: ends non-zero" test "$rc" != 0
    fi
    if [ "$want_install" = "-" ] && [ "$lock" = "-" ]; then
        check "$name: apt-get is not run" test ! -s "$work/apt-get.log"
    else
        check "$name: the lists are updated first, waiting for the lock" \
            grep -qx -- "-o DPkg::Lock::Timeout=$wait_s update -qq" <(head -1 "$work/apt-get.log")
    fi
    if [ "$want_install" = "-" ]; then
        check "$name: nothing is installed" test -z "$(grep " install " "$work/apt-get.log")"
    else
        check "$name: installs exactly $want_install, waiting for the lock" \
            grep -qx -- "-o DPkg::Lock::Timeout=$wait_s install -y -qq --no-install-recommends $want_install" \
            <(grep -m1 " install " "$work/apt-get.log")
    fi
    if [ "$want_rc" = 0 ]; then
        for p in $asked; do
            check "$name: $p is installed after" \
                grep -q "^Status: .* ok \(installed\|triggers-pending\|triggers-awaited\)$" \
                <(DPKG_ADMINDIR=$work/dpkg dpkg-query -s "$p" 2> /dev/null)
        done
    fi
    if [ -n "$lock_file" ]; then
        check "$name: one line says it waits and for whom" \
            test "$(grep -c "^waiting" "$work/out")" = 1
        check "$name: it names the lock and its holder" \
            grep -q "^waiting for the package manager's lock $lock_file, held by process [0-9]* (python3), at most $wait_s s$" "$work/out"
    fi
    case $lock in *-stuck | *-stuck0)
        check "$name: apt-get's own words say why" \
            grep -q "^E: Could not get lock $lock_file. It is held by process" "$work/out"
        ;;
    esac
done

[ $fails -eq 0 ] || {
    echo "$fails check(s) failed"
    exit 1
}
echo "all checks passed"

#!/usr/bin/env bash
# tools/install-deps.sh against a package database of the test's own (dpkg-query reads it through
# DPKG_ADMINDIR) and a stand-in apt-get that behaves as apt's does towards its locks: it takes an
# fcntl lock on the test's lock files, waits for one another process holds as long as
# -o DPkg::Lock::Timeout=<s> allows (not at all without it) and fails with apt's words after.
# Packages whose only business left is their triggers count as installed, missing and half-done
# ones are installed, and a lock held by another program is waited for with a line that says so.
set -u
script=$(cd "$(dirname "$0")/../.." && pwd)/tools/install-deps.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-install-deps-XXXXXX")
holder_pid=""
trap '[ -n "$holder_pid" ] && kill "$holder_pid" 2> /dev/null; rm -rf "$work"' EXIT
. "$(dirname "$0")/../support/checks.sh"

mkdir -p "$work/bin" "$work/dpkg/info" "$work/apt"
export DPKG_ADMINDIR=$work/dpkg
export LUMORA_DPKG_LOCK=$work/dpkg/lock-frontend LUMORA_APT_LISTS_LOCK=$work/apt/lock
: > "$work/dpkg/lock-frontend"
: > "$work/apt/lock"

# The stand-in apt-get: logs its arguments, waits for its lock as apt does, and "installs" by
# writing the package as installed into the test's database.
cat > "$work/bin/apt-get" << 'EOF'
#!/usr/bin/env python3
import fcntl, os, sys, time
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
verb = rest[0]
lock = f"{work}/apt/lock" if verb == "update" else f"{work}/dpkg/lock-frontend"
f = open(lock, "a")
deadline = time.monotonic() + wait
while True:
    try:
        fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        break
    except OSError:
        # Tells the holder that its lock was met, so it may go.
        open(f"{work}/lock-met", "a").close()
        if time.monotonic() >= deadline:
            print(f"E: Could not get lock {lock}. It is held by another process", file=sys.stderr)
            sys.exit(100)
        time.sleep(0.05)
if verb == "install":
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

# Another program holding dpkg's frontend lock: it lets go only once apt-get has met it (or when
# the case ends), so the line about the wait never depends on how fast anything runs. The limit
# only catches a hang.
hold_lock() { # hold_lock <release after met: yes|never>
    rm -f "$work/lock-met" "$work/held"
    python3 - "$work" "$1" << 'EOF' &
import fcntl, os, sys, time
work, release = sys.argv[1], sys.argv[2]
f = open(f"{work}/dpkg/lock-frontend", "a")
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

# name | database | packages asked for | lock | exit | apt-get install arguments ("-": none)
cases=(
    "all installed|installed hold|aa bb|free|0|-"
    "triggers left to run count as installed|trigpend trigawait|aa bb|free|0|-"
    "missing and half-done are installed|installed halfconf configfiles|aa bb cc dd|free|0|bb cc dd"
    "a lock held by another program is waited for|installed|aa bb|held|0|bb"
    "a lock never let go fails|installed|aa bb|stuck|nonzero|bb"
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
    case $lock in
        held) hold_lock yes ;;
        stuck)
            hold_lock never
            wait_s=1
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
    if [ "$want_install" = "-" ]; then
        check "$name: apt-get is not run" test ! -s "$work/apt-get.log"
    else
        check "$name: the lists are updated first, waiting for the lock" \
            grep -qx -- "-o DPkg::Lock::Timeout=$wait_s update -qq" <(head -1 "$work/apt-get.log")
        check "$name: installs exactly $want_install, waiting for the lock" \
            grep -qx -- "-o DPkg::Lock::Timeout=$wait_s install -y -qq --no-install-recommends $want_install" \
            <(sed -n 2p "$work/apt-get.log")
    fi
    if [ "$want_rc" = 0 ]; then
        for p in $asked; do
            check "$name: $p is installed after" \
                grep -q "^Status: .* ok \(installed\|triggers-pending\|triggers-awaited\)$" \
                <(DPKG_ADMINDIR=$work/dpkg dpkg-query -s "$p" 2> /dev/null)
        done
    fi
    if [ "$lock" != free ]; then
        check "$name: one line says it waits and for whom" \
            test "$(grep -c "^waiting" "$work/out")" = 1
        check "$name: it names dpkg's lock and its holder" \
            grep -q "^waiting for the package manager's lock $work/dpkg/lock-frontend, held by process [0-9]* (python3), at most $wait_s s$" "$work/out"
    fi
done

[ $fails -eq 0 ] || {
    echo "$fails check(s) failed"
    exit 1
}
echo "all checks passed"

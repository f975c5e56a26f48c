#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with. Idempotent: apt-get
# runs only when a package is missing, and updates its lists first. With package names as
# arguments it installs those instead, the same way (a benchmark's own tools).
#
# Another program may be using the package manager meanwhile (on a fresh machine the daily
# refresh of the lists and the unattended upgrade do so in their first minutes, and a user may run
# `apt update`): each lock the update and the install take is then waited for, at most
# LUMORA_APT_LOCK_WAIT seconds (default 1800), and a line says who holds it. LUMORA_DPKG_LOCK
# names dpkg's lock file that line looks at before the install (the tests name their own).
# The last line is what every Debian desktop has (the update tools for desktop and MIME files, a
# session bus that starts itself, the portal, another picture viewer): the tests run beside them
# and build a world without them where they state one.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git lld
  # the test scripts make and read their fixtures with it
  python3
  googletest libgtest-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format-14
  libjpeg62-turbo-dev libturbojpeg0-dev libwebp-dev liblcms2-dev libdeflate-dev libspng-dev
  libopenexr-dev libimath-dev zlib1g-dev libpng-dev libtiff-dev libgif-dev libsquish-dev
  libstb-dev fonts-jetbrains-mono fonts-dejavu-core
  ccache nlohmann-json3-dev libsdl2-dev libx11-dev libepoxy-dev libegl-dev libgl-dev
  libgl1-mesa-dri libegl-mesa0 libimgui-dev xvfb xauth xdotool libxtst-dev
  # a reparenting window manager for the placement tests, and xwininfo and xprop to measure
  openbox x11-utils
  # for the placement tests: window managers that tell the frame after the map (fluxbox),
  # never (twm), and one with its own full screen over a panel (icewm)
  fluxbox twm icewm
  # the X core fonts of SDL's own message box (without them SDL runs zenity or shows nothing)
  xfonts-base
  libpcre2-dev libgcc-12-dev libssl-dev openssl libicu-dev
  libglib2.0-bin libcurl4-openssl-dev
  libdbus-1-dev xclip
  imagemagick
  libvips-tools
  libheif-dev libheif-examples libjxl-dev libraw-dev
  libjxr-dev libjxr-tools libseccomp-dev
  libavif-bin libjxl-tools libjxl-testdata rawtran-doc
  desktop-file-utils dbus-x11 xdg-desktop-portal xdg-desktop-portal-gtk eog
  # a FAT memory card image mounted with FUSE, for the replace tests on a file system without
  # unnamed files or hard links
  fusefat dosfstools fuse3
  # stops --register and --unregister at a chosen rename or unlink (fault injection)
  strace
)
[ $# -eq 0 ] || packages=("$@")

# Installed means unpacked and configured. A package whose triggers are still to run
# ("triggers-pending", or "triggers-awaited" on another package's) has all its files: another apt
# that is running leaves ours so until it reaches its trigger step, and counting such a package as
# missing would start an apt-get that only meets the other one's lock.
installed() {
    local state
    state=$(dpkg-query -W -f='${db:Status-Eflag} ${db:Status-Status}' "$1" 2> /dev/null) || return 1
    case "$state" in
        "ok installed" | "ok triggers-pending" | "ok triggers-awaited") return 0 ;;
        *) return 1 ;;
    esac
}

# The line that says a lock is waited for: say_waiting <lock file> [<holder's id> [<its name>]].
# Said once per lock: the install waits for dpkg's lock after this script named its holder.
said=""
say_waiting() {
    local holder=""
    case "$said" in *"|$1|"*) return 0 ;; esac
    said+="|$1|"
    [ -z "${2:-}" ] || holder=", held by process $2 (${3:-another program})"
    echo "waiting for the package manager's lock $1$holder, at most $wait_s s"
}

# Says who holds the lock file $1, when another process holds it: apt-get waits for it quietly.
# apt's locks are fcntl locks, listed in /proc/locks by the file's inode; a line with "->" is a
# process waiting for the lock, not holding it.
say_lock_holder() {
    local inode pid name
    inode=$(stat -L -c %i "$1" 2> /dev/null) || return 0
    pid=$(awk -v inode="$inode" \
        '$2 != "->" { n = split($6, id, ":"); if (id[n] == inode) { print $5; exit } }' \
        /proc/locks 2> /dev/null)
    [ -n "$pid" ] || return 0
    name=$(cat "/proc/$pid/comm" 2> /dev/null) || name=""
    say_waiting "$1" "$pid" "$name"
}

# Runs one apt-get step ("update" or "install ..."), waiting for its locks at most $wait_s seconds
# from its start. apt-get waits for dpkg's locks itself (DPkg::Lock::Timeout) but tries the
# lists' lock of the update and the archives' lock of the install only once: when another program
# holds one it ends 100 with "Could not get lock <file>", having done nothing, and the step is
# run again a second later. Its messages are read in the C locale (the line names the holder
# apt met); they are shown once it ends for good. The line about the wait comes at the first
# refusal, whether or not time is left for another try: on a busy machine apt-get's start alone
# can take the whole limit, and the lock and its holder are then still worth naming.
apt_step() {
    local deadline=$((SECONDS + wait_s)) left=$wait_s err rc met lock holder name
    err=$(mktemp)
    while :; do
        rc=0
        LC_ALL=C apt-get -o "DPkg::Lock::Timeout=$left" "$@" 2> "$err" || rc=$?
        [ $rc -eq 100 ] || break
        # "<file>|<holder's id>|<its name>"; apt names no holder when it cannot tell.
        met=$(sed -n 's/^E: Could not get lock \(.*\)\. It is held by process \([0-9]*\) (\(.*\))$/\1|\2|\3/p
            s/^E: Could not get lock \(.*\)\. It is held by process \([0-9]*\)$/\1|\2|/p
            s/^E: Could not get lock \(.*\) - open (.*/\1||/p' "$err" | head -1)
        [ -n "$met" ] || break
        IFS='|' read -r lock holder name <<< "$met"
        say_waiting "$lock" "$holder" "$name"
        [ $SECONDS -lt $deadline ] || break
        sleep 1
        left=$((deadline > SECONDS ? deadline - SECONDS : 0))
    done
    cat "$err" >&2
    rm -f "$err"
    return $rc
}

missing=()
for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    wait_s=${LUMORA_APT_LOCK_WAIT:-1800}
    apt_step update -qq
    # apt-get waits for dpkg's lock quietly.
    say_lock_holder "${LUMORA_DPKG_LOCK:-/var/lib/dpkg/lock-frontend}"
    apt_step install -y -qq --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# One primary per display, and a burst of hand-overs to a primary that is still starting:
#   handover-displays.sh <Lumora>
# Two private X servers. A start on each becomes that display's primary (":N" and ":N.0" are
# one display). On the first, the primary is held before its first window by the test hook
# LUMORA_TEST_HOLD_START_MS while two more starts follow in a burst: both senders end at once
# with 0, and three windows show the three pictures. Exit 77 (skipped) without Xvfb or xdotool.
set -u
exe=$1
command -v Xvfb > /dev/null && command -v xdotool > /dev/null || { echo "needs Xvfb and xdotool"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-handover-XXXXXX")
pids=()     # the programs, ended first
servers=()  # then their X servers
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2> /dev/null; done
  for p in "${servers[@]}"; do kill "$p" 2> /dev/null; done
  wait 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

export LUMORA_QUIET_CRASH=1 LUMORA_DATA=$work/data XDG_RUNTIME_DIR=$work/run
export XDG_DATA_HOME=$work/share XDG_CONFIG_HOME=$work/config HOME=$work/home
export LUMORA_INSTANCE=handover-$$
unset WAYLAND_DISPLAY
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
class="Lumora.Window.$LUMORA_INSTANCE"

server() {  # server <var>: a private X server; its display number goes into <var>
  local fifo=$work/displayfd-$1
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$fifo" > /dev/null 2>&1 &
  servers+=($!)
  local n
  read -r n < "$fifo"
  printf -v "$1" '%s' "$n"
}
server one
server two
[ -n "$one" ] && [ -n "$two" ] || { echo "no X server"; exit 1; }

python3 - "$work" << 'PY'
import struct, sys, zlib
def png(path, w, h, shade):
    row = b"\0" + b"".join(bytes((shade, x % 256, 90)) for x in range(w))
    raw = row * h
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    open(path, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                           + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
for i, name in enumerate(["a", "b", "c", "d"]):
    png(f"{sys.argv[1]}/{name}.png", 64, 48, 60 * i)
PY

titles() {  # titles <display>: the window titles of our class, sorted
  DISPLAY=:$1 xdotool search --class "$class" 2> /dev/null | while read -r w; do
    DISPLAY=:$1 xdotool getwindowname "$w" 2> /dev/null
  done | sort
}
wait_titles() {  # wait_titles <display> <expected, newline-separated>
  for _ in $(seq 150); do
    [ "$(titles "$1")" = "$2" ] && return 0
    sleep 0.2
  done
  return 1
}

# The burst: the primary holds for 8 s after it listens; b and c come meanwhile.
DISPLAY=:$one LUMORA_TEST_HOLD_START_MS=8000 "$exe" "$work/a.png" &
pids+=($!)
for _ in $(seq 100); do ls "$XDG_RUNTIME_DIR/lumora/"*.sock > /dev/null 2>&1 && break; sleep 0.05; done
# Each sender is started 0.1 s after the one before, without waiting for it, as a file manager
# opening a selection does: their paths reach the primary about as far apart (a busy machine
# adds its own jitter, which must stay under the 500 ms of a burst).
sleep 0.3
DISPLAY=:$one "$exe" "$work/b.png" &
b=$!
sleep 0.1
DISPLAY=:$one.0 "$exe" "$work/c.png" &
c=$!
wait $b; rb=$?
wait $c; rc=$?
[ $rb -eq 0 ] || fail "the sender of b.png ended with $rb"
[ $rc -eq 0 ] || fail "the sender of c.png (display :$one.0) ended with $rc"
# Both were taken while the primary had no window yet: queued, not refused until one exists.
[ -z "$(titles "$one")" ] || fail "the primary had a window before the senders ended"
want=$(printf 'a.png - Lumora\nb.png - Lumora\nc.png - Lumora')
wait_titles "$one" "$want" || fail "display :$one shows: $(titles "$one" | tr '\n' '|')"

# Another display: its own primary, nothing reaches the first.
DISPLAY=:$two "$exe" "$work/d.png" &
pids+=($!)
wait_titles "$two" "d.png - Lumora" || fail "display :$two shows: $(titles "$two" | tr '\n' '|')"
[ "$(titles "$one")" = "$want" ] || fail "display :$one changed: $(titles "$one" | tr '\n' '|')"
locks=$(ls "$XDG_RUNTIME_DIR/lumora" | grep -c '\.lock$')
[ "$locks" = 2 ] || fail "expected one lock per display, found: $(ls "$XDG_RUNTIME_DIR/lumora" | tr '\n' ' ')"

[ $fails -eq 0 ] && echo "handover-displays: all checks passed"
[ $fails -eq 0 ]

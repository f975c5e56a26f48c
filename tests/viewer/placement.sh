#!/usr/bin/env bash
# Where the built Lumora's window lands, bare and under a reparenting window manager:
#   placement.sh <Lumora> <lumora-drive> bare|openbox
# Run on a private X server of 1920 x 1080 (xvfb-run). With "openbox", openbox manages the
# windows with its frame (a title bar and borders) and work-area margins of 30 px above and
# 40 px below, as a panel would take them. The table:
#   restart x5   the window opens where the last run left it, to the pixel, five times
#   F11 x5       full screen covers the screen and Esc gives the same geometry back, five times
#   cascade 16   Ctrl+N fifteen times: every window, frame included, inside the work area
#   DPI trip     Xft.dpi 96 -> 192 -> 120 -> 96: the frame stays inside, the size comes back
# Positions are the client area's corner (xwininfo), frames from _NET_FRAME_EXTENTS; each
# measurement is printed. Exit 77 (skipped) without the tools.
set -u
exe=$1
drive=$2
mode=${3:-bare}
for t in xdotool xwininfo xprop; do
  command -v "$t" > /dev/null || { echo "needs $t"; exit 77; }
done
[ "$mode" = bare ] || command -v openbox > /dev/null || { echo "needs openbox"; exit 77; }
[ -n "${DISPLAY:-}" ] || { echo "needs a display (run under xvfb-run)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-placement-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null; done
  wait 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# A private desktop: nothing of the user's is read or written, by Lumora or by openbox.
export LUMORA_QUIET_CRASH=1 LUMORA_DATA=$work/data XDG_RUNTIME_DIR=$work/run
export XDG_DATA_HOME=$work/share XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export HOME=$work/home LUMORA_INSTANCE=placement-$mode-$$ DBUS_SESSION_BUS_ADDRESS=disabled:
unset WAYLAND_DISPLAY
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" "$XDG_CONFIG_HOME" && chmod 700 "$XDG_RUNTIME_DIR"
class="Lumora.Window.$LUMORA_INSTANCE"
xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi: 96"

# until <tries> <command...>: runs the command every 0.1 s until it succeeds.
until_ok() {
  local n=$1
  shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}

if [ "$mode" = openbox ]; then
  sed -e 's|<top>0</top>|<top>30</top>|' -e 's|<bottom>0</bottom>|<bottom>40</bottom>|' \
    /etc/xdg/openbox/rc.xml > "$work/rc.xml"
  openbox --config-file "$work/rc.xml" > "$work/openbox.log" 2>&1 &
  pids+=($!)
  until_ok 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    { echo "openbox did not start"; cat "$work/openbox.log"; exit 1; }
  until_ok 100 sh -c 'xprop -root _NET_WORKAREA | grep -q "= 0, 30, 1920, 1010"' ||
    { echo "openbox's work area: $(xprop -root _NET_WORKAREA)"; exit 1; }
fi

# The work area: x y width height (the screen without a window manager).
read -r wx wy ww wh < <(xprop -root _NET_WORKAREA 2> /dev/null |
  sed -n 's/.*= \([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\).*/\1 \2 \3 \4/p')
[ -n "${wx:-}" ] || { wx=0; wy=0; ww=1920; wh=1080; }
echo "$mode: work area ${ww}x${wh}+${wx}+${wy}"

# geom <window>: "x y width height left right top bottom", the client area in screen
# coordinates and the frame around it.
geom() {
  local info x y w h ext
  info=$(xwininfo -id "$1" 2> /dev/null) || return 1
  x=$(sed -n 's/.*Absolute upper-left X: *//p' <<< "$info")
  y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<< "$info")
  w=$(sed -n 's/^ *Width: *//p' <<< "$info")
  h=$(sed -n 's/^ *Height: *//p' <<< "$info")
  ext=$(xprop -id "$1" _NET_FRAME_EXTENTS 2> /dev/null | sed -n 's/.*= //p' | tr -d ' ' | tr ',' ' ')
  echo "$x $y $w $h ${ext:-0 0 0 0}"
}
# settled <window>: its geometry once three readings 0.1 s apart agree.
settled() {
  local last now same=0
  last=$(geom "$1")
  for _ in $(seq 100); do
    sleep 0.1
    now=$(geom "$1")
    if [ "$now" = "$last" ]; then
      same=$((same + 1))
      [ $same -ge 2 ] && break
    else
      same=0
    fi
    last=$now
  done
  echo "$last"
}
# pos <geometry>: "x,y widthxheight"
pos() { read -r x y w h _ <<< "$1"; echo "$x,$y ${w}x$h"; }
# inside <what> <geometry>: the client area and its frame lie inside the work area.
inside() {
  local x y w h l r t b
  read -r x y w h l r t b <<< "$2"
  if [ $((x - l)) -lt "$wx" ] || [ $((y - t)) -lt "$wy" ] ||
    [ $((x + w + r)) -gt $((wx + ww)) ] || [ $((y + h + b)) -gt $((wy + wh)) ]; then
    fail "$1: frame $((x - l)),$((y - t)) $((w + l + r))x$((h + t + b)) leaves the work area"
  fi
}
windows() { xdotool search --onlyvisible --class "^$class\$" 2> /dev/null | sort; }
# at_least <n>: that many windows of ours are shown.
at_least() { [ "$(windows | wc -l)" -ge "$1" ]; }
# full <window>: it covers the screen.
full() { [ "$(pos "$(geom "$1")")" = "0,0 1920x1080" ]; }
# start: runs Lumora; its pid in $lumora, its window in $win.
start() {
  "$exe" "$work/a.png" > "$work/out.txt" 2>&1 &
  lumora=$!
  pids+=($lumora)
  until_ok 150 at_least 1 ||
    { fail "no window"; cat "$work/out.txt"; return 1; }
  win=$(windows | head -n 1)
}
key() { "$drive" key "$@" > /dev/null || fail "key $*"; }
# quit <window>: Esc closes the last window; Lumora saves the placement and ends.
quit() {
  key "$1" 27
  wait "$lumora" || fail "Lumora ended with $? ($(cat "$work/out.txt"))"
}

python3 - "$work/a.png" << 'PY'
import struct, sys, zlib
w, h = 64, 48
raw = (b"\0" + bytes(x % 256 for x in range(w * 3))) * h
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
PY

# Restart x5. The first run puts its window low on the screen (under openbox its frame touches
# the work area's bottom), where a drift of a frame's title bar per run soon pushes the window's
# bottom out of the work area.
start || exit 1
xdotool windowmove "$win" 700 295 > /dev/null 2>&1
g=$(settled "$win")
echo "first run: $(pos "$g") frame $(cut -d' ' -f5- <<< "$g")"
quit "$win"
want=$(pos "$g")
for run in 1 2 3 4 5; do
  start || break
  g=$(settled "$win")
  echo "restart $run: $(pos "$g")"
  [ "$(pos "$g")" = "$want" ] || fail "restart $run opened at $(pos "$g"), the last run left $want"
  inside "restart $run" "$g"
  want=$(pos "$g")
  quit "$win"
done

# F11 x5: full screen covers the whole screen; Esc gives back the geometry from before.
start || exit 1
before=$(pos "$(settled "$win")")
for round in 1 2 3 4 5; do
  key "$win" 122
  until_ok 50 full "$win" ||
    fail "F11 $round: full screen is $(pos "$(geom "$win")")"
  key "$win" 27
  after=$(pos "$(settled "$win")")
  echo "F11 $round: $before -> $after"
  [ "$after" = "$before" ] || fail "F11 $round left the window at $after instead of $before"
done

# DPI round trip in the same run, from the bottom right corner of the work area.
xdotool windowmove "$win" 5000 5000 > /dev/null 2>&1
g=$(settled "$win")
size=$(cut -d' ' -f3-4 <<< "$g")
echo "DPI 96: $(pos "$g")"
for dpi in 192 120 96; do
  xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi: $dpi"
  g=$(settled "$win")
  echo "DPI $dpi: $(pos "$g")"
  inside "DPI $dpi" "$g"
done
[ "$(cut -d' ' -f3-4 <<< "$g")" = "$size" ] || fail "the DPI round trip ended at $(pos "$g"), not $size"

# Cascade of 16: each Ctrl+N from the newest window.
xdotool windowmove "$win" 256 260 > /dev/null 2>&1
settled "$win" > /dev/null
newest=$win
for n in $(seq 2 16); do
  known=$(windows)
  key "$newest" 78 ctrl
  until_ok 100 at_least "$n" ||
    { fail "window $n did not open"; break; }
  newest=$(comm -13 <(echo "$known") <(windows) | head -n 1)
  g=$(settled "$newest")
  echo "window $n: $(pos "$g")"
  inside "window $n" "$g"
done
for w in $(windows); do key "$w" 87 ctrl; done
wait "$lumora" || fail "Lumora ended with $? after the cascade"

[ $fails -eq 0 ] && echo "all placements held ($mode)"
[ $fails -eq 0 ]

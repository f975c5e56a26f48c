#!/usr/bin/env bash
# Where the built Lumora's window lands, bare and under window managers that tell the frame in
# different ways, that ended before Lumora started, or that start while it runs:
#   placement.sh <Lumora> <lumora-drive> MODE
#   MODE   bare|openbox|fluxbox|twm|icewm   the table below on that desktop
#          WM-killed                        WM starts and is killed (SIGKILL: its check window
#                                           goes, its properties on the root window stay); then
#                                           the table as bare
#          WM-killed-WM2                    likewise, then WM2 starts; the table under WM2
#          late-WM                          Lumora starts bare, then WM starts: the window it
#                                           took goes through F11 and back and keeps its place,
#                                           which the next start opens at
#          WM-gone-SIGNAL                   Lumora starts under WM, which then ends by SIGNAL
#                                           (KILL, or TERM: it lets its windows go itself) and
#                                           leaves its frame extents on the window: F11 covers
#                                           the screen and Esc gives the place back, the close
#                                           saves that place and the next start opens there
# Run on a private X server of 1920 x 1080 (xvfb-run). The window managers, each with its frame
# (a title bar and borders):
#   openbox   tells the frame before the map when asked; work-area margins of 30 px above and
#             40 px below, as a panel would take them
#   fluxbox   tells the frame only after the map; its toolbar takes the bottom of the screen
#   twm       no EWMH at all: the frame is only seen as the window's new parent
#   icewm     its own full screen over a 32 px panel at the top (a magenta dock window of the
#             test's with _NET_WM_STRUT_PARTIAL; icewm's task bar is off); full screen is also
#             read off the screen: no magenta left at the panel's place
# The table:
#   restart x5   the window opens where the last run left it, to the pixel, five times, and is
#                never seen anywhere else: an X client of the test's records the window's place
#                at every event from its first map on, and each place it was seen at must be
#                the one it stays at
#   F11 x5       full screen covers the screen (panels too) and Esc gives the same geometry
#                back, five times
#   maximised    (EWMH window managers) a maximised window goes through F11 three times, is
#                closed, and the next start opens it maximised with the same normal rectangle
#                under it, which un-maximising gives back
#   cascade 16   Ctrl+N fifteen times: every window, frame included, inside the work area
#   DPI trip     Xft.dpi 96 -> 192 -> 120 -> 96: the frame stays inside, the size comes back
# Positions are the client area's corner (xwininfo), frames from _NET_FRAME_EXTENTS, else from
# the parent window; each measurement is printed. Waits poll with generous limits that only
# catch a hang (a minute at least, also on a machine at load 30). Exit 77 (skipped) without the
# tools.
set -u
exe=$1
drive=$2
mode=${3:-bare}
for t in xdotool xwininfo xprop python3; do
  command -v "$t" > /dev/null || { echo "needs $t"; exit 77; }
done
# kind: the desktop the table runs on; killed: the window manager killed before it; late: the
# one started under a running Lumora; gone: the one that ends under a running Lumora, by the
# signal in gone_by.
killed=""
late=""
gone=""
gone_by=""
case $mode in
  late-*) late=${mode#late-} kind=bare ;;
  *-gone-KILL | *-gone-TERM) gone=${mode%-gone-*} gone_by=${mode##*-gone-} kind=bare ;;
  *-killed-*) killed=${mode%%-killed-*} kind=${mode#*-killed-} ;;
  *-killed) killed=${mode%-killed} kind=bare ;;
  *) kind=$mode ;;
esac
for m in $kind $killed $late $gone; do
  case $m in
    bare) ;;
    openbox | fluxbox | twm | icewm)
      command -v "$m" > /dev/null || { echo "needs $m"; exit 77; }
      ;;
    *) echo "unknown mode $mode"; exit 2 ;;
  esac
done
[ -n "${DISPLAY:-}" ] || { echo "needs a display (run under xvfb-run)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-placement-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null; done
  # A window manager may hold SIGTERM blocked (fluxbox at times does): what has not ended after
  # a while is killed, so the script never waits for it for ever.
  for _ in $(seq 50); do
    running=0
    for p in "${pids[@]}"; do ended "$p" || running=1; done
    [ $running -eq 0 ] && break
    sleep 0.1
  done
  for p in "${pids[@]}"; do kill -KILL "$p" 2> /dev/null; done
  wait 2> /dev/null
  rm -rf "$work"
}
# ended <pid>: the process is gone or a zombie waiting to be reaped.
ended() { [ ! -e "/proc/$1" ] || [ "$(sed 's/^.*) \(.\).*$/\1/' "/proc/$1/stat" 2> /dev/null)" = Z ]; }
# end_of_lumora: waits for Lumora's end. One that never ends is a failure and is killed after a
# while (until_ok's limit), rather than stalling the script until CTest's limit.
end_of_lumora() {
  until_ok 600 ended "$lumora" || { fail "Lumora did not end"; kill -KILL "$lumora" 2> /dev/null; }
  wait "$lumora"
}
trap cleanup EXIT
fails=0
wm=""
# A window manager that died (they are not all sturdy) fails the run at once, with its log,
# rather than as every measurement after it.
fail() {
  echo "FAIL: $*"
  fails=$((fails + 1))
  if [ -n "$wm" ] && ! kill -0 "$wm" 2> /dev/null; then
    echo "FAIL: the window manager ($mode) ended during the run:"
    tail -n 20 "$work/wm.log"
    exit 1
  fi
}

# A private desktop: nothing of the user's is read or written, by Lumora or by openbox.
export LUMORA_QUIET_CRASH=1 LUMORA_DATA=$work/data XDG_RUNTIME_DIR=$work/run
export XDG_DATA_HOME=$work/share XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export HOME=$work/home LUMORA_INSTANCE=placement-$mode-$$ DBUS_SESSION_BUS_ADDRESS=disabled:
unset WAYLAND_DISPLAY
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" "$XDG_CONFIG_HOME" && chmod 700 "$XDG_RUNTIME_DIR"
class="Lumora.Window.$LUMORA_INSTANCE"
xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi: 96"

# until_ok <tries> <command...>: runs the command every 0.1 s until it succeeds, at most <tries>
# times the slack. The tries are what an idle machine needs, with room; a busy one (load 30 and
# more) takes many times as long to open a window, close it or start a window manager, and a
# limit here only catches a hang.
slack=12
until_ok() {
  local n=$1
  shift
  for _ in $(seq $((n * slack))); do "$@" && return 0; sleep 0.1; done
  return 1
}

# A small X client of the test's own (Xlib through ctypes):
#   xtool.py dock HEIGHT            a magenta dock window across the top that reserves HEIGHT px
#                                   (_NET_WM_STRUT_PARTIAL); runs until killed
#   xtool.py state WID add|remove   asks the window manager to maximise the window or not
#   xtool.py watch CLASS FILE       prints "watching" once it listens, then appends to FILE
#                                   "WID x,y WIDTHxHEIGHT" for the windows of WM_CLASS CLASS
#                                   each time one is seen somewhere new while viewable (at every
#                                   map, reparent and configure event); runs until killed
#   xtool.py pixel X Y              prints the screen's pixel there as RRGGBB
cat > "$work/xtool.py" << 'PY'
import ctypes, sys, time
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
    [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                              ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                         ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong] + \
    [ctypes.c_int] * 2 + [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_ulong)]
x.XGetImage.restype = ctypes.c_void_p
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                        ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
class Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int),
                ("depth", ctypes.c_int), ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong),
                ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("screen", ctypes.c_void_p)]
x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(Attributes)]
class ClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_char_p), ("res_class", ctypes.c_char_p)]
x.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ClassHint)]
# Windows that go while being looked at give BadWindow, which is no reason to end.
Handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
ignore_errors = Handler(lambda display, error: 0)
x.XSetErrorHandler.argtypes = [Handler]
x.XSetErrorHandler(ignore_errors)
d = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(d)
atom = lambda name: x.XInternAtom(d, name.encode(), 0)
XA_ATOM, XA_CARDINAL = 4, 6
def put(w, name, kind, values):
    data = (ctypes.c_long * len(values))(*values)
    x.XChangeProperty(d, w, atom(name), kind, 32, 0, data, len(values))
if sys.argv[1] == "dock":
    h = int(sys.argv[2])
    w = x.XCreateSimpleWindow(d, root, 0, 0, 1920, h, 0, 0, 0xff00ff)
    put(w, "_NET_WM_WINDOW_TYPE", XA_ATOM, [atom("_NET_WM_WINDOW_TYPE_DOCK")])
    put(w, "_NET_WM_STRUT", XA_CARDINAL, [0, 0, h, 0])
    put(w, "_NET_WM_STRUT_PARTIAL", XA_CARDINAL, [0, 0, h, 0, 0, 0, 0, 0, 0, 1919, 0, 0])
    x.XMapWindow(d, w)
    x.XSync(d, 0)
    while True:
        time.sleep(3600)
elif sys.argv[1] == "pixel":
    image = x.XGetImage(d, root, int(sys.argv[2]), int(sys.argv[3]), 1, 1, (1 << 64) - 1, 2)
    # XImage: width, height, xoffset, format, then the data pointer (a 32-bit pixel, BGRX).
    data = ctypes.cast(image, ctypes.POINTER(ctypes.c_void_p))[2] if image else None
    print("%06x" % (ctypes.cast(data, ctypes.POINTER(ctypes.c_uint32))[0] & 0xffffff)
          if data else "none")
elif sys.argv[1] == "watch":
    want, out = sys.argv[2].encode(), open(sys.argv[3], "a")
    x.XSelectInput(d, root, 1 << 19)  # SubstructureNotifyMask: new top-level windows, frames
    x.XSync(d, 0)
    print("watching", flush=True)
    class Created(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("parent", ctypes.c_ulong), ("window", ctypes.c_ulong)]
    class Event(ctypes.Union):
        _fields_ = [("type", ctypes.c_int), ("created", Created), ("pad", ctypes.c_long * 24)]
    def ours(w):
        hint = ClassHint()
        return x.XGetClassHint(d, w, ctypes.byref(hint)) and hint.res_class == want
    created, last, e = [], {}, Event()
    while True:
        x.XNextEvent(d, ctypes.byref(e))
        if e.type == 16 and e.created.parent == root:  # CreateNotify
            # StructureNotifyMask | PropertyChangeMask: its own map, reparent, configure and
            # property events from now on.
            x.XSelectInput(d, e.created.window, (1 << 17) | (1 << 22))
            created.append(e.created.window)
        for w in created:
            a = Attributes()
            if not ours(w) or not x.XGetWindowAttributes(d, w, ctypes.byref(a)):
                continue
            if a.map_state != 2:  # IsViewable
                last.pop(w, None)
                continue
            ax, ay, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
            x.XTranslateCoordinates(d, w, root, 0, 0, ctypes.byref(ax), ctypes.byref(ay),
                                    ctypes.byref(child))
            now = "%d,%d %dx%d" % (ax.value, ay.value, a.width, a.height)
            if last.get(w) != now:
                last[w] = now
                out.write("0x%x %s\n" % (w, now))
                out.flush()
else:
    class Message(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]
    class Event(ctypes.Union):
        _fields_ = [("m", Message), ("pad", ctypes.c_long * 24)]
    e = Event()
    e.m.type, e.m.window, e.m.format = 33, int(sys.argv[2], 0), 32  # ClientMessage
    e.m.message_type = atom("_NET_WM_STATE")
    e.m.l[0] = 1 if sys.argv[3] == "add" else 0
    e.m.l[1], e.m.l[2], e.m.l[3] = (atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                                    atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 1)
    # SubstructureRedirectMask | SubstructureNotifyMask
    x.XSendEvent(d, root, 0, (1 << 20) | (1 << 19), ctypes.byref(e))
    x.XSync(d, 0)
PY
# wm_up: the window manager has taken the screen (EWMH: its check window, which exists: one
# killed before leaves the root window's property behind).
wm_up() {
  local check
  check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | sed -n 's/.*window id # //p')
  [ -n "$check" ] && xprop -id "$check" _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "$check"
}
# start_wm <name>: starts the window manager with private settings (nothing of the user's is
# read) and waits until it has taken the screen; its pid in $wm.
start_wm() {
  case $1 in
    openbox)
      sed -e 's|<top>0</top>|<top>30</top>|' -e 's|<bottom>0</bottom>|<bottom>40</bottom>|' \
        /etc/xdg/openbox/rc.xml > "$work/rc.xml"
      openbox --config-file "$work/rc.xml" > "$work/wm.log" 2>&1 &
      pids+=($!)
      wm=$!
      until_ok 100 wm_up || { echo "openbox did not start"; cat "$work/wm.log"; exit 1; }
      until_ok 100 sh -c 'xprop -root _NET_WORKAREA | grep -q "= 0, 30, 1920, 1010"' ||
        { echo "openbox's work area: $(xprop -root _NET_WORKAREA)"; exit 1; }
      ;;
    fluxbox)
      fluxbox > "$work/wm.log" 2>&1 &
      pids+=($!)
      wm=$!
      # fluxbox announces itself before its toolbar takes its place; the work area says when.
      until_ok 300 wm_up || { echo "fluxbox did not start"; cat "$work/wm.log"; exit 1; }
      until_ok 300 sh -c 'xprop -root _NET_WORKAREA | grep -q "= 0, 0, 1920, 10[0-7][0-9]"' ||
        { echo "fluxbox's work area: $(xprop -root _NET_WORKAREA)"; exit 1; }
      ;;
    twm)
      # Windows that give no position are placed at random instead of by the user's mouse.
      { cat /etc/X11/twm/system.twmrc 2> /dev/null; echo RandomPlacement; } > "$work/twmrc"
      before=$(xwininfo -root -children | grep -c '^ *0x')
      twm -f "$work/twmrc" > "$work/wm.log" 2>&1 &
      pids+=($!)
      wm=$!
      # No EWMH: twm is up once its own windows (menus, icon manager) exist.
      until_ok 100 sh -c "[ \$(xwininfo -root -children | grep -c '^ *0x') -gt $before ]" ||
        { echo "twm did not start"; cat "$work/wm.log"; exit 1; }
      ;;
    icewm)
      mkdir -p "$HOME/.icewm"
      printf 'ShowTaskBar=0\n' > "$HOME/.icewm/preferences"
      icewm > "$work/wm.log" 2>&1 &
      pids+=($!)
      wm=$!
      until_ok 100 wm_up || { echo "icewm did not start"; cat "$work/wm.log"; exit 1; }
      python3 "$work/xtool.py" dock 32 &
      pids+=($!)
      until_ok 100 sh -c 'xprop -root _NET_WORKAREA | grep -q "= 0, 32, 1920, 1048"' ||
        { echo "icewm's work area with the panel: $(xprop -root _NET_WORKAREA)"; exit 1; }
      ;;
  esac
}
# kill_wm [SIGNAL]: ends the window manager, by default without a chance to clean up
# (SIGKILL), as a crash does, and waits until the server has let its windows go: its check
# window, if it had one, is gone.
kill_wm() {
  local check
  check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | sed -n 's/.*window id # //p')
  kill -"${1:-KILL}" "$wm"
  until_ok 100 ended "$wm" || { echo "the window manager did not end"; exit 1; }
  [ -z "$check" ] || until_ok 100 sh -c "! xwininfo -id $check > /dev/null 2>&1" ||
    { echo "the window manager's check window stayed"; exit 1; }
  wm=""
}
[ -z "$killed" ] || { start_wm "$killed"; kill_wm; }
[ "$kind" = bare ] || start_wm "$kind"
[ -z "$gone" ] || start_wm "$gone"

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
  [ -n "$ext" ] || ext=$(parent_frame "$1" "$x" "$y" "$w" "$h")
  echo "$x $y $w $h ${ext:-0 0 0 0}"
}
# parent_frame <window> <x> <y> <width> <height>: "left right top bottom" of the frame that the
# window's top-level ancestor draws around the client area (none when not reparented).
parent_frame() {
  local top=$1 parent info fx fy fw fh fb
  for _ in 1 2 3 4 5 6 7 8; do
    parent=$(xwininfo -children -id "$top" 2> /dev/null | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')
    [ -n "$parent" ] || return 0
    xwininfo -children -id "$parent" | grep -q "Parent window id: 0x0 " && break
    top=$parent
  done
  [ "$top" != "$1" ] || return 0
  info=$(xwininfo -id "$top" 2> /dev/null) || return 0
  fx=$(sed -n 's/.*Absolute upper-left X: *//p' <<< "$info")
  fy=$(sed -n 's/.*Absolute upper-left Y: *//p' <<< "$info")
  fw=$(sed -n 's/^ *Width: *//p' <<< "$info")
  fh=$(sed -n 's/^ *Height: *//p' <<< "$info")
  fb=$(sed -n 's/^ *Border width: *//p' <<< "$info")
  echo "$(($2 - fx)) $((fx + fw + 2 * fb - $2 - $4)) $(($3 - fy)) $((fy + fh + 2 * fb - $3 - $5))"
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
# close_all: Ctrl+W to every window of ours until none is shown. A window manager that moves
# the focus while the keys go out can pass one window's key to another (already closing): the
# windows still shown get theirs again, every 5 s.
close_all() {
  local left
  for _ in $(seq $((5 * slack))); do
    left=$(windows)
    [ -z "$left" ] && return 0
    for w in $left; do "$drive" key "$w" 87 ctrl > /dev/null 2>&1; done
    for _ in $(seq 50); do none_shown && return 0; sleep 0.1; done
  done
  return 1
}
none_shown() { [ -z "$(windows)" ]; }
# watch: records every place our windows are seen at from now on (xtool.py watch).
watch() {
  : > "$work/seen"
  python3 "$work/xtool.py" watch "$class" "$work/seen" > "$work/watch.out" 2>&1 &
  watcher=$!
  pids+=($watcher)
  until_ok 100 grep -q watching "$work/watch.out" || fail "the watcher did not start"
}
# seen_only_at <what> <x,y>: every place the watched window was seen at since watch is x,y.
seen_only_at() {
  kill "$watcher" 2> /dev/null
  wait "$watcher" 2> /dev/null
  local places
  places=$(cut -d' ' -f2 "$work/seen" | cut -d' ' -f1 | tr '\n' ' ')
  echo "$1: seen at $places"
  [ -n "$places" ] || fail "$1: the window was never seen mapped"
  for p in $places; do
    [ "${p%%,*}" = "${2%%,*}" ] && [ "${p#*,}" = "${2#*,}" ] ||
      { fail "$1: the window was seen at $p before it stayed at $2"; return; }
  done
}
# covered: full screen is over the test's magenta panel (icewm): the screen shows no magenta in
# the panel's middle.
covered() { [ "$(python3 "$work/xtool.py" pixel 960 16)" != ff00ff ]; }
# quit <window>: Esc closes the last window; Lumora saves the placement and ends.
quit() {
  key "$1" 27
  end_of_lumora || fail "Lumora ended with $? ($(cat "$work/out.txt"))"
}

# round_trips <label> <place> <window manager>: three F11 and Esc rounds; F11 gives the whole
# screen (under icewm, over its panel) and Esc the place back, to the pixel.
round_trips() {
  local round after
  for round in 1 2 3; do
    key "$win" 122
    until_ok 50 full "$win" || fail "$1 $round: full screen is $(pos "$(geom "$win")")"
    [ "$3" != icewm ] || until_ok 50 covered || fail "$1 $round: the panel stays over the picture"
    key "$win" 27
    after=$(pos "$(settled "$win")")
    echo "$1 $round: $2 -> $after"
    [ "$after" = "$2" ] || fail "$1 $round left the window at $after instead of $2"
  done
}
# opens_next_at <place>: the next start opens there, seen nowhere else first; then the verdict.
opens_next_at() {
  watch
  start || exit 1
  g=$(settled "$win")
  echo "next start: $(pos "$g")"
  [ "$(pos "$g")" = "$1" ] || fail "the next start opened at $(pos "$g"), not $1"
  seen_only_at "next start" "$(pos "$g" | cut -d' ' -f1)"
  quit "$win"
  [ $fails -eq 0 ] && echo "all placements held ($mode)"
  exit $((fails > 0))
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

# A window manager started under a running Lumora: it takes the window (which keeps its place
# there, whatever it is), F11 gives that window the window manager's full screen, over its panel,
# and Esc the place back; the place is saved, and the next start opens there.
if [ -n "$late" ]; then
  start || exit 1
  # High enough that the frame the window manager adds stays inside its work area: the next
  # start then opens exactly there.
  xdotool windowmove "$win" 400 200 > /dev/null 2>&1
  echo "bare: $(pos "$(settled "$win")")"
  start_wm "$late"
  root=$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
  until_ok 100 sh -c "! xwininfo -children -id $win | grep -q 'Parent window id: $root '" ||
    fail "$late did not take the window"
  before=$(pos "$(settled "$win")")
  echo "taken by $late: $before"
  round_trips "late F11" "$before" "$late"
  quit "$win"
  opens_next_at "$before"
fi

# A window manager that ends under a running Lumora leaves its frame extents on the window; the
# frame went with it. F11 covers the whole screen and Esc gives back the place the window had
# once the window manager let it go, to the pixel, round after round; the close saves that place
# and the next start opens there.
if [ -n "$gone" ]; then
  start || exit 1
  xdotool windowmove "$win" 400 200 > /dev/null 2>&1
  echo "under $gone: $(pos "$(settled "$win")")"
  kill_wm "$gone_by"
  root=$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
  until_ok 100 sh -c "xwininfo -children -id $win | grep -q 'Parent window id: $root '" ||
    fail "$gone did not let the window go"
  before=$(pos "$(settled "$win")")
  echo "$gone ended by SIG$gone_by: $before, extents left: $(xprop -id "$win" _NET_FRAME_EXTENTS)"
  round_trips "F11" "$before" ""
  quit "$win"
  saved=$(python3 -c 'import json, sys
w = json.load(open(sys.argv[1]))["window"]
print("%d,%d %dx%d" % (w["x"], w["y"], w["width"], w["height"]))' "$LUMORA_DATA/settings.json" 2> /dev/null)
  echo "saved: $saved"
  [ "$saved" = "$before" ] || fail "the close saved \"$saved\", not \"$before\""
  opens_next_at "$before"
fi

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
  watch
  start || break
  g=$(settled "$win")
  echo "restart $run: $(pos "$g")"
  [ "$(pos "$g")" = "$want" ] || fail "restart $run opened at $(pos "$g"), the last run left $want"
  seen_only_at "restart $run" "$(pos "$g" | cut -d' ' -f1)"
  inside "restart $run" "$g"
  want=$(pos "$g")
  quit "$win"
done

# Maximised: F11 and back keep it maximised over the same normal rectangle; closed maximised,
# the next start opens it maximised, and un-maximising gives the normal rectangle back.
maximised() { xprop -id "$1" _NET_WM_STATE | grep -q "MAXIMIZED_VERT.*MAXIMIZED_HORZ\|MAXIMIZED_HORZ.*MAXIMIZED_VERT"; }
if [ "$kind" != bare ] && [ "$kind" != twm ]; then
  start || exit 1
  normal=$(pos "$(settled "$win")")
  python3 "$work/xtool.py" state "$win" add
  until_ok 100 maximised "$win" || fail "the window manager did not maximise the window"
  full_max=$(pos "$(settled "$win")")
  echo "maximised: $normal -> $full_max"
  for round in 1 2 3; do
    key "$win" 122
    until_ok 50 full "$win" || fail "maximised F11 $round: full screen is $(pos "$(geom "$win")")"
    key "$win" 27
    until_ok 50 maximised "$win" || fail "maximised F11 $round: not maximised after Esc"
    after=$(pos "$(settled "$win")")
    [ "$after" = "$full_max" ] || fail "maximised F11 $round left the window at $after, not $full_max"
  done
  quit "$win"
  saved=$(python3 -c 'import json, sys
w = json.load(open(sys.argv[1]))["window"]
print("%d,%d %dx%d %s" % (w["x"], w["y"], w["width"], w["height"], str(w["maximized"]).lower()))' \
    "$LUMORA_DATA/settings.json" 2> /dev/null)
  echo "saved maximised: $saved"
  [ "$saved" = "$normal true" ] || fail "closed maximised, the settings hold \"$saved\", not \"$normal true\""
  start || exit 1
  until_ok 100 maximised "$win" || fail "the window closed maximised did not open maximised"
  python3 "$work/xtool.py" state "$win" remove
  until_ok 100 sh -c "! xprop -id $win _NET_WM_STATE | grep -q MAXIMIZED" ||
    fail "the window manager did not restore the window"
  after=$(pos "$(settled "$win")")
  echo "restored after the start: $after"
  [ "$after" = "$normal" ] || fail "un-maximised after the start at $after, not $normal"
  quit "$win"
fi

# F11 x5: full screen covers the whole screen; Esc gives back the geometry from before.
start || exit 1
before=$(pos "$(settled "$win")")
for round in 1 2 3 4 5; do
  key "$win" 122
  until_ok 50 full "$win" ||
    fail "F11 $round: full screen is $(pos "$(geom "$win")")"
  [ "$kind" != icewm ] || until_ok 50 covered || fail "F11 $round: the panel stays over the picture"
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
  asked=$(date +%s%N)
  key "$newest" 78 ctrl
  until_ok 100 at_least "$n" ||
    { fail "window $n did not open ($(cat "$work/out.txt"))"; break; }
  # For the log only (polled every 0.1 s): a window manager's frame is not waited for again
  # and again.
  shown=$((($(date +%s%N) - asked) / 1000000))
  newest=$(comm -13 <(echo "$known") <(windows) | head -n 1)
  g=$(settled "$newest")
  echo "window $n: $(pos "$g") (shown within $shown ms)"
  inside "window $n" "$g"
done
if close_all; then
  end_of_lumora || fail "Lumora ended with $? after the cascade ($(cat "$work/out.txt"))"
else
  fail "windows still shown after Ctrl+W to each: $(windows | tr '\n' ' ')"
  kill -KILL "$lumora" 2> /dev/null
  wait "$lumora"
fi

[ $fails -eq 0 ] && echo "all placements held ($mode)"
[ $fails -eq 0 ]

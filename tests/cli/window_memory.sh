#!/usr/bin/env bash
# The window opening a 4000 x 3000 picture with its address space capped (as `ulimit -v` does),
# on a private Xvfb, from too little for the graphics driver to room for the picture. Every run
# ends in one of the user's outcomes, never by a signal and never by a wait without end:
#  - the driver does not fit: exit 1 and the memory sentence on standard error (never the
#    sentence that sends the user to install a driver they have);
#  - the window shows the picture, or the memory sentence in its bar, as the reference run shows
#    it, whose limit leaves too little room for a JPEG XL decode on any machine that starts the
#    window at all.
# Two modes:
#  first-frame (the default): a JPEG XL at limits from 300 MB to 2.4 GB, each run ended after its
#    first frame (--shot);
#  open: JPEG XL, AVIF, HEIC and JPEG at 700 MB and 1,000 MB, each started the ordinary way (the
#    file alone, so the device, the decode, the hardware hand-over and the neighbours all run as
#    for a user), watched for 60 s at most until the picture or the sentence shows or the
#    program ends, then 6 s more (a late end by a signal comes after the picture), then ended by
#    SIGTERM, which must end it with 0.
# The pictures are a smooth sky (their coders make them in a few KB and a few seconds; the
# decode needs the same room as a photo's), so the test spends its time in the window.
#   window_memory.sh <Lumora> [first-frame|open]
set -u
exe=$1
mode=${2:-first-frame}
memory="There is not enough memory for Lumora to go on"
if [ "$mode" = --watch ]; then
  work=$3  # the calling run's folder, its environment inherited
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-winmem-XXXXXX")
  [ -n "${LUMORA_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
  export HOME="$work/home" XDG_DATA_HOME="$work/share" XDG_RUNTIME_DIR="$work/run"
  export LUMORA_DATA="$work/data" LUMORA_QUIET_CRASH=1
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$LUMORA_DATA" "$work/pics" \
    "$work/avif" "$work/heic" "$work/jpg"
  chmod 700 "$XDG_RUNTIME_DIR"
  tools="cjxl convert compare xvfb-run"
  [ "$mode" = open ] && tools="$tools avifenc heif-enc xdotool import"
  for tool in $tools; do
    command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
  done
  . "$(dirname "$0")/../support/checks.sh"
  # Light blue at the bottom to deep blue at the top.
  convert -size 3000x4000 gradient:'#4a90d9-#dceefc' -rotate 90 "$work/sky.png" &&
    cjxl "$work/sky.png" "$work/pics/sky.jxl" -d 1 -e 1 >/dev/null 2>&1 ||
    { echo "FAIL the picture could not be made"; exit 1; }
fi

# run <megabytes>: the window under the limit; sets rc, err and shot.
run() {
  shot="$work/shot-$1.png"
  rm -f "$shot"
  LUMORA_INSTANCE="winmem-$$-$1" timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" \
    bash -c 'ulimit -v "$1" && exec "$2" "$3" --exit-after-first-frame --shot "$4"' \
    _ $(($1 * 1024)) "$exe" "$work/pics/sky.jxl" "$shot" >"$work/err-$1.txt" 2>&1
  rc=$?
  err=$(cat "$work/err-$1.txt")
}
# The window says why a picture is missing in its bar, after the file name (and the folder's
# counter, when the session has listed the folder). The reference is the start of that sentence
# in the reference run's bar ("Not enough memory to", after sky.jxl's name at this screen size,
# none of the name in it); each run's bar is searched for it, wherever it stands.
says_memory() {
  convert "$1" -crop 1280x24+0+0 +repage "$work/band.png"
  compare -metric AE -subimage-search "$work/band.png" "$work/reference.png" null: 2>&1 |
    grep -q '^0 @'
}
says_no_memory() { ! says_memory "$1"; }
# Pixels of the sky's colours in the middle of the screen.
sky_at_centre() {
  convert "$1" -crop 200x200+540+300 +repage -depth 8 txt:- |
    sed -n 's/.*: (\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p' |
    awk '$3 > 200 && $3 > $1 + 20 { c++ } END { print c + 0 }'
}

# The user's outcome of a window run: the window's capture ($1) shows the picture or the memory
# sentence; prints "picture", "sentence" or nothing.
outcome() {
  local centre
  centre=$(sky_at_centre "$1")
  if [ "$centre" -gt 1000 ] && says_no_memory "$1"; then
    echo picture
  elif [ "$centre" -le 1000 ] && says_memory "$1"; then
    echo sentence
  fi
}

# watch <picture> <megabytes>, on the display: starts Lumora on the picture the ordinary way and
# sets outcome ("picture", "sentence", "exit", "hang"), rc (the exit status once it ended) and
# err.
watch() {
  local pid wid seen="" class="Lumora.Window.$LUMORA_INSTANCE"
  (ulimit -v $(($2 * 1024)) && exec "$exe" "$1") >"$work/err.txt" 2>&1 &
  pid=$!
  local start=$SECONDS
  outcome=hang rc=""
  while [ $((SECONDS - start)) -lt 60 ]; do
    if ! kill -0 $pid 2>/dev/null; then
      wait $pid
      rc=$?
      [ "$outcome" = hang ] && outcome=exit
      break
    fi
    if [ -z "$seen" ]; then
      wid=$(xdotool search --onlyvisible --class "^$class\$" 2>/dev/null | head -n 1)
      if [ -n "$wid" ] && import -window "$wid" "$work/window.png" 2>/dev/null; then
        case $(outcome "$work/window.png") in
          picture) outcome=picture seen=$SECONDS ;;
          sentence) outcome=sentence seen=$SECONDS ;;
        esac
      fi
    elif [ $((SECONDS - seen)) -ge 6 ]; then
      break
    fi
    sleep 0.3
  done
  if [ -z "$rc" ]; then
    kill -TERM $pid
    for t in $(seq 1 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    kill -0 $pid 2>/dev/null && { kill -KILL $pid; outcome=hang; }
    wait $pid
    rc=$?
  fi
  err=$(cat "$work/err.txt")
}
# Run under the display of `open` (the script calls itself): the outcome and the exit status on
# standard output, the program's standard error in err-watch.txt.
if [ "$mode" = --watch ]; then
  watch "$4" "$5"
  echo "$outcome $rc"
  printf '%s' "$err" >"$work/err-watch.txt"
  exit 0
fi

# The reference: room for the driver, never for the decode (it keeps a gigabyte to spare).
run 1100
check "1100 MB: the window starts (exit $rc)" test $rc = 0 -a -f "$shot"
[ -f "$shot" ] || { echo "$fails failed"; exit 1; }
convert "$shot" -crop 160x20+600+2 +repage "$work/reference.png"


if [ "$mode" = open ]; then
  # Each picture alone in its folder, as a photo opened from where it was saved. The names are
  # of one length, so the sentence after them stands where the reference's does, to the pixel.
  avifenc -s 10 "$work/sky.png" "$work/avif/sk.avif" >/dev/null 2>&1 &&
    heif-enc -q 50 "$work/sky.png" -o "$work/heic/sk.heic" >/dev/null 2>&1 &&
    convert "$work/sky.png" -quality 90 "$work/jpg/sky.jpg" ||
    { echo "FAIL the pictures could not be made"; exit 1; }
  for pic in pics/sky.jxl avif/sk.avif heic/sk.heic jpg/sky.jpg; do
    for mb in 700 1000; do
      what="${pic#*/} at $mb MB"
      read -r got rc < <(LUMORA_INSTANCE="winmem-$$-$mb" timeout 200 \
        xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$exe" --watch "$work" "$work/$pic" $mb)
      err=$(cat "$work/err-watch.txt" 2>/dev/null)
      case "${got:-hang}" in
        picture | sentence)
          check "$what: the $got shows, then SIGTERM ends the window with 0 (exit $rc)" \
            test "$rc" = 0 ;;
        exit)
          check "$what: no window, exit 1 and the memory sentence (exit $rc): $err" \
            test "$rc" = 1 -a "${err#*"$memory"}" != "$err" ;;
        *)
          check "$what: neither the picture nor the sentence in 60 s (exit ${rc:-none})" false ;;
      esac
      check "$what: no signal (exit ${rc:-none})" test "${rc:-255}" -lt 128
    done
  done
  echo "$fails failed"
  [ $fails -eq 0 ]
  exit
fi

for mb in 300 500 700 1200 1400 1600 1800 2000 2400; do
  run $mb
  check "$mb MB: no signal (exit $rc)" test $rc -lt 128
  case "$err" in *"OpenGL 3.3"*) check "$mb MB: no driver sentence: $err" false ;; esac
  if [ -f "$shot" ]; then
    check "$mb MB: the window's first frame is written (exit $rc)" test $rc = 0
    centre=$(sky_at_centre "$shot")
    if [ "$centre" -gt 1000 ]; then
      # A reference that is not the sentence (a bar laid out anew) would be found here too.
      check "$mb MB: the picture ($centre sky pixels), and no memory sentence" \
        says_no_memory "$shot"
    else
      check "$mb MB: the memory sentence where the picture would be" says_memory "$shot"
    fi
  else
    check "$mb MB: ends with 1 and the memory sentence: $err" \
      test $rc = 1 -a "${err#*"$memory"}" != "$err"
  fi
done
echo "$fails failed"
[ $fails -eq 0 ]

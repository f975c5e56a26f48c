#!/usr/bin/env bash
# The window opening a 4000 x 3000 JPEG XL with its address space capped (as `ulimit -v` does),
# on a private Xvfb, from too little for the graphics driver to room for the picture. Every run
# ends in one of the user's outcomes, never by a signal:
#  - the driver does not fit: exit 1 and the memory sentence on standard error (never the
#    sentence that sends the user to install a driver they have);
#  - the window's first frame (--shot) shows the picture, or the memory sentence in its bar, as
#    the reference run shows it, whose limit leaves too little room for this decode on any
#    machine that starts the window at all.
# The picture is a smooth sky (cjxl codes it in a few KB; the decode needs the same room as a
# photo's), so the test spends its time in the window, not in the encoder.
#   window_memory.sh <Lumora>
set -u
exe=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-winmem-XXXXXX")
[ -n "${LUMORA_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/share" XDG_RUNTIME_DIR="$work/run"
export LUMORA_DATA="$work/data" LUMORA_QUIET_CRASH=1
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$LUMORA_DATA" "$work/pics"
chmod 700 "$XDG_RUNTIME_DIR"
for tool in cjxl convert compare xvfb-run; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
. "$(dirname "$0")/../support/checks.sh"
# Light blue at the bottom to deep blue at the top.
convert -size 3000x4000 gradient:'#4a90d9-#dceefc' -rotate 90 "$work/sky.png" &&
  cjxl "$work/sky.png" "$work/pics/sky.jxl" -d 1 -e 1 >/dev/null 2>&1 ||
  { echo "FAIL the picture could not be made"; exit 1; }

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
memory="There is not enough memory for Lumora to go on"
# The window says why a picture is missing in its bar, after the file name (and the folder's
# counter, when the session has listed the folder). The reference is the start of that sentence
# in the reference run's bar ("Not enough memory to op", where sky.jxl's name ends at this screen
# size); each run's bar is searched for it, wherever it stands.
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

# The reference: room for the driver, never for the decode (it keeps a gigabyte to spare).
run 1100
check "1100 MB: the window starts (exit $rc)" test $rc = 0 -a -f "$shot"
[ -f "$shot" ] || { echo "$fails failed"; exit 1; }
convert "$shot" -crop 200x20+562+2 +repage "$work/reference.png"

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

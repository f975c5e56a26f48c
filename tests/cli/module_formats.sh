#!/usr/bin/env bash
# HEIF/HEIC, AVIF, JPEG XL, JPEG XR and camera raw files as a user meets them: each is converted
# to PNG by "Lumora convert" (the PNG's size and its top-left colour are checked), then opened
# once in the window on a private Xvfb, whose first frame is captured with --shot and must show
# the picture (its red quadrant somewhere on screen). ImageMagick reads the PNG files.
#   module_formats.sh <Lumora> <lumora_module_fixture_files>
set -u
exe=$1
fixtures=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-modules-XXXXXX")
[ -n "${LUMORA_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/share" XDG_RUNTIME_DIR="$work/run"
export LUMORA_DATA="$work/data" LUMORA_INSTANCE="modules-$$" LUMORA_QUIET_CRASH=1
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$LUMORA_DATA" "$work/pics" "$work/out"
chmod 700 "$XDG_RUNTIME_DIR"
"$fixtures" "$work/pics" || { echo "FAIL fixtures"; exit 1; }
. "$(dirname "$0")/../support/checks.sh"
# png_facts <file>: "<width> <height> <r> <g> <b> <red>": its size, its pixel (40, 30) and how
# many samples of an 80 x 50 scaled copy are the quadrants' red (ImageMagick).
png_facts() {
  local size px red
  size=$(identify -format "%w %h" "$1")
  px=$(convert "$1" -format "%[fx:int(255*p{40,30}.r)] %[fx:int(255*p{40,30}.g)] %[fx:int(255*p{40,30}.b)]" info:)
  red=$(convert "$1" -scale '80x50!' -depth 8 txt:- |
        sed -n 's/.*: (\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p' |
        awk '$1 > 180 && $2 < 90 && $3 < 90 { c++ } END { print c + 0 }')
  echo "$size $px $red"
}

shopt -s nullglob
files=("$work"/pics/*)
check "the build makes at least one module format" test ${#files[@]} -gt 0
for f in "${files[@]}"; do
  name=$(basename "$f")
  timeout 60 "$exe" convert "$f" --to png --out "$work/out/$name" >"$work/$name.out" 2>&1
  rc=$?
  out="$work/out/$name/${name%.*}.png"
  check "$name: convert exits 0" test $rc = 0
  if [ -f "$out" ]; then
    read -r w h r g b _ < <(png_facts "$out")
    # The raw files' full-size decode demosaics grey samples (a Nikon file is cropped as
    # LibRaw knows the camera): only the others show the red quadrant there.
    case "$name" in
      *.dng) check "$name: converted PNG is 2560 x 1920, neutral ($w x $h, $r,$g,$b)" \
               test "$w x $h" = "2560 x 1920" -a $((r > g ? r - g : g - r)) -lt 12 ;;
      *.nef) check "$name: converted PNG is the camera's crop ($w x $h)" \
               test "$w" -gt 2400 -a "$h" -gt 1800 ;;
      *) check "$name: converted PNG is 320 x 240, red top left ($w x $h, $r,$g,$b)" \
           test "$w x $h" = "320 x 240" -a "$r" -gt 180 -a "$g" -lt 80 ;;
    esac
  else
    check "$name: converted PNG exists" false
    cat "$work/$name.out"
  fi
  shot="$work/shot-$name.png"
  timeout 60 xvfb-run -a -s "-screen 0 1280x800x24" "$exe" "$f" --exit-after-first-frame \
    --shot "$shot" >"$work/$name.win" 2>&1
  status=$?
  if [ -f "$shot" ]; then
    read -r _ _ _ _ _ red < <(png_facts "$shot")
    # The window shows the preview of raw files (fitted to the window), red quadrant included.
    check "$name: the window's first frame shows the picture ($red red samples)" test "$red" -gt 20
  else
    check "$name: the window wrote its first frame (exit status $status)" false
    cat "$work/$name.win"
    # A failure with LUMORA_QUIET_CRASH=1 says nothing on standard error: its file does.
    cat "$XDG_RUNTIME_DIR/lumora-crash.txt" 2>/dev/null
  fi
done
echo "$fails failed"
[ $fails -eq 0 ]

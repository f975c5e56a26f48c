#!/usr/bin/env bash
# Time to the first window with a large photograph: "--bench-out" with a 6000 x 4000 JPEG
# against the larger of a "--test-image" run's firstFrameMs (the window alone) and the JPEG's
# "--bench-decode" median into a 1920 x 1080 box (the decode alone), all in one run. The decode
# overlaps the window's creation, so the goal is a ratio <= 1.3. Also prints how long the
# hardware device took after the first present ("hardware" - "presented").
#   bench/first-window.sh build/bin/Lumora            (under xvfb-run when there is no display)
set -euo pipefail
exe=$(realpath "$1")
runs=${RUNS:-5}
command -v vips >/dev/null || { echo "vips is missing (libvips-tools)"; exit 2; }
[ -n "${DISPLAY:-}" ] || { echo "no display: run it under xvfb-run"; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-first-XXXXXX")
trap 'rm -rf "$work"' EXIT
vips gaussnoise "$work/noise.v" 6000 4000 --mean 128 --sigma 30
vips xyz "$work/xy.v" 6000 4000
vips extract_band "$work/xy.v" "$work/x.v" 0
vips linear "$work/x.v" "$work/ramp.v" 0.04 0
vips add "$work/noise.v" "$work/ramp.v" "$work/grey.v"
vips bandjoin "$work/grey.v $work/noise.v $work/ramp.v" "$work/rgb.v"
vips cast "$work/rgb.v" "$work/rgb8.v" uchar
vips jpegsave "$work/rgb8.v" "$work/photo.jpg" --Q 90
mkdir -p "$work/run" && chmod 700 "$work/run"
export LUMORA_DATA="$work/data" XDG_RUNTIME_DIR="$work/run" LUMORA_QUIET_CRASH=1
export LUMORA_INSTANCE="bench-$$"

value() { sed -n "s/.*\"$2\":\([0-9.]*\).*/\1/p" "$1"; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

photo=() test=() decode=() hardware=()
for i in $(seq "$runs"); do
  "$exe" --bench-out "$work/p.json" --exit-after-first-frame "$work/photo.jpg"
  photo+=("$(value "$work/p.json" firstFrameMs)")
  "$exe" --bench-out "$work/t.json" --exit-after-first-frame --test-image
  test+=("$(value "$work/t.json" firstFrameMs)")
  "$exe" --bench-decode "$work/photo.jpg" 1920 1080 "$work/d.json" >/dev/null
  decode+=("$(tr -d ' \n' < "$work/d.json" | sed -n 's/.*"medianMs":\([0-9.]*\).*/\1/p')")
  "$exe" --bench-out "$work/h.json" --exit-after-hardware "$work/photo.jpg"
  hardware+=("$(awk -v h="$(value "$work/h.json" hardware)" -v p="$(value "$work/h.json" presented)" 'BEGIN {print h - p}')")
done
p=$(printf '%s\n' "${photo[@]}" | median)
t=$(printf '%s\n' "${test[@]}" | median)
d=$(printf '%s\n' "${decode[@]}" | median)
h=$(printf '%s\n' "${hardware[@]}" | median)
base=$(awk -v t="$t" -v d="$d" 'BEGIN {print (t > d) ? t : d}')
printf 'first frame with the photo %.1f ms; window alone %.1f ms; decode alone %.1f ms\n' "$p" "$t" "$d"
printf 'ratio %.2f (goal <= 1.30); hardware - presented %.1f ms (median of %d)\n' \
  "$(awk -v p="$p" -v b="$base" 'BEGIN {print p / b}')" "$h" "$runs"

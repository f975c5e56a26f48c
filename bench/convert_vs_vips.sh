#!/usr/bin/env bash
# "Lumora convert" against libvips, both timed in one run: twelve 12 MP photographs (4000 x 3000
# JPEGs made by vips from noise over a gradient) to JPEG at 25 %. Lumora converts them with its
# own worker count; vipsthumbnail runs four files at a time. Goal: Lumora no slower than vips.
#   bench/convert_vs_vips.sh build/bin/Lumora
set -euo pipefail
exe=$(realpath "$1")
command -v vipsthumbnail >/dev/null || { echo "vipsthumbnail is missing (libvips-tools)"; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-vips-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"
vips gaussnoise "$work/noise.v" 4000 3000 --mean 128 --sigma 30
vips xyz "$work/xy.v" 4000 3000
vips extract_band "$work/xy.v" "$work/x.v" 0
vips linear "$work/x.v" "$work/ramp.v" 0.06 0
vips add "$work/noise.v" "$work/ramp.v" "$work/grey.v"
vips bandjoin "$work/grey.v $work/noise.v $work/ramp.v" "$work/rgb.v"
vips cast "$work/rgb.v" "$work/rgb8.v" uchar
for i in $(seq -w 1 12); do vips jpegsave "$work/rgb8.v" "$work/in/photo$i.jpg" --Q 90; done

now() { date +%s.%N; }
t0=$(now)
"$exe" convert "$work/in" --to jpg --percent 25 --out "$work/lumora" >/dev/null
t1=$(now)
mkdir -p "$work/vips"
ls "$work/in"/*.jpg | xargs -P 4 -n 1 vipsthumbnail --size 1000x750 -o "$work/vips/%s.jpg[Q=85]"
t2=$(now)
lumora=$(echo "$t1 - $t0" | bc -l)
vips=$(echo "$t2 - $t1" | bc -l)
printf 'Lumora convert: %.2f s, vipsthumbnail x4: %.2f s, ratio %.2f (goal <= 1.00)\n' \
  "$lumora" "$vips" "$(echo "$lumora / $vips" | bc -l)"
test "$(ls "$work/lumora" | wc -l)" = 12 && test "$(ls "$work/vips" | wc -l)" = 12

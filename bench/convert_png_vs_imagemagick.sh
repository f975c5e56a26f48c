#!/usr/bin/env bash
# "Lumora convert" of a 12 MP photograph to PNG against ImageMagick's "convert photo.jpg
# photo.png", whole processes, interleaved runs in one go; prints the median wall times, their
# ratio (goal <= 0.33), both file sizes and their ratio (goal <= 1.2), and checks that
# ImageMagick reads Lumora's file back with the same pixels as its own.
# The photograph is the flower of libjxl-testdata (a real camera picture, 2268 x 1512), mirrored
# into 4000 x 3000 and saved as a quality-92 JPEG.
#   bench/convert_png_vs_imagemagick.sh build/bin/Lumora [runs, default 5]
set -euo pipefail
exe=$(realpath "$1")
runs=${2:-5}
command -v convert >/dev/null || { echo "ImageMagick is missing (imagemagick)"; exit 2; }
flower=/usr/share/libjxl-testdata/jxl/flower/flower.png
test -f "$flower" || { echo "$flower is missing (libjxl-testdata)"; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-png-XXXXXX")
trap 'rm -rf "$work"' EXIT
convert "$flower" \( +clone -flop \) +append \( +clone -flip \) -append \
  -crop 4000x3000+0+0 +repage -quality 92 "$work/photo.jpg"

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
: >"$work/lumora.times"
: >"$work/im.times"
for i in $(seq 1 "$runs"); do
  rm -rf "$work/out"
  t0=$(now)
  "$exe" convert "$work/photo.jpg" --to png --out "$work/out" >/dev/null
  t1=$(now)
  convert "$work/photo.jpg" "$work/im.png"
  t2=$(now)
  echo "$t1 - $t0" | bc -l >>"$work/lumora.times"
  echo "$t2 - $t1" | bc -l >>"$work/im.times"
done
lumora=$(median <"$work/lumora.times")
im=$(median <"$work/im.times")
lsize=$(stat -c %s "$work/out/photo.png")
isize=$(stat -c %s "$work/im.png")
printf 'Lumora convert: %.2f s, ImageMagick convert: %.2f s (medians of %d), ratio %.2f (goal <= 0.33)\n' \
  "$lumora" "$im" "$runs" "$(echo "$lumora / $im" | bc -l)"
printf 'PNG sizes: Lumora %d bytes, ImageMagick %d bytes, ratio %.3f (goal <= 1.2)\n' \
  "$lsize" "$isize" "$(echo "$lsize / $isize" | bc -l)"
differ=$(compare -metric AE "$work/out/photo.png" "$work/im.png" null: 2>&1 || true)
echo "pixels that differ between the two files: $differ"
test "$differ" = 0

#!/usr/bin/env bash
# Whole-process time from start to the first painted picture of a 12 MP and a 24 MP JPEG: Lumora
# against nsxiv and feh, the two small viewers people start from a terminal, on one private Xvfb
# 1920x1080 in one run. Every viewer is watched the same way from outside by lumora_paint_probe
# (built beside Lumora by `cmake --build build --target lumora_paint_probe`): from just before its
# fork to the moment the middle of its new window shows the picture's noise; then it gets SIGTERM.
# Lumora runs with --bench-out (a measurement run: no single instance, no settings written), and
# the probe waits for that file before SIGTERM; its own marks are printed too. All three get a
# 1100 x 720 window (Lumora's first window) and fit the picture into it. Rounds interleave the
# viewers in a rotating order; the figures are medians. Peak memory at the first frame: Lumora's
# from separate --exit-after-first-frame runs (the whole process ends right after it), the
# others' at the SIGTERM that follows their first picture. Then times `Lumora --version` against
# `nsxiv -v`, `feh --version`, /bin/true and a C++ program that prints one line, in three times
# as many rounds of their own.
# Goals: Lumora at most 0.7x nsxiv's time for both pictures; --version at most 10 ms.
#   bench/first-frame-vs-viewers.sh build/bin/Lumora        (ROUNDS=9 by default; KEEP=1 keeps
#                                                            the work folder)
# With EARLIER=path/to/another/Lumora (a build of an earlier revision, with its folder) that
# build joins the rotation as a fourth viewer, so a change is measured against its base in the
# same run.
# Installs nsxiv, feh, Xvfb and vips from Debian when they are missing (needs root then).
set -euo pipefail
exe=$(realpath "$1")
earlier=${EARLIER:+$(realpath "$EARLIER")}
rounds=${ROUNDS:-9}
probe="$(dirname "$exe")/lumora_paint_probe"
[ -x "$probe" ] || { echo "build lumora_paint_probe first (cmake --build build --target lumora_paint_probe)"; exit 2; }

if [ -z "${LUMORA_FIRST_FRAME_INNER:-}" ]; then
  "$(dirname "$(realpath "$0")")/../tools/install-deps.sh" nsxiv feh xvfb xauth libvips-tools
  # A private server of the size the viewers are compared on, and nothing else on it.
  LUMORA_FIRST_FRAME_INNER=1 exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-first-frame-XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
# Blocks of 50 x 50 pixels in random colours under fine noise: a JPEG of realistic size for its
# pixel count, and a middle that stays far from one flat colour however a viewer scales it down.
photo() {
  local bands=()
  for b in r g b; do
    vips gaussnoise "$work/coarse.v" $(($1 / 50)) $(($2 / 50)) --mean 128 --sigma 60
    vips zoom "$work/coarse.v" "$work/blocks.v" 50 50
    vips gaussnoise "$work/fine.v" "$1" "$2" --mean 0 --sigma 20
    vips add "$work/blocks.v" "$work/fine.v" "$work/$b.v"
    bands+=("$work/$b.v")
  done
  vips bandjoin "${bands[*]}" "$work/rgb.v"
  vips cast "$work/rgb.v" "$work/rgb8.v" uchar
  vips jpegsave "$work/rgb8.v" "$3" --Q 90
  rm -f "$work"/*.v
}
photo 4000 3000 "$work/12mp.jpg"
photo 6000 4000 "$work/24mp.jpg"

mkdir -p "$work/run" "$work/home" && chmod 700 "$work/run"
export LUMORA_DATA="$work/data" XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/xdg"
export XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" HOME="$work/home"
export LUMORA_QUIET_CRASH=1 LUMORA_INSTANCE="first-frame-$$"

median() { sort -n | awk '{a[NR]=$1} END {if (NR) print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# One viewer on one picture: appends "<ms> <KiB>" to $work/<viewer>-<picture>.
run() {
  local viewer=$1 pic=$2 n=$3 line
  case "$viewer" in
    lumora)
      line=$("$probe" --wait-for "$work/marks-$pic-$n.json" "$exe" \
             --bench-out "$work/marks-$pic-$n.json" "$work/$pic.jpg")
      "$probe" --exit "$exe" --exit-after-first-frame "$work/$pic.jpg" >> "$work/memory-$pic" ;;
    earlier)
      line=$("$probe" --wait-for "$work/earlier-marks-$pic-$n.json" "$earlier" \
             --bench-out "$work/earlier-marks-$pic-$n.json" "$work/$pic.jpg")
      "$probe" --exit "$earlier" --exit-after-first-frame "$work/$pic.jpg" \
        >> "$work/earlier-memory-$pic" ;;
    nsxiv) line=$("$probe" nsxiv -g 1100x720 -s d "$work/$pic.jpg") ;;
    feh) line=$("$probe" feh -g 1100x720 --scale-down "$work/$pic.jpg") ;;
  esac
  echo "$line" >> "$work/$viewer-$pic"
}

viewers=(lumora nsxiv feh)
[ -n "$earlier" ] && viewers+=(earlier)
count=${#viewers[@]}
for n in $(seq "$rounds"); do
  for pic in 12mp 24mp; do
    for k in $(seq 0 $((count - 1))); do
      run "${viewers[$(( (n + k) % count ))]}" "$pic" "$n"
    done
  done
done

# The floor for a C++ program: one that prints a line through std::string and exits.
printf '#include <cstdio>\n#include <string>\nint main() { std::string v = "0.0.0"; std::puts(v.c_str()); }\n' \
  > "$work/hello.cpp"
"${CXX:-g++}" -O2 -o "$work/hello" "$work/hello.cpp"
# The start-to-exit times in rounds of their own after the pictures: right behind a viewer that
# just gave back hundreds of MB every program, /bin/true too, starts 2 to 3 ms slower.
sleep 1
version() {
  case "$1" in
    lumora) "$probe" --exit "$exe" --version ;;
    earlier) "$probe" --exit "$earlier" --version ;;
    nsxiv) "$probe" --exit nsxiv -v ;;
    feh) "$probe" --exit feh --version ;;
    true) "$probe" --exit /bin/true ;;
    hello) "$probe" --exit "$work/hello" ;;
  esac | awk '{print $1}' >> "$work/version-$1"
}
starters=(lumora nsxiv feh true hello)
[ -n "$earlier" ] && starters+=(earlier)
for n in $(seq $((rounds * 3))); do
  for k in $(seq 0 $((${#starters[@]} - 1))); do
    version "${starters[$(( (n + k) % ${#starters[@]} ))]}"
  done
done

ms() { awk '{print $1}' "$work/$1" | median; }
mib() { awk '{print $2 / 1024}' "$work/$1" | median; }
printf 'first painted picture, ms (median of %d; peak memory then, MiB)\n' "$rounds"
for pic in 12mp 24mp; do
  l=$(ms "lumora-$pic") s=$(ms "nsxiv-$pic") f=$(ms "feh-$pic")
  printf '  %s JPEG: Lumora %.1f (%.0f)  nsxiv %.1f (%.0f)  feh %.1f (%.0f)  ->  %.2fx nsxiv, %.2fx feh (goal <= 0.70x nsxiv)\n' \
    "${pic%mp} MP" "$l" "$(mib "memory-$pic")" "$s" "$(mib "nsxiv-$pic")" "$f" "$(mib "feh-$pic")" \
    "$(awk -v a="$l" -v b="$s" 'BEGIN {print a / b}')" "$(awk -v a="$l" -v b="$f" 'BEGIN {print a / b}')"
done
if [ -n "$earlier" ]; then
  for pic in 12mp 24mp; do
    l=$(ms "lumora-$pic") e=$(ms "earlier-$pic")
    printf '  %s JPEG: the earlier build %.1f (%.0f)  ->  this build %.2fx of it\n' "${pic%mp} MP" \
      "$e" "$(mib "earlier-memory-$pic")" "$(awk -v a="$l" -v b="$e" 'BEGIN {print a / b}')"
  done
  printf '  --version: the earlier build %.1f ms\n' "$(median < "$work/version-earlier")"
fi
printf 'start to exit, ms (median of %d): Lumora --version %.1f (goal <= 10)  nsxiv -v %.1f  feh --version %.1f  /bin/true %.1f  C++ hello %.1f\n' \
  $((rounds * 3)) "$(median < "$work/version-lumora")" "$(median < "$work/version-nsxiv")" \
  "$(median < "$work/version-feh")" "$(median < "$work/version-true")" "$(median < "$work/version-hello")"
# Lumora's own marks, ms from process start (median per mark, in mark order).
for who in "" earlier-; do
  [ -z "$who" ] || [ -n "$earlier" ] || continue
  for pic in 12mp 24mp; do
    label=Lumora
    [ -z "$who" ] || label="the earlier build"
    printf '  %s marks, %s:' "$label" "${pic%mp} MP"
    names=$(sed 's/.*"marks":{//; s/}}.*//' "$work/${who}marks-$pic-1.json" | tr ',' '\n' |
            sed 's/"\([^"]*\)".*/\1/')
    for name in $names; do
      v=$(cat "$work/${who}marks-$pic-"*.json | sed -n "s/.*\"$name\":\([0-9.]*\).*/\1/p" | median)
      printf ' %s %.0f' "$name" "$v"
    done
    echo
  done
done

#!/usr/bin/env bash
# Stepping through a folder of large photographs: the median time from a Right key (sent through
# XTEST by lumora_step_probe, built beside Lumora) to the next title, with the neighbour already preloaded, against the "--bench-decode"
# median of one of the photographs into a 1920 x 1080 box, in one run. Goal: ratio <= 0.5 (a
# preloaded neighbour shows without decoding).
#   bench/step-latency.sh build/bin/Lumora             (under xvfb-run when there is no display)
set -euo pipefail
exe=$(realpath "$1")
steps=${STEPS:-8}
for tool in vips xdotool; do
  command -v "$tool" >/dev/null || { echo "$tool is missing"; exit 2; }
done
[ -n "${DISPLAY:-}" ] || { echo "no display: run it under xvfb-run"; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-step-XXXXXX")
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
vips gaussnoise "$work/noise.v" 6000 4000 --mean 128 --sigma 30
vips bandjoin "$work/noise.v $work/noise.v $work/noise.v" "$work/rgb.v"
vips cast "$work/rgb.v" "$work/rgb8.v" uchar
mkdir -p "$work/photos" "$work/run" && chmod 700 "$work/run"
for i in $(seq 1 $((steps + 2))); do
  vips jpegsave "$work/rgb8.v" "$work/photos/$(printf 'p%02d.jpg' "$i")" --Q 90
done
export LUMORA_DATA="$work/data" XDG_RUNTIME_DIR="$work/run" LUMORA_QUIET_CRASH=1
export LUMORA_INSTANCE="step-$$"

"$exe" --bench-decode "$work/photos/p01.jpg" 1920 1080 "$work/d.json" >/dev/null
decode=$(tr -d ' \n' < "$work/d.json" | sed -n 's/.*"medianMs":\([0-9.]*\).*/\1/p')

"$exe" "$work/photos/p01.jpg" & pids+=($!)
wid=""
for _ in $(seq 200); do
  wid=$(xdotool search --class "^Lumora\.Window\.$LUMORA_INSTANCE\$" 2>/dev/null | head -n 1) && [ -n "$wid" ] && break
  sleep 0.05
done
[ -n "$wid" ] || { echo "no window"; exit 1; }
probe="$(dirname "$exe")/lumora_step_probe"
[ -x "$probe" ] || { echo "build lumora_step_probe first"; exit 2; }
for _ in $(seq 400); do [ "$(xdotool getwindowname "$wid")" = "p01.jpg - Lumora" ] && break; sleep 0.025; done
sleep 2  # the neighbours preload
: > "$work/times"
for i in $(seq 2 $((steps + 1))); do
  "$probe" "$wid" Right "$(printf 'p%02d.jpg' "$i") - Lumora" >> "$work/times"
  sleep 1.5  # the next neighbour preloads
done
xdotool key Escape
step=$(sort -n "$work/times" | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}')
printf 'step to a preloaded neighbour %.1f ms (median of %d); decode alone %.1f ms\n' "$step" "$steps" "$decode"
printf 'ratio %.2f (goal <= 0.50)\n' "$(awk -v s="$step" -v d="$decode" 'BEGIN {print s / d}')"

#!/usr/bin/env bash
# Runs the built "Lumora convert" as a user would, on a folder of generated pictures with a text
# file, a FIFO and a picture over the size limit, then again with --replace. Checks exit codes,
# progress and summary lines, that no .part file stays, that the FIFO does not hang the command,
# that replaced outputs went to the private trash ($XDG_DATA_HOME/Trash/files), that a failed
# write names its target, and that after kill -9 during --replace nothing is lost and the next
# run removes the killed runs' temporaries but never a user's file that only looks like one.
set -u
exe=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-convert-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/share" LUMORA_DATA="$work/data"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$work/pics"
. "$(dirname "$0")/../support/checks.sh"

# PNG files written by Python's zlib: gradients of any size, and a 16385 x 1 strip.
python3 - "$work/pics" <<'PY'
import struct, sys, zlib
def png(path, w, h):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            raw += bytes(((x * 255) // max(w - 1, 1), (y * 255) // max(h - 1, 1), 90))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 1)) + chunk(b"IEND", b"")
    open(path, "wb").write(data)
d = sys.argv[1]
for i, (w, h) in enumerate([(640, 480), (300, 200), (1024, 768), (17, 9)]):
    png(f"{d}/photo{i}.png", w, h)
png(f"{d}/huge.png", 16385, 1)
PY
echo "just some words" > "$work/pics/notes.txt"
mkfifo "$work/pics/pipe.png"

run() {  # run <name> <args...>: output in $work/<name>.out/.err, exit code in $work/<name>.rc
  local name=$1; shift
  timeout 60 "$exe" "$@" >"$work/$name.out" 2>"$work/$name.err"
  echo $? >"$work/$name.rc"
  echo "--- Lumora $*  (exit $(cat "$work/$name.rc"))"; cat "$work/$name.out"; sed 's/^/err: /' "$work/$name.err"
}
rc() { cat "$work/$1.rc"; }
has() { grep -qF -- "$2" "$work/$1"; }

run usage convert
check "no arguments: usage on standard output, exit 2" test "$(rc usage)" = 2 -a "$(head -c 28 "$work/usage.out")" = "Usage: Lumora convert <files"
check "the usage is ten lines" test "$(wc -l <"$work/usage.out")" = 10

run first CONVERT "$work/pics" "$work/pics/pipe.png" --to webp --quality 80
check "a failed file gives exit 1" test "$(rc first)" = 1
check "the FIFO named is not taken (no hang)" has first.err "not found or not a picture: $work/pics/pipe.png"
check "the oversized picture fails with the reason" has first.err "16385 x 1"
check "four pictures convert, one fails" has first.out "4 converted, 0 skipped, 1 failed"
check "every converted or failed file prints a progress line" test "$(grep -c '^\[[0-9]/5\] ' "$work/first.out")" = 5
check "the outputs exist" test -f "$work/pics/converted/photo0.webp" -a -f "$work/pics/converted/photo3.webp"
check "no .part file stays" test -z "$(find "$work/pics" -name '*.part')"

run skip convert "$work/pics/photo0.png" "$work/pics/photo1.png" --to webp --skip
check "--skip: existing targets are skipped, exit 0" test "$(rc skip)" = 0
check "--skip prints no progress" test "$(grep -c '^\[' "$work/skip.out")" = 0
has skip.out "0 converted, 2 skipped, 0 failed" || { echo "FAIL skip summary"; fails=$((fails + 1)); }

run replace convert "$work/pics/photo*.PNG" --to webp --replace --percent 50
check "--replace: exit 0" test "$(rc replace)" = 0
check "the summary says the old files went to the Trash" has replace.out "4 old files moved to the Trash"
check "the replaced outputs are in the trash" test "$(ls "$XDG_DATA_HOME/Trash/files" | grep -c 'photo.*\.webp')" = 4
check "no numbered copies were made" test -z "$(find "$work/pics/converted" -name '* (2)*')"
check "no .part file stays" test -z "$(find "$work/pics" -name '*.part')"

# A folder of the output's name is no old file: it stays with its contents, the picture fails.
mkdir -p "$work/pics/converted/photo1_f.webp" && echo keep > "$work/pics/converted/photo1_f.webp/inside"
run onfolder convert "$work/pics/photo1.png" --to webp --suffix _f --replace
check "--replace onto a folder: exit 1" test "$(rc onfolder)" = 1
check "the failure names the folder" has onfolder.err "A folder named photo1_f.webp stands where the new file should go"
check "the folder and its file are untouched" test "$(cat "$work/pics/converted/photo1_f.webp/inside")" = keep
check "nothing more went to the trash" test "$(ls "$XDG_DATA_HOME/Trash/files" | wc -l)" = 4
check "no .part file stays" test -z "$(find "$work/pics" -name '*.part')"

run text convert "$work/pics/notes.txt" --to png
check "a text file alone: nothing to convert, exit 1" test "$(rc text)" = 1 && has text.err "nothing to convert"
run bad convert "$work/pics" --to png --quality 1e3
check "--quality 1e3: argument error, exit 2" test "$(rc bad)" = 2 && has bad.err "lumora convert: --quality needs a number from 1 to 100"

# A write that fails (here the file-size limit, as a full disk would) names the target, not the
# temporary written beside it.
(trap '' XFSZ; ulimit -f 4; exec "$exe" convert "$work/pics/photo0.png" --to bmp --out "$work/small") \
  >"$work/fsize.out" 2>"$work/fsize.err"
sed 's/^/err: /' "$work/fsize.err"
check "a failed write names the target" has fsize.err "failed: $work/pics/photo0.png: cannot write $work/small/photo0.bmp: File too large"
check "and not the temporary" test -z "$(grep -F .part "$work/fsize.err")"
check "no .part file stays after a failed write" test -z "$(find "$work/small" -name '*.part')"

# Output into a closed pipe ends the output, not the conversion.
timeout 60 "$exe" convert "$work/pics/photo0.png" "$work/pics/photo1.png" "$work/pics/photo2.png" --to bmp --out "$work/piped" 2>/dev/null | head -n 1 >/dev/null
check "with | head the conversion still finishes" test "$(ls "$work/piped" | wc -l)" = 3

# Ctrl+C: the running files finish or clean up, the summary prints, exit 130, no .part stays.
mkdir -p "$work/many"
python3 - "$work/many" <<'PY'
import struct, sys, zlib
w, h = 2400, 1600
row = b"\0" + bytes(((x * 7) & 255 for x in range(w * 3)))
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
data += chunk(b"IDAT", zlib.compress(row * h, 1)) + chunk(b"IEND", b"")
for i in range(40):
    open(f"{sys.argv[1]}/big{i:02}.png", "wb").write(data)
PY
"$exe" convert "$work/many" --to png >"$work/int.out" 2>"$work/int.err" &
pid=$!
for _ in $(seq 1 600); do grep -q '^\[' "$work/int.out" && break; sleep 0.05; done
kill -INT "$pid"
wait "$pid"
echo $? >"$work/int.rc"
echo "--- Lumora convert many --to png, Ctrl+C after the first file (exit $(rc int))"; tail -n 2 "$work/int.out"
check "Ctrl+C stops the run with exit 130" test "$(rc int)" = 130
check "the summary still prints" has int.out "converted, 0 skipped, 0 failed"
check "not every file was converted" test "$(ls "$work/many/converted" | wc -l)" -lt 40
check "no .part file stays after Ctrl+C" test -z "$(find "$work/many" -name '*.part')"

# kill -9 while --replace writes its outputs, five times: the pictures are untouched, and the
# next run removes the temporaries the killed runs left (their journals say they are theirs), but
# not a user's file named like one, however old.
echo "the user's own" >"$work/many/converted/h.png.12345678.part"
touch -d '2 minutes ago' "$work/many/converted/h.png.12345678.part"
sums=$(cat "$work"/many/*.png | md5sum)
ours() { find "$work/many/converted" -name '*.part' ! -name 'h.png.12345678.part'; }
# Each kill waits for a temporary of that run's own: one a killed run left would otherwise end the
# next run while it starts, before it has written anything (an empty journal, which a later
# clean-up only removes once it is old).
for _ in 1 2 3 4 5; do
  before=$(ours | sort)
  "$exe" convert "$work/many" --to png --replace >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 2000); do [ "$(ours | sort)" != "$before" ] && break; sleep 0.005; done
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null
done
left=$(ours | wc -l)
echo "--- after five kills: $left temporaries of ours left"
run afterkill convert "$work/many" --to png --replace
check "the pictures are untouched after kill -9" test "$(cat "$work"/many/*.png | md5sum)" = "$sums"
check "the run after the kills converts every picture" has afterkill.out "40 converted, 0 skipped, 0 failed"
# A killed run's finished picture is put in place rather than removed, so the summary counts at
# most the temporaries that were left; that none of them stays is checked below.
removed=$(sed -n 's/.*; removed \([0-9]*\) leftover .part file.*/\1/p' "$work/afterkill.out")
check "and counts no more removed temporaries than the kills left" test "${removed:-0}" -le "$left"
check "no temporary of ours stays" test -z "$(ours)"
check "the user's look-alike stays" test "$(cat "$work/many/converted/h.png.12345678.part")" = "the user's own"
check "every output is in place" test "$(ls "$work/many/converted" | grep -c '^big[0-9]*\.png$')" = 40
check "no journal stays" test -z "$(ls "$LUMORA_DATA/part-journals")"

echo "$fails failure(s)"
exit $((fails > 0))

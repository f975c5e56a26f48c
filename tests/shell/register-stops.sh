#!/usr/bin/env bash
# Lumora --register and --unregister stopped part-way, and the next --unregister:
#   register-stops.sh <Lumora>
# Every home holds the user's own list (lines naming Lumora, a line registering extends) and is
# compared whole (kinds, modes, links, every file's bytes) with the home before the register.
#   - the table: each command stopped at its n-th rename and at its n-th unlink, for every n
#     it reaches (its MIME rebuild's own calls included), by SIGKILL and by SIGINT (strace's
#     fault injection); the next --unregister gives the home back, with no temporary left;
#   - the data folder deleted after a register, and the store cut, damaged, or replaced by a
#     folder or a link: --unregister takes our files away by what they hold, says what it
#     cannot tell from the user's own (exit 1), and a new --register ends 0;
#   - a record naming places that are not ours, links planted in place of our own files, and a
#     MIME folder made root's after the register;
#   - a --register and an --unregister started together, round after round.
# Exit 77 (skipped) when strace is missing or cannot trace here.
set -u
exe=$1
command -v strace > /dev/null || { echo "strace is not installed"; exit 77; }
strace -f -o /dev/null true 2> /dev/null || { echo "strace cannot trace here (ptrace is not allowed)"; exit 77; }
base=$(mktemp -d "${TMPDIR:-/tmp}/lumora-stops-XXXXXX")
trap 'rm -rf "$base"' EXIT
export LUMORA_QUIET_CRASH=1 DBUS_SESSION_BUS_ADDRESS=disabled: GIO_USE_VFS=local
unset XDG_CURRENT_DESKTOP DISPLAY WAYLAND_DISPLAY LUMORA_DATA
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# The system side every home shares: a viewer that opens JPEG and WebP through the system cache.
sys=$base/sys
mkdir -p "$sys/share/applications" "$sys/xdg"
printf '[Desktop Entry]\nType=Application\nName=Eye\nExec=/bin/true %%f\nMimeType=image/jpeg;image/webp;\n' \
  > "$sys/share/applications/org.gnome.eog.desktop"
printf '[MIME Cache]\nimage/jpeg=org.gnome.eog.desktop;\nimage/webp=org.gnome.eog.desktop;\n' \
  > "$sys/share/applications/mimeinfo.cache"

# home <folder> [extended]: a fresh home whose data folder is the default one inside it. The
# user's list names Lumora itself (written before any register); with "extended" it also has
# a line of a user program for PNG, which registering extends by our id.
home() {
  rm -rf "$1" && mkdir -p "$1/home/.config" "$1/home/.local/share/applications" "$1/tmp" "$1/outside"
  printf '[Default Applications]\ntext/plain=editor.desktop;\n\n[Added Associations]\nimage/x-tga=lumora.desktop;\nimage/webp=org.gnome.eog.desktop;lumora.desktop;\n' \
    > "$1/home/.config/mimeapps.list"
  if [ "${2:-}" = extended ]; then
    printf '[Desktop Entry]\nType=Application\nName=Mine\nExec=/bin/true %%f\nMimeType=image/png;\n' \
      > "$1/home/.local/share/applications/mine.desktop"
    printf 'image/png=mine.desktop;\n' >> "$1/home/.config/mimeapps.list"
  fi
}
# at <folder> <program...>: runs in that home.
at() {
  local r=$1
  shift
  env HOME="$r/home" XDG_DATA_HOME="$r/home/.local/share" XDG_CONFIG_HOME="$r/home/.config" \
    XDG_DATA_DIRS="$sys/share" XDG_CONFIG_DIRS="$sys/xdg" TMPDIR="$r/tmp" "$@"
}
snap() {  # snap <folder>: the home, whole
  (cd "$1/home" && find . -printf '%y %m %p %l\n' | sort && find . -type f -exec sha256sum {} + | sort -k2)
}
same() {  # same <what> <before> <folder>
  local now
  now=$(snap "$3")
  [ "$now" = "$2" ] || { fail "$1: the home differs from before the register"; diff <(echo "$2") <(echo "$now") | head -12; }
}

renames=rename,renameat,renameat2
unlinks=unlink,unlinkat

# How many calls of the family the busiest process of the command makes (strace counts its
# injection per process).
calls_of() {  # calls_of <folder> <family> <args...>
  local r=$1 family=$2
  shift 2
  at "$r" strace -f -o "$r/count" -e trace="$family" "$exe" "$@" > /dev/null 2>&1
  awk '$2 ~ /^(rename|renameat|renameat2|unlink|unlinkat)\(/ { n[$1]++ }
    END { m = 0; for (p in n) if (n[p] > m) m = n[p]; print m }' "$r/count"
}

# One row of the table: row <command> <family> <signal> <n> <folder>. Writes its failures.
row() {
  local cmd=$1 family=$2 sig=$3 n=$4 r=$5 fam before rc
  fam=${family%%,*}
  home "$r" extended
  before=$(snap "$r")
  if [ "$cmd" = unregister ]; then
    at "$r" "$exe" --register --no-settings > /dev/null || fail "$cmd $fam #$n $sig: the first --register failed"
  fi
  at "$r" strace -f -o /dev/null -e trace="$family" -e inject="$family:signal=$sig:when=$n" \
    "$exe" "--$cmd" $([ "$cmd" = register ] && echo --no-settings) > /dev/null 2>&1
  rc=$?
  case $sig:$rc in
    KILL:137 | KILL:0 | KILL:1 | INT:130 | INT:0 | INT:1) ;;  # 0, 1: it finished, or refused and was put back
    *) fail "$cmd stopped at $fam #$n by SIG$sig exited with $rc" ;;
  esac
  at "$r" "$exe" --unregister > "$r/out" 2>&1 || fail "$cmd stopped at $fam #$n by SIG$sig: the next --unregister: $(cat "$r/out")"
  same "$cmd stopped at $fam #$n by SIG$sig" "$before" "$r"
}

jobs_max=$(nproc 2> /dev/null || echo 2)
[ "$jobs_max" -gt 8 ] && jobs_max=8
results=$base/results
mkdir -p "$results"
rows=0
for cmd in register unregister; do
  for family in $renames $unlinks; do
    r=$base/count
    home "$r" extended
    [ $cmd = unregister ] && at "$r" "$exe" --register --no-settings > /dev/null
    most=$(calls_of "$r" "$family" "--$cmd" $([ $cmd = register ] && echo --no-settings))
    [ "$most" -gt 0 ] || fail "--$cmd makes no ${family%%,*} call: nothing to stop it at"
    for sig in KILL INT; do
      for n in $(seq 1 "$most"); do
        while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n; done
        rows=$((rows + 1))
        (row "$cmd" "$family" "$sig" "$n" "$base/row-$rows" > "$results/$rows" 2>&1; rm -rf "$base/row-$rows") &
      done
    done
  done
done
wait
cat "$results"/* 2> /dev/null | grep . && fails=$((fails + $(cat "$results"/* | grep -c '^FAIL')))
echo "stopped runs: $rows rows"

# Two runs at once on a fresh home: whichever order the lock gives them, the --unregister after
# both leaves the home as it was.
for round in $(seq 1 16); do
  r=$base/race
  home "$r"
  before=$(snap "$r")
  at "$r" "$exe" --register --no-settings > /dev/null 2>&1 &
  at "$r" "$exe" --unregister > /dev/null 2>&1 &
  wait
  at "$r" "$exe" --unregister > "$r.out" 2>&1 || fail "race round $round: --unregister: $(cat "$r.out")"
  same "race round $round" "$before" "$r"
done

# The data folder deleted after a register (how people reset a program), and the store cut,
# damaged, or replaced by a folder or a link: --unregister finds our entry, thumbnailer entry,
# MIME package and marked lines by what they hold. The user's own lines naming Lumora cannot be
# told from lines registering extended: they stay, and the command says so and ends with 1. A
# new --register then ends 0, and its --unregister gives the home back.
r=$base/nostore
data=$r/home/.local/share/Lumora
for way in deleted cut damaged folder link extended; do
  home "$r" "$([ $way = extended ] && echo extended)"
  before=$(snap "$r")
  at "$r" "$exe" --register --no-settings > /dev/null || fail "$way: --register failed"
  case $way in
    deleted | extended) rm -rf "$data" ;;
    cut) truncate -s 20 "$data/registry.json" ;;
    damaged) printf '{"format": 1, "keys": [1, 2]}' > "$data/registry.json" ;;
    folder) rm "$data/registry.json" && mkdir "$data/registry.json" ;;
    link) rm "$data/registry.json" && ln -s "$r/outside/store" "$data/registry.json" ;;
  esac
  at "$r" "$exe" --unregister > "$r.out" 2>&1; rc=$?
  [ $rc -eq 1 ] || fail "$way: --unregister exited with $rc: $(cat "$r.out")"
  grep -q 'still names lumora.desktop for image/x-tga, image/webp' "$r.out" ||
    fail "$way: --unregister did not say what it left: $(cat "$r.out")"
  if [ $way = extended ]; then
    # The line registering extended cannot be told from the user's: it keeps our id.
    grep -q 'image/png' "$r.out" || fail "$way: the extended line was not named: $(cat "$r.out")"
    grep -qx 'image/png=mine.desktop;lumora.desktop;' "$r/home/.config/mimeapps.list" ||
      fail "$way: the extended line: $(grep image/png "$r/home/.config/mimeapps.list")"
    sed -i 's/^image\/png=mine.desktop;lumora.desktop;$/image\/png=mine.desktop;/' "$r/home/.config/mimeapps.list"
  fi
  # What the user left in the data folder (a damaged store) is theirs; the rest is compared.
  [ -e "$data" ] && [ $way != cut ] && [ $way != damaged ] && [ $way != folder ] && [ $way != link ] &&
    fail "$way: the data folder is back: $(ls -A "$data")"
  now=$(snap "$r" | grep -v ' ./.local/share/Lumora')
  [ "$now" = "$(grep -v ' ./.local/share/Lumora' <<< "$before")" ] || {
    fail "$way: --unregister left the home changed"
    diff <(grep -v ' ./.local/share/Lumora' <<< "$before") <(echo "$now") | head -12
  }
  at "$r" "$exe" --register --no-settings > "$r.out" 2>&1 || fail "$way: the new --register: $(cat "$r.out")"
  at "$r" "$exe" --unregister > "$r.out" 2>&1 || fail "$way: the last --unregister: $(cat "$r.out")"
  [ $way = deleted ] && same "$way, registered again" "$before" "$r"
done
# Without a data folder and with nothing of ours on the desktop, --unregister has nothing to
# say, even with the user's lines naming Lumora, and leaves the home as it is.
home "$r"
before=$(snap "$r")
at "$r" "$exe" --unregister > "$r.out" 2>&1 || fail "a home never registered: --unregister: $(cat "$r.out")"
same "a home never registered" "$before" "$r"

# A record trusted too far: it names an empty folder of the user's outside the places Lumora
# writes, and a file of the user's at the top of the MIME folder. Neither is removed.
r=$base/trust
home "$r"
before=$(snap "$r")
at "$r" "$exe" --register --no-settings > /dev/null || fail "trust: --register failed"
mkdir -p "$r/home/Documents/empty"
echo mine > "$r/home/.local/share/mime/notes.txt"
python3 - "$r/home/.local/share/Lumora/registry.json" "$r/home" << 'PY'
import json, sys
path, home = sys.argv[1], sys.argv[2]
doc = json.load(open(path))
for key, values in doc["keys"].items():
    if key.lower().endswith("\\desktop") and "Created" in values:
        values["Created"] += "\n" + home + "/Documents/empty\n" + home + "/.local/share/mime/notes.txt"
json.dump(doc, open(path, "w"))
PY
at "$r" "$exe" --unregister > "$r.out" 2>&1 || fail "trust: --unregister: $(cat "$r.out")"
[ -d "$r/home/Documents/empty" ] || fail "trust: the user's empty folder on the record was removed"
[ "$(cat "$r/home/.local/share/mime/notes.txt" 2> /dev/null)" = mine ] || fail "trust: the user's file in the MIME folder was removed"

# Links planted in place of our own files lead to files of the user's (or anyone's): a second
# --register replaces the links by our files and never writes through them.
r=$base/links
home "$r"
at "$r" "$exe" --register --no-settings > /dev/null || fail "links: --register failed"
printf 'alias ll="ls -l"\n' > "$r/outside/bashrc"
cp "$r/outside/bashrc" "$r/outside/bashrc.before"
share=$r/home/.local/share
for f in mime/packages/lumora.xml thumbnailers/lumora.thumbnailer applications/lumora.desktop; do
  [ -e "$share/$f" ] || { fail "links: no $f to plant a link at"; continue; }
  ln -sf "$r/outside/bashrc" "$share/$f"
done
at "$r" "$exe" --register --no-settings > "$r.out" 2>&1
cmp -s "$r/outside/bashrc" "$r/outside/bashrc.before" || fail "links: --register wrote through a link: $(head -3 "$r/outside/bashrc")"
for f in mime/packages/lumora.xml thumbnailers/lumora.thumbnailer; do
  [ -f "$share/$f" ] && [ ! -L "$share/$f" ] || fail "links: $f is not our file again"
done
at "$r" "$exe" --unregister > "$r.out" 2>&1
cmp -s "$r/outside/bashrc" "$r/outside/bashrc.before" || fail "links: --unregister changed the file a link led to"

# A MIME folder that became root's after the register (an installer run with sudo): the
# database that defines our types cannot go, so --unregister says so, ends with 1 and leaves
# everything on record for a later one. As root the commands run as nobody (setpriv); as any
# other user the folder is made read-only.
as_user=()
if [ "$(id -u)" = 0 ]; then
  if command -v setpriv > /dev/null; then as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups); fi
fi
if [ "$(id -u)" = 0 ] && [ ${#as_user[@]} -eq 0 ]; then
  echo "skipped: setpriv is missing, so there is no normal user for a MIME folder of root's"
elif [ ${#as_user[@]} -gt 0 ] && ! "${as_user[@]}" test -x "$exe"; then
  echo "skipped: nobody cannot run $exe, so there is no normal user for a MIME folder of root's"
else
  r=$base/rootmime
  home "$r"
  chmod 755 "$base"
  [ ${#as_user[@]} -gt 0 ] && chown -R 65534:65534 "$r"
  if at "$r" "${as_user[@]}" "$exe" --register --no-settings > "$r.out" 2>&1 &&
    [ -f "$r/home/.local/share/mime/mime.cache" ]; then
    mime=$r/home/.local/share/mime
    if [ ${#as_user[@]} -gt 0 ]; then chown 0:0 "$mime"; else chmod 555 "$mime"; fi
    at "$r" "${as_user[@]}" "$exe" --unregister > "$r.out" 2>&1; rc=$?
    [ $rc -eq 1 ] || fail "a MIME folder of root's: --unregister exited with $rc"
    grep -qF "$mime" "$r.out" || fail "a MIME folder of root's: no sentence naming it: $(cat "$r.out")"
    [ -f "$r/home/.local/share/Lumora/registry.json" ] || fail "a MIME folder of root's: the record went"
    if [ ${#as_user[@]} -gt 0 ]; then chown 65534:65534 "$mime"; else chmod 755 "$mime"; fi
    at "$r" "${as_user[@]}" "$exe" --unregister > "$r.out" 2>&1 || fail "a MIME folder given back: --unregister: $(cat "$r.out")"
    [ -e "$mime" ] && fail "a MIME folder given back: the database stays"
  else
    echo "skipped: the MIME database was not built here, so no folder of it can be made root's"
  fi
  chmod 700 "$base"
fi

[ $fails -eq 0 ] && echo "register-stops: all checks passed"
[ $fails -eq 0 ]

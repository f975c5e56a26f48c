#!/usr/bin/env bash
# --register without --take-over, then --unregister, on a table of private XDG desktops, each
# asked with `gio mime` before and after: a type that another program opens keeps it, an
# unowned type becomes Lumora's, and unregistering gives every file back byte for byte.
# Also: the MIME package for Radiance HDR files, the thumbnailer leaving out what a system
# thumbnailer serves, lists that may not be rewritten, and a list of 16,000 lines.
#   defaults-xdg.sh <Lumora>
# Exit 77 (skipped) when gio is missing.
set -u
exe=$1
command -v gio > /dev/null || { echo "gio is not installed"; exit 77; }
base=$(mktemp -d "${TMPDIR:-/tmp}/lumora-defaults-XXXXXX")
trap 'chmod -R u+rwx "$base" 2> /dev/null; rm -rf "$base"' EXIT
fails=0
fail() { echo "FAIL [$row]: $*"; fails=$((fails + 1)); }

tree() {  # tree <name>: a fresh desktop; every variable points into it
  row=$1
  root=$base/$1
  export HOME=$root/home XDG_DATA_HOME=$root/share XDG_CONFIG_HOME=$root/config
  export XDG_DATA_DIRS=$root/sys/share XDG_CONFIG_DIRS=$root/sys/xdg LUMORA_DATA=$base/data-$1
  export LUMORA_QUIET_CRASH=1 TMPDIR=$root
  unset XDG_CURRENT_DESKTOP
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_DIRS/applications" "$XDG_CONFIG_DIRS" "$root/bin"
  printf '#!/bin/sh\nexit 0\n' > "$root/bin/viewer" && chmod +x "$root/bin/viewer"
}
app() {  # app <dir> <id> [extra lines]: an application that can open files
  mkdir -p "$1"
  printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s %%f\n%s' "$2" "$root/bin/viewer" "${3:-}" > "$1/$2"
}
default_of() { gio mime "$1" 2> /dev/null | sed -n 's/^Default application for .*: //p'; }
snapshot() {  # snapshot <file>: every file of the tree with its bytes
  (cd "$root" && find . -type f ! -name '*.part' | sort | while read -r f; do echo "== $f"; cat "$f"; echo; done) > "$1"
}
types="image/png image/webp image/vnd.adobe.photoshop image/x-tga"
check_row() {  # check_row <owned types...>: the others must become ours
  local before after t
  declare -A was
  for t in $types; do was[$t]=$(default_of "$t"); done
  snapshot "$root.before"
  "$exe" --register --no-settings || fail "--register exited with $?"
  for t in $types; do
    after=$(default_of "$t")
    if [[ " $* " == *" $t "* ]]; then
      [ "$after" = "${was[$t]}" ] || fail "$t was ${was[$t]:-none}, is $after after --register"
    else
      [ "$after" = lumora.desktop ] || fail "$t: ${after:-none} after --register, not lumora.desktop"
    fi
  done
  "$exe" --unregister || fail "--unregister exited with $?"
  for t in $types; do
    [ "$(default_of "$t")" = "${was[$t]}" ] || fail "$t after --unregister: $(default_of "$t")"
  done
  snapshot "$root.after"
  cmp -s "$root.before" "$root.after" || { fail "the tree changed"; diff "$root.before" "$root.after" | head -20; }
}

# [1] A system program in mimeinfo.cache opens PNG: GLib puts the user's added associations
# ahead of it, so an "open with" line of ours would take PNG away.
tree cache
app "$XDG_DATA_DIRS/applications" sysview.desktop
printf '[MIME Cache]\nimage/png=sysview.desktop;\n' > "$XDG_DATA_DIRS/applications/mimeinfo.cache"
check_row image/png

# [2] The legacy defaults.list names the PNG program.
tree defaults
app "$XDG_DATA_DIRS/applications" sysview.desktop
printf '[Default Applications]\nimage/png=sysview.desktop\n' > "$XDG_DATA_DIRS/applications/defaults.list"
check_row image/png

# [3] The user's own added association (the "open with" they used last), in a list with an
# empty line and an empty group of theirs and no final newline.
tree added
app "$XDG_DATA_HOME/applications" userview.desktop
printf '[Added Associations]\nimage/png=userview.desktop;\nimage/x-tga=\n[Default Applications]\n\n[Removed Associations]' > "$XDG_CONFIG_HOME/mimeapps.list"
check_row image/png

# [4] The user removed the system's PNG program: nobody opens PNG, it becomes ours.
tree removed
app "$XDG_DATA_DIRS/applications" sysview.desktop
printf '[MIME Cache]\nimage/png=sysview.desktop;\n' > "$XDG_DATA_DIRS/applications/mimeinfo.cache"
printf '[Removed Associations]\nimage/png=sysview.desktop;\n' > "$XDG_CONFIG_HOME/mimeapps.list"
check_row

# [5] The only PNG program's TryExec is gone: it opens nothing, PNG becomes ours.
tree tryexec
app "$XDG_DATA_DIRS/applications" moved.desktop 'TryExec=/nonexistent/viewer
'
printf '[MIME Cache]\nimage/png=moved.desktop;\n' > "$XDG_DATA_DIRS/applications/mimeinfo.cache"
check_row

# [6] An installed Photoshop program: PSD is never taken from its owner.
tree psd
app "$XDG_DATA_DIRS/applications" photo.desktop
printf '[MIME Cache]\nimage/vnd.adobe.photoshop=photo.desktop;\n' > "$XDG_DATA_DIRS/applications/mimeinfo.cache"
check_row image/vnd.adobe.photoshop

# [7] The user's own default, and a system default, both stay.
tree choice
app "$XDG_DATA_HOME/applications" userview.desktop
app "$XDG_DATA_DIRS/applications" sysview.desktop
printf '[Default Applications]\nimage/png=userview.desktop;\n' > "$XDG_CONFIG_HOME/mimeapps.list"
printf '[Default Applications]\nimage/webp=sysview.desktop;\n' > "$XDG_CONFIG_DIRS/mimeapps.list"
check_row image/png image/webp

# [8] A list of 16,000 lines of other types: registered and given back whole.
tree long
python3 - "$XDG_CONFIG_HOME/mimeapps.list" << 'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("[Added Associations]\n")
    for i in range(8000):
        f.write(f"application/x-test-{i}=a{i}.desktop;\n")
    f.write("[Default Applications]\n")
    for i in range(7998):
        f.write(f"text/x-test-{i}=b{i}.desktop;\n")
PY
[ "$(wc -l < "$XDG_CONFIG_HOME/mimeapps.list")" = 16000 ] || fail "the long list is not 16,000 lines"
check_row

# The MIME package: .hdr files get a type, and it goes again with --unregister.
tree mime
printf '#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n' > "$root/x.hdr"
"$exe" --register --no-settings || fail "--register exited with $?"
[ -f "$XDG_DATA_HOME/mime/packages/lumora.xml" ] || fail "no MIME package"
ct=$(gio info -a standard::content-type "$root/x.hdr" 2> /dev/null | sed -n 's/.*standard::content-type: //p')
[ "$ct" = image/vnd.radiance ] || fail "x.hdr is ${ct:-nothing}, not image/vnd.radiance"
"$exe" --unregister || fail "--unregister exited with $?"
[ -e "$XDG_DATA_HOME/mime/packages/lumora.xml" ] && fail "the MIME package is still there"
[ -n "$(find "$XDG_DATA_HOME/mime" -type f 2> /dev/null)" ] && fail "the built MIME database is still there"

# A system thumbnailer of another program serves TGA: ours leaves TGA out.
tree thumbs
mkdir -p "$XDG_DATA_DIRS/thumbnailers"
printf '[Thumbnailer Entry]\nExec=/bin/true %%i %%o\nMimeType=image/x-tga;\n' > "$XDG_DATA_DIRS/thumbnailers/other.thumbnailer"
"$exe" --register --no-settings || fail "--register exited with $?"
thumb=$XDG_DATA_HOME/thumbnailers/lumora.thumbnailer
[ -f "$thumb" ] || fail "no lumora.thumbnailer"
grep -q 'image/x-tga\|image/x-targa' "$thumb" && fail "lumora.thumbnailer claims TGA: $(grep ^MimeType "$thumb")"
grep -q 'image/x-dds;' "$thumb" || fail "lumora.thumbnailer lost DDS: $(grep ^MimeType "$thumb")"
"$exe" --unregister || fail "--unregister exited with $?"

# A list that cannot be read whole is never rewritten: the command says so and ends with 1.
tree unreadable
bad=$XDG_CONFIG_HOME/mimeapps.list
printf '[Added Associations]\nimage/png=caf\xe9.desktop;\n' > "$bad"
cp "$bad" "$root/bad.before"
"$exe" --register --no-settings 2> "$root/err"; rc=$?
[ $rc -eq 1 ] || fail "a list that is not UTF-8: exit $rc"
grep -q "$bad is not UTF-8" "$root/err" || fail "no sentence naming the list: $(cat "$root/err")"
cmp -s "$bad" "$root/bad.before" || fail "the list that is not UTF-8 was rewritten"
[ -e "$XDG_DATA_HOME/applications/lumora.desktop" ] && fail "lumora.desktop written after the refusal"
if [ "$(id -u)" != 0 ]; then
  printf '[Added Associations]\nimage/png=a.desktop;\n' > "$bad" && chmod 000 "$bad"
  "$exe" --register --no-settings 2> "$root/err"; rc=$?
  chmod 600 "$bad"
  [ $rc -eq 1 ] || fail "an unreadable list: exit $rc"
  grep -q "$bad cannot be read" "$root/err" || fail "no sentence for the unreadable list: $(cat "$root/err")"
  [ "$(cat "$bad")" = "$(printf '[Added Associations]\nimage/png=a.desktop;')" ] || fail "the unreadable list was rewritten"
fi

[ $fails -eq 0 ] && echo "defaults-xdg: all checks passed"
[ $fails -eq 0 ]

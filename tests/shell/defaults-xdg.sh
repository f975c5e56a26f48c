#!/usr/bin/env bash
# --register without --take-over, then --unregister, on a table of private XDG desktops, each
# asked with `gio mime` before, after registering and after unregistering: a type that another
# program opens keeps it, Lumora is in every type's list of applications (unless the user
# removed it), an unowned type becomes Lumora's, and unregistering gives the whole tree back
# byte for byte (files, folders, links and modes).
# Also: the MIME package for Radiance HDR files (by name only), the thumbnailer beside system
# ones, lists that may not be rewritten, and a list of 16,000 lines; desktop-specific lists
# judged in every session, a list GLib rewrote while registered, a dangling link in place of the
# list, and a lumora.desktop of the user's own; the user's own lines naming Lumora, stale entries,
# an edited lumora.desktop and a list GLib cannot read.
#
# The whole table runs twice: once with desktop-file-utils on the PATH that Lumora and gio see,
# once with a PATH that lacks it. Nothing outside the scratch folder is read as a desktop
# folder, and no session bus is started.
#   defaults-xdg.sh <Lumora>
# Exit 77 (skipped) when gio is missing.
set -u
exe=$1
gio=$(command -v gio) || { echo "gio is not installed"; exit 77; }
base=$(mktemp -d "${TMPDIR:-/tmp}/lumora-defaults-XXXXXX")
trap 'chmod -R u+rwx "$base" 2> /dev/null; rm -rf "$base"' EXIT
fails=0
fail() { echo "FAIL [$pass/$row]: $*"; fails=$((fails + 1)); }

# No session bus (nor its autolaunch), no display, no GVfs: gio reads files only.
export DBUS_SESSION_BUS_ADDRESS=disabled: GIO_USE_VFS=local LUMORA_QUIET_CRASH=1
unset DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP
# The two PATHs: the tools Lumora may start, with or without desktop-file-utils.
mkdir -p "$base/path-with" "$base/path-without"
for tool in update-mime-database update-desktop-database desktop-file-validate; do
  found=$(command -v "$tool") || continue
  ln -s "$found" "$base/path-with/$tool"
  [ "$tool" = update-mime-database ] && ln -s "$found" "$base/path-without/$tool"
done
run() { PATH=$toolpath "$@"; }  # run <program...>: under the pass's PATH

tree() {  # tree <name>: a fresh desktop; every variable points into it
  row=$1
  root=$base/$pass-$1
  export HOME=$root/home XDG_DATA_HOME=$root/share XDG_CONFIG_HOME=$root/config
  export XDG_DATA_DIRS=$root/sys/share XDG_CONFIG_DIRS=$root/sys/xdg LUMORA_DATA=$base/data-$pass-$1
  export TMPDIR=$root
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_DIRS/applications" "$XDG_CONFIG_DIRS" "$root/bin"
  printf '#!/bin/sh\nexit 0\n' > "$root/bin/viewer" && chmod +x "$root/bin/viewer"
}
app() {  # app <dir> <id> [extra lines]: an application that can open files
  mkdir -p "$1"
  printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s %%f\n%s' "$2" "$root/bin/viewer" "${3:-}" > "$1/$2"
}
default_of() { run "$gio" mime "$1" 2> /dev/null | sed -n 's/^Default application for .*: //p'; }
# The same in a session: default_in <desktop> <type>, "-" for no desktop.
default_in() {
  env XDG_CURRENT_DESKTOP="${1#-}" PATH="$toolpath" "$gio" mime "$2" 2> /dev/null |
    sed -n 's/^Default application for .*: //p'
}
# Whether gio lists lumora.desktop among the type's registered applications.
listed() { run "$gio" mime "$1" 2> /dev/null | sed '/^Recommended/,$d' | grep -qx '[[:space:]]*lumora.desktop'; }
snapshot() {  # snapshot <file>: every entry of the tree (kind, mode, link target), then every file's bytes
  (cd "$root" && find . ! -name '*.part' -printf '%y %m %p %l\n' | sort &&
    find . -type f ! -name '*.part' | sort | while read -r f; do echo "== $f"; cat "$f"; echo; done) > "$1"
}
types="image/jpeg image/png image/gif image/webp image/vnd.adobe.photoshop image/x-tga"
check_row() {  # check_row [owned types...]: these keep their program, the others become ours
  # $shut: types the user removed Lumora from (never listed, default as before).
  local after t
  declare -A was
  for t in $types; do was[$t]=$(default_of "$t"); done
  snapshot "$root.before"
  run "$exe" --register --no-settings || fail "--register exited with $?"
  [ -n "${hook:-}" ] && eval "$hook"  # what a row checks while registered
  for t in $types; do
    after=$(default_of "$t")
    if [[ " $* ${shut:-} " == *" $t "* ]]; then
      [ "$after" = "${was[$t]}" ] || fail "$t was ${was[$t]:-none}, is ${after:-none} after --register"
    else
      [ "$after" = lumora.desktop ] || fail "$t: ${after:-none} after --register, not lumora.desktop"
    fi
    if [[ " ${shut:-} " == *" $t "* ]]; then
      listed "$t" && fail "$t lists Lumora although the user removed it"
    else
      listed "$t" || fail "$t does not list Lumora after --register"
    fi
  done
  [ -e "$XDG_DATA_HOME/applications/mimeinfo.cache" ] && [ ! -e "$root.had-cache" ] &&
    fail "--register made a mimeinfo.cache"
  if [ -x "$toolpath/desktop-file-validate" ]; then
    run desktop-file-validate "$XDG_DATA_HOME/applications/lumora.desktop" > "$root.validate" 2>&1 ||
      fail "lumora.desktop is not a valid entry: $(cat "$root.validate")"
  fi
  run "$exe" --unregister || fail "--unregister exited with $?"
  for t in $types; do
    [ "$(default_of "$t")" = "${was[$t]}" ] || fail "$t after --unregister: $(default_of "$t")"
  done
  snapshot "$root.after"
  cmp -s "$root.before" "$root.after" || { fail "the tree changed"; diff "$root.before" "$root.after" | head -20; }
  shut= hook=
}
# check_sessions <desktop>...: registers in each of these sessions ("-": none) in turn; in
# every session of $sessions no type's default moves while registered or after unregistering,
# Lumora is listed for every type, and unregistering gives the tree back byte for byte.
check_sessions() {
  local reg s t now
  declare -A was
  for s in $sessions; do for t in $types; do was[$s$t]=$(default_in "$s" "$t"); done; done
  snapshot "$root.before"
  for reg in "$@"; do
    env XDG_CURRENT_DESKTOP="${reg#-}" PATH="$toolpath" "$exe" --register --no-settings ||
      fail "--register in session $reg exited with $?"
    for t in $types; do
      env XDG_CURRENT_DESKTOP="${reg#-}" PATH="$toolpath" "$gio" mime "$t" 2> /dev/null |
        sed '/^Recommended/,$d' | grep -qx '[[:space:]]*lumora.desktop' ||
        fail "$t does not list Lumora (registered in session $reg)"
    done
    for state in registered unregistered; do
      [ $state = unregistered ] && { run "$exe" --unregister || fail "--unregister exited with $?"; }
      for s in $sessions; do for t in $types; do
        now=$(default_in "$s" "$t")
        [ "$now" = "${was[$s$t]}" ] ||
          fail "registered in session $reg, $state: $t in session $s is ${now:-none}, was ${was[$s$t]:-none}"
      done; done
    done
    snapshot "$root.after"
    cmp -s "$root.before" "$root.after" || { fail "the tree changed (session $reg)"; diff "$root.before" "$root.after" | head -20; }
  done
}

for pass in with without; do
toolpath=$base/path-$pass
shut=

# [1] A system program in mimeinfo.cache opens PNG: GLib puts the user's added associations
# ahead of it, so our line must name it first.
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

# [9] Another viewer installed system-wide, as a desktop with eog has it: the default for JPEG
# (a system mimeapps.list) and PNG (defaults.list), and in the system cache for GIF, WebP and
# TGA. It keeps all five; Lumora is listed for each.
tree eog
app "$XDG_DATA_DIRS/applications" org.gnome.eog.desktop 'MimeType=image/jpeg;image/png;image/gif;image/webp;image/x-tga;
'
printf '[MIME Cache]\nimage/gif=org.gnome.eog.desktop;\nimage/jpeg=org.gnome.eog.desktop;\nimage/png=org.gnome.eog.desktop;\nimage/webp=org.gnome.eog.desktop;\nimage/x-tga=org.gnome.eog.desktop;\n' \
  > "$XDG_DATA_DIRS/applications/mimeinfo.cache"
printf '[Default Applications]\nimage/jpeg=org.gnome.eog.desktop\n' > "$XDG_CONFIG_DIRS/mimeapps.list"
printf '[Default Applications]\nimage/png=org.gnome.eog.desktop\n' > "$XDG_DATA_DIRS/applications/defaults.list"
[ "$(default_of image/jpeg)" = org.gnome.eog.desktop ] || fail "the fixture's JPEG default is $(default_of image/jpeg)"
check_row image/jpeg image/png image/gif image/webp image/x-tga

# [10] A user application without a user cache beside the system's PNG and JPEG program: GLib
# does not see the user one's MimeType, and registering must not make it see it.
tree sketch
app "$XDG_DATA_HOME/applications" com.example.Sketch.desktop 'MimeType=image/png;image/jpeg;
'
app "$XDG_DATA_DIRS/applications" paintshop.desktop 'MimeType=image/png;image/jpeg;
'
printf '[MIME Cache]\nimage/jpeg=paintshop.desktop;\nimage/png=paintshop.desktop;\n' > "$XDG_DATA_DIRS/applications/mimeinfo.cache"
check_row image/png image/jpeg

# [11] A user cache that exists is left as it is (and still read).
tree usercache
app "$XDG_DATA_HOME/applications" userview.desktop 'MimeType=image/gif;
'
printf '[MIME Cache]\nimage/gif=userview.desktop;\n' > "$XDG_DATA_HOME/applications/mimeinfo.cache"
touch "$root.had-cache"
check_row image/gif

# [12] An empty (0-byte) list of the user's stays, empty; so do the empty folders that were
# there before (only what registering made goes).
tree empty
: > "$XDG_CONFIG_HOME/mimeapps.list"
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_DATA_HOME/thumbnailers" "$XDG_DATA_HOME/mime"
check_row

# [13] A list that is a link into the user's dotfiles: edited through the link, which stays.
tree link
mkdir -p "$root/dotfiles"
printf '[Added Associations]\nimage/png=gone.desktop;\n' > "$root/dotfiles/mimeapps.list"
ln -s ../dotfiles/mimeapps.list "$XDG_CONFIG_HOME/mimeapps.list"
check_row
[ -L "$XDG_CONFIG_HOME/mimeapps.list" ] || fail "the linked list is no longer a link"

# [14] The user removed Lumora from GIF: GIF gets nothing back, however often it registers.
tree shut
app "$XDG_DATA_DIRS/applications" sysview.desktop
printf '[MIME Cache]\nimage/png=sysview.desktop;\n' > "$XDG_DATA_DIRS/applications/mimeinfo.cache"
printf '[Removed Associations]\nimage/gif=lumora.desktop;\n' > "$XDG_CONFIG_HOME/mimeapps.list"
shut=image/gif
check_row image/png
# The same removal in each other list GLib takes removals from: the older one in the user's
# applications folder, the system's configuration and a system applications folder. A line of
# ours in the user's list would come first and undo it.
for where in share/applications sys/xdg sys/share/applications; do
  tree "shut-${where//\//-}"
  mkdir -p "$root/$where"
  printf '[Removed Associations]\nimage/gif=lumora.desktop;\n' > "$root/$where/mimeapps.list"
  shut=image/gif
  check_row
done

# [15] The system's PNG program is hidden (Hidden=true): GLib still opens PNG with it.
tree hidden
app "$XDG_DATA_DIRS/applications" hiddenview.desktop 'Hidden=true
'
printf '[MIME Cache]\nimage/png=hiddenview.desktop;\n' > "$XDG_DATA_DIRS/applications/mimeinfo.cache"
[ "$(default_of image/png)" = hiddenview.desktop ] || fail "the fixture's hidden PNG program is not GLib's default"
check_row image/png

# [16] Another user MIME package with its database built: ours joins it and goes again,
# leaving no folder of the database behind.
tree package
mkdir -p "$XDG_DATA_HOME/mime/packages"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">\n  <mime-type type="application/x-lumora-test">\n    <glob pattern="*.lumoratest"/>\n  </mime-type>\n</mime-info>\n' \
  > "$XDG_DATA_HOME/mime/packages/other.xml"
run update-mime-database "$XDG_DATA_HOME/mime" > /dev/null 2>&1
check_row

# [17] A list that is a dangling link (the dotfiles not checked out yet), into a folder that
# exists: written through, the link staying; unregistering removes the file it made there.
tree dangling
mkdir -p "$root/dotfiles"
ln -s ../dotfiles/mimeapps.list "$XDG_CONFIG_HOME/mimeapps.list"
hook='[ -L "$XDG_CONFIG_HOME/mimeapps.list" ] && grep -q lumora.desktop "$root/dotfiles/mimeapps.list" ||
  fail "the dangling link was not written through"'
check_row

# [18] The user's own lumora.desktop, and a dangling link into a folder that is not there:
# --register refuses with a sentence naming the file and changes nothing (twice: the store does
# not think it registered); --unregister leaves both alone.
for what in entry link; do
  tree "refuse-$what"
  if [ $what = entry ]; then
    mkdir -p "$XDG_DATA_HOME/applications"
    printf '[Desktop Entry]\nType=Application\nName=My own Lumora\nExec=%s %%f\n' "$root/bin/viewer" \
      > "$XDG_DATA_HOME/applications/lumora.desktop"
    said="$XDG_DATA_HOME/applications/lumora.desktop was not written by Lumora"
  else
    ln -s ../missing/mimeapps.list "$XDG_CONFIG_HOME/mimeapps.list"
    said="$XDG_CONFIG_HOME/mimeapps.list is a link to"
  fi
  snapshot "$root.before"
  for _ in 1 2; do
    run "$exe" --register --no-settings 2> "$root.err"; rc=$?
    [ $rc -eq 1 ] || fail "--register exited with $rc"
    grep -qF "$said" "$root.err" || fail "no sentence naming the file: $(cat "$root.err")"
  done
  run "$exe" --unregister || fail "--unregister exited with $?"
  snapshot "$root.after"
  cmp -s "$root.before" "$root.after" || { fail "the tree changed"; diff "$root.before" "$root.after" | head -20; }
done

# [19] A list GLib rewrote while registered (what "Set as default" in a file manager does): the
# mark is gone and the groups are merged. Unregistering still takes the owner-first lines back
# whole; the line the user changed (gif) is theirs and keeps all but our id.
tree rewritten
app "$XDG_DATA_DIRS/applications" org.example.Viewer.desktop
app "$XDG_DATA_DIRS/applications" other.desktop
{ echo '[MIME Cache]'; for t in $types; do echo "$t=org.example.Viewer.desktop;"; done; } \
  > "$XDG_DATA_DIRS/applications/mimeinfo.cache"
printf '[Added Associations]\ntext/plain=other.desktop;\n' > "$XDG_CONFIG_HOME/mimeapps.list"
list=$XDG_CONFIG_HOME/mimeapps.list
declare -A was=()
for t in $types; do was[$t]=$(default_of "$t"); done
run "$exe" --register --no-settings || fail "--register exited with $?"
owned=$(grep -c '=org.example.Viewer.desktop;lumora.desktop;$' "$list")
[ "$owned" -eq 6 ] || fail "$owned owner-first lines, not 6: $(cat "$list")"
run "$gio" mime image/png org.example.Viewer.desktop > /dev/null 2>&1
run "$gio" mime image/gif other.desktop > /dev/null 2>&1
grep -q "^#" "$list" && fail "the fixture: GLib kept the comments"
run "$exe" --unregister || fail "--unregister exited with $?"
grep -q 'lumora.desktop' "$list" && fail "lines naming Lumora stay: $(grep lumora.desktop "$list")"
left=$(grep -c '=org.example.Viewer.desktop;$' "$list")
[ "$left" -eq 0 ] || fail "$left owner-first lines stay: $(cat "$list")"
grep -qx 'image/gif=org.example.Viewer.desktop;other.desktop;' "$list" || fail "the user's gif line: $(grep image/gif "$list")"
grep -qx 'text/plain=other.desktop;' "$list" || fail "the user's own line went: $(cat "$list")"
was[image/gif]=other.desktop
for t in $types; do
  [ "$(default_of "$t")" = "${was[$t]}" ] || fail "$t after --unregister: $(default_of "$t"), not ${was[$t]}"
done

# [21] The user's own lines naming Lumora (a synced list, a choice made before), alone and with
# others, in both groups: they stay as written while registered and after unregistering. The
# data folder is the default one, inside the tree: the store, its lock and the folder go too.
tree ownlines
unset LUMORA_DATA
app "$XDG_DATA_DIRS/applications" org.gnome.eog.desktop
printf '[MIME Cache]\nimage/jpeg=org.gnome.eog.desktop;\nimage/gif=org.gnome.eog.desktop;\n' \
  > "$XDG_DATA_DIRS/applications/mimeinfo.cache"
printf '[Default Applications]\nimage/jpeg=lumora.desktop;\nimage/gif=lumora.desktop;org.gnome.eog.desktop;\n[Added Associations]\nimage/webp=lumora.desktop;\n' \
  > "$XDG_CONFIG_HOME/mimeapps.list"
hook='for l in "image/jpeg=lumora.desktop;" "image/gif=lumora.desktop;org.gnome.eog.desktop;" "image/webp=lumora.desktop;"; do
  grep -qxF "$l" "$XDG_CONFIG_HOME/mimeapps.list" || fail "the user line $l went while registered"; done
  [ -f "$XDG_DATA_HOME/Lumora/registry.json" ] || fail "no store in the default data folder"'
check_row

# [22] Stale entries (programs since uninstalled) in the user's added lines: Lumora is listed
# after them and the program in effect, which keeps its types.
tree stale
app "$XDG_DATA_DIRS/applications" sysview.desktop
printf '[MIME Cache]\nimage/png=sysview.desktop;\nimage/x-tga=sysview.desktop;\n' > "$XDG_DATA_DIRS/applications/mimeinfo.cache"
printf '[Added Associations]\nimage/png=com.old.Removed.desktop;\nimage/x-tga=gone.desktop;old.desktop;\n' > "$XDG_CONFIG_HOME/mimeapps.list"
check_row image/png image/x-tga

# [23] A lumora.desktop that Lumora wrote and the user then edited (a menu editor's Name= and
# Exec=): kept through a second --register and through --unregister, each saying so.
tree edited
entry=$XDG_DATA_HOME/applications/lumora.desktop
run "$exe" --register --no-settings > /dev/null || fail "--register exited with $?"
sed -i -e 's/^Name=.*/Name=My pictures/' -e "s|^Exec=.*|Exec=$root/bin/viewer --fast %f|" "$entry"
cp "$entry" "$root.entry"
said="$entry was edited since Lumora wrote it; it was kept as you left it."
for cmd in "--register --no-settings" --unregister; do
  run "$exe" $cmd > "$root.out" 2>&1 || fail "$cmd exited with $?"
  grep -qxF "Lumora: $said" "$root.out" || fail "$cmd did not say the entry was kept: $(cat "$root.out")"
  cmp -s "$entry" "$root.entry" || fail "$cmd changed the edited entry: $(grep ^Name "$entry" 2> /dev/null)"
done
[ -e "$XDG_CONFIG_HOME/mimeapps.list" ] && fail "the list registering made stays: $(cat "$XDG_CONFIG_HOME/mimeapps.list")"
[ -e "$XDG_DATA_HOME/thumbnailers/lumora.thumbnailer" ] && fail "lumora.thumbnailer stays"

# [20] Desktop-specific lists, judged in every session: GNOME's (a system one) names another
# viewer for every type, KDE's (the user's) for PNG, and a cache owner opens them all elsewhere.
# Registering in any session moves no default in any session. Run once: desktop-file-utils
# plays no part in it.
if [ $pass = with ]; then
  tree sessions
  app "$XDG_DATA_DIRS/applications" org.example.Viewer.desktop
  app "$XDG_DATA_DIRS/applications" gnomeview.desktop
  app "$XDG_DATA_HOME/applications" kdeview.desktop
  { echo '[MIME Cache]'; for t in $types; do echo "$t=org.example.Viewer.desktop;"; done; } \
    > "$XDG_DATA_DIRS/applications/mimeinfo.cache"
  { echo '[Default Applications]'; for t in $types; do echo "$t=gnomeview.desktop"; done; } \
    > "$XDG_CONFIG_DIRS/gnome-mimeapps.list"
  printf '[Default Applications]\nimage/png=kdeview.desktop\n' > "$XDG_CONFIG_HOME/kde-mimeapps.list"
  sessions="- GNOME KDE"
  [ "$(default_in GNOME image/jpeg)" = gnomeview.desktop ] && [ "$(default_in KDE image/jpeg)" = org.example.Viewer.desktop ] &&
    [ "$(default_in KDE image/png)" = kdeview.desktop ] || fail "the fixture's sessions differ from what the row needs"
  check_sessions GNOME KDE -
fi

# The MIME package: .hdr files get the Radiance type, by name only: a .pic file and a file
# without a name ending keep whatever the system makes of them (the program would refuse them).
tree mime
ln -s /usr/share/mime "$XDG_DATA_DIRS/mime"  # the system's types, read only
radiance='#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n'
for f in x.hdr x.pic radiance; do printf "$radiance" > "$root/home/$f"; done
content_type() { run "$gio" info -a standard::content-type "$1" 2> /dev/null | sed -n 's/.*standard::content-type: //p'; }
snapshot "$root.before"
run "$exe" --register --no-settings || fail "--register exited with $?"
[ -f "$XDG_DATA_HOME/mime/packages/lumora.xml" ] || fail "no MIME package"
grep -q '"\*\.pic"\|<magic' "$XDG_DATA_HOME/mime/packages/lumora.xml" 2> /dev/null && fail "the MIME package claims more than .hdr"
if [ -x "$toolpath/update-mime-database" ]; then
  ct=$(content_type "$root/home/x.hdr")
  [ "$ct" = image/vnd.radiance ] || fail "x.hdr is ${ct:-nothing}, not image/vnd.radiance"
  for f in x.pic radiance; do
    ct=$(content_type "$root/home/$f")
    [ "$ct" = image/vnd.radiance ] && fail "$f is image/vnd.radiance, which Lumora would refuse"
  done
  m=$(stat -c %a "$XDG_DATA_HOME/mime/mime.cache" 2> /dev/null)
  [ -n "$m" ] && [ $((8#$m & 8#022)) -eq 0 ] || fail "mime.cache mode ${m:-missing}"
fi
[ "$(default_of image/vnd.radiance)" = lumora.desktop ] || fail "image/vnd.radiance: $(default_of image/vnd.radiance)"
run "$exe" --unregister || fail "--unregister exited with $?"
snapshot "$root.after"
cmp -s "$root.before" "$root.after" || { fail "the tree changed"; diff "$root.before" "$root.after" | head -20; }

# Thumbnailers: a system one of another program serves TGA, so ours leaves TGA out; one whose
# TryExec is missing serves nothing, so it takes HDR from nobody.
tree thumbs
mkdir -p "$XDG_DATA_DIRS/thumbnailers"
printf '[Thumbnailer Entry]\nExec=/bin/true %%i %%o\nMimeType=image/x-tga;\n' > "$XDG_DATA_DIRS/thumbnailers/other.thumbnailer"
printf '[Thumbnailer Entry]\nTryExec=/nonexistent/thumb\nExec=/nonexistent/thumb %%i %%o\nMimeType=image/vnd.radiance;image/x-dds;\n' \
  > "$XDG_DATA_DIRS/thumbnailers/gone.thumbnailer"
run "$exe" --register --no-settings || fail "--register exited with $?"
thumb=$XDG_DATA_HOME/thumbnailers/lumora.thumbnailer
[ -f "$thumb" ] || fail "no lumora.thumbnailer"
grep -q 'image/x-tga\|image/x-targa' "$thumb" && fail "lumora.thumbnailer claims TGA: $(grep ^MimeType "$thumb")"
grep -q 'image/x-dds;' "$thumb" || fail "lumora.thumbnailer lost DDS: $(grep ^MimeType "$thumb")"
grep -q 'image/vnd.radiance;' "$thumb" || fail "lumora.thumbnailer lost HDR: $(grep ^MimeType "$thumb")"
run "$exe" --unregister || fail "--unregister exited with $?"

# A list that cannot be read whole is never rewritten: the command says so and ends with 1.
tree unreadable
bad=$XDG_CONFIG_HOME/mimeapps.list
printf '[Added Associations]\nimage/png=caf\xe9.desktop;\n' > "$bad"
cp "$bad" "$root/bad.before"
run "$exe" --register --no-settings 2> "$root/err"; rc=$?
[ $rc -eq 1 ] || fail "a list that is not UTF-8: exit $rc"
grep -q "$bad is not UTF-8" "$root/err" || fail "no sentence naming the list: $(cat "$root/err")"
cmp -s "$bad" "$root/bad.before" || fail "the list that is not UTF-8 was rewritten"
[ -e "$XDG_DATA_HOME/applications/lumora.desktop" ] && fail "lumora.desktop written after the refusal"
# A list GLib's reader rejects whole (a ";" comment line): Lumora would be in no list, so the
# command refuses with a sentence naming it, and writes nothing.
printf '[Default Applications]\n; my note\nimage/png=userview.desktop;\n' > "$bad"
app "$XDG_DATA_HOME/applications" userview.desktop
[ -z "$(default_of image/png)" ] || fail "the fixture: GLib reads the list with a ; line"
snapshot "$root.before"
run "$exe" --register --no-settings 2> "$root.err"; rc=$?
[ $rc -eq 1 ] || fail "a list GLib cannot read: exit $rc"
grep -qF "$bad cannot be read by the desktop: its line 2" "$root.err" || fail "no sentence naming the list: $(cat "$root.err")"
snapshot "$root.after"
cmp -s "$root.before" "$root.after" || { fail "the tree changed"; diff "$root.before" "$root.after" | head -20; }
if [ "$(id -u)" != 0 ]; then
  printf '[Added Associations]\nimage/png=a.desktop;\n' > "$bad" && chmod 000 "$bad"
  run "$exe" --register --no-settings 2> "$root/err"; rc=$?
  chmod 600 "$bad"
  [ $rc -eq 1 ] || fail "an unreadable list: exit $rc"
  grep -q "$bad cannot be read" "$root/err" || fail "no sentence for the unreadable list: $(cat "$root/err")"
  [ "$(cat "$bad")" = "$(printf '[Added Associations]\nimage/png=a.desktop;')" ] || fail "the unreadable list was rewritten"
  # A read-only ~/.config: the list is found out before anything else is written.
  rm -f "$bad"
  snapshot "$root.before"
  chmod 555 "$XDG_CONFIG_HOME"
  run "$exe" --register --no-settings 2> "$root.err"; rc=$?
  chmod 755 "$XDG_CONFIG_HOME"
  [ $rc -eq 1 ] || fail "a read-only ~/.config: exit $rc"
  grep -qF "cannot write $bad" "$root.err" || fail "no sentence naming the list: $(cat "$root.err")"
  # Nor is the store left in the data folder, which lies outside the tree.
  [ -e "$LUMORA_DATA" ] && fail "a read-only ~/.config: $LUMORA_DATA was made: $(ls -A "$LUMORA_DATA")"
  snapshot "$root.after"
  cmp -s "$root.before" "$root.after" || { fail "the tree changed"; diff "$root.before" "$root.after" | head -20; }
fi
done

[ $fails -eq 0 ] && echo "defaults-xdg: all checks passed"
[ $fails -eq 0 ]

#!/usr/bin/env bash
# Lumora --register and --unregister on a private XDG desktop, read back with gio:
#   register-xdg.sh <Lumora>
# HOME and every XDG_* folder lie in a scratch folder, so the user's own desktop files are
# never read or written. Exit 77 (skipped) when gio is missing.
set -u
exe=$1
command -v gio > /dev/null || { echo "gio is not installed"; exit 77; }
root=$(mktemp -d "${TMPDIR:-/tmp}/lumora-register-XXXXXX")
trap 'rm -rf "$root"' EXIT
export HOME=$root/home XDG_DATA_HOME=$root/share XDG_CONFIG_HOME=$root/config
export XDG_DATA_DIRS=$root/sys/share XDG_CONFIG_DIRS=$root/sys/xdg LUMORA_DATA=$root/data
export LUMORA_QUIET_CRASH=1 TMPDIR=$root
# No session bus (nor its autolaunch), no display, no GVfs: gio reads files only.
export DBUS_SESSION_BUS_ADDRESS=disabled: GIO_USE_VFS=local
unset XDG_CURRENT_DESKTOP DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" \
  "$XDG_DATA_DIRS/applications" "$XDG_CONFIG_DIRS"
fails=0
# A stand-in settings program that only notes how it was started.
mkdir -p "$root/fakebin"
printf '#!/bin/sh\necho "$@" > "%s/settings-opened"\n' "$root" > "$root/fakebin/gnome-control-center"
chmod +x "$root/fakebin/gnome-control-center"
export PATH="$root/fakebin:$PATH"
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

app() {  # app <file> <name>: an application entry that can open files
  printf '[Desktop Entry]\nType=Application\nName=%s\nExec=/bin/true %%f\nTryExec=/bin/true\nMimeType=image/jpeg;image/webp;\n' \
    "$2" > "$1"
}
app "$XDG_DATA_HOME/applications/userview.desktop" "User viewer"
app "$XDG_DATA_DIRS/applications/sysview.desktop" "System viewer"
# The user's own list: a default of their choice, a duplicate group and no final newline, all
# of which must survive (GLib drops a whole file over a line without "=", so none here).
printf '# kept as it is\n[Default Applications]\nimage/jpeg=userview.desktop\n\n[Added Associations]\nimage/jpeg=userview.desktop;\n[Default Applications]\ntext/plain=none.desktop' \
  > "$XDG_CONFIG_HOME/mimeapps.list"
cp "$XDG_CONFIG_HOME/mimeapps.list" "$root/before.list"
# A system-only default for WebP.
printf '[Default Applications]\nimage/webp=sysview.desktop\n' > "$XDG_CONFIG_DIRS/mimeapps.list"

default_of() { gio mime "$1" 2> /dev/null | head -n 1; }

"$exe" --register --no-settings; rc=$?
[ $rc -eq 0 ] || fail "--register exited with $rc"
[ -f "$XDG_DATA_HOME/applications/lumora.desktop" ] || fail "no lumora.desktop"
case "$(default_of image/png)" in *lumora.desktop*) ;; *) fail "image/png: $(default_of image/png)" ;; esac
case "$(default_of image/jpeg)" in *userview.desktop*) ;; *) fail "image/jpeg: $(default_of image/jpeg)" ;; esac
case "$(default_of image/webp)" in *sysview.desktop*) ;; *) fail "image/webp without take-over: $(default_of image/webp)" ;; esac
gio mime image/png 2> /dev/null | grep -q 'lumora.desktop' || fail "lumora.desktop is not registered for image/png"
# The menus' icon is the one shipped beside the program.
if [ -f "$(dirname "$exe")/lumora.png" ]; then
  grep -qxF "Icon=$(dirname "$exe")/lumora.png" "$XDG_DATA_HOME/applications/lumora.desktop" ||
    fail "lumora.desktop's icon: $(grep ^Icon "$XDG_DATA_HOME/applications/lumora.desktop")"
else
  fail "lumora.png is not beside $exe"
fi

thumb=$XDG_DATA_HOME/thumbnailers/lumora.thumbnailer
if [ -f "$(dirname "$exe")/lumora_thumbs.so" ] && [ -x "$(dirname "$exe")/lumora-thumbnailer" ]; then
  [ -f "$thumb" ] || fail "no lumora.thumbnailer"
  for t in image/x-dds image/x-tga image/vnd.radiance image/vnd.adobe.photoshop; do
    grep -q "^MimeType=.*$t;" "$thumb" || fail "lumora.thumbnailer lacks $t"
  done
  grep -qx "Exec=\"$(dirname "$exe")/lumora-thumbnailer\" -s %s %i %o" "$thumb" || fail "thumbnailer Exec: $(grep ^Exec "$thumb")"
else
  fail "lumora_thumbs.so or lumora-thumbnailer is not beside $exe"
fi

# JPEG XR files are no type to this desktop's database: the MIME package gives .jxr, .wdp and
# .hdp one (under both its names) where the program has its decoder, so "Open with" offers it.
if [ -x "$(dirname "$exe")/lumora-jxr-decode" ] && command -v update-mime-database > /dev/null; then
  mkdir -p "$root/pics"
  for e in jxr wdp hdp WDP; do
    printf 'II\274\001' > "$root/pics/a.$e"
    t=$(gio info -a standard::content-type "$root/pics/a.$e" 2> /dev/null | sed -n 's/.*content-type: //p')
    [ "$t" = image/jxr ] || fail "a.$e is typed '$t'"
  done
  for t in image/jxr image/vnd.ms-photo; do
    gio mime "$t" 2> /dev/null | grep -q 'lumora.desktop' || fail "$t does not list lumora.desktop"
  done
fi

# Another package's thumbnailer for Photoshop files appears: ours steps back from PSD and PSB.
mkdir -p "$XDG_DATA_DIRS/thumbnailers"
printf '[Thumbnailer Entry]\nExec=/bin/true %%i %%o\nMimeType=image/vnd.adobe.photoshop;image/x-psd;\n' \
  > "$XDG_DATA_DIRS/thumbnailers/other.thumbnailer"
"$exe" --register --no-settings --take-over; rc=$?
grep -q 'image/vnd.adobe.photoshop' "$thumb" && fail "lumora.thumbnailer still lists PSD: $(grep ^MimeType "$thumb")"
grep -q '^MimeType=image/x-dds;' "$thumb" || fail "lumora.thumbnailer lost DDS: $(grep ^MimeType "$thumb")"
[ $rc -eq 0 ] || fail "--register --take-over exited with $rc"
case "$(default_of image/webp)" in *lumora.desktop*) ;; *) fail "image/webp with take-over: $(default_of image/webp)" ;; esac
case "$(default_of image/jpeg)" in *userview.desktop*) ;; *) fail "image/jpeg after take-over: $(default_of image/jpeg)" ;; esac

"$exe" --unregister; rc=$?
[ $rc -eq 0 ] || fail "--unregister exited with $rc"
[ -e "$XDG_DATA_HOME/applications/lumora.desktop" ] && fail "lumora.desktop is still there"
[ -e "$thumb" ] && fail "lumora.thumbnailer is still there"
cmp -s "$root/before.list" "$XDG_CONFIG_HOME/mimeapps.list" || {
  fail "mimeapps.list differs from before"
  diff "$root/before.list" "$XDG_CONFIG_HOME/mimeapps.list"
}
case "$(default_of image/webp)" in *sysview.desktop*) ;; *) fail "image/webp after unregistering: $(default_of image/webp)" ;; esac

# A copy of the program alone, in a folder whose name a plain quote would let change the
# command: no thumbnailer without the plug-in beside it, no icon line without the icon, and an
# Exec line GLib still parses.
alone="$root/my \$HOME \"apps\" \`x\`"
mkdir -p "$alone" && cp "$exe" "$alone/Lumora"
"$alone/Lumora" --register --no-settings; rc=$?
[ $rc -eq 0 ] || fail "the lone copy's --register exited with $rc"
[ -e "$thumb" ] && fail "lumora.thumbnailer without lumora_thumbs.so beside the program"
grep -q '^Icon=' "$XDG_DATA_HOME/applications/lumora.desktop" && fail "an icon line without the icon"
case "$(default_of image/png)" in *lumora.desktop*) ;; *) fail "image/png for the lone copy: $(default_of image/png)" ;; esac
grep -qxF 'Exec="'"$root"'/my \\$HOME \\"apps\\" \\`x\\`/Lumora" %f' "$XDG_DATA_HOME/applications/lumora.desktop" ||
  fail "lone copy's Exec: $(grep ^Exec "$XDG_DATA_HOME/applications/lumora.desktop")"
"$alone/Lumora" --unregister || fail "the lone copy's --unregister failed"
cmp -s "$root/before.list" "$XDG_CONFIG_HOME/mimeapps.list" || fail "mimeapps.list differs after the lone copy"

# A "%" in the program's path: Exec must double it, and GLib then looks for the doubled name and
# never loads the entry. Refused with a sentence, and nothing is written.
cp "$XDG_CONFIG_HOME/mimeapps.list" "$root/list.before-percent"
percent="$root/100%f"
mkdir -p "$percent" && cp "$exe" "$percent/Lumora"
"$percent/Lumora" --register --no-settings 2> "$root/err"; rc=$?
[ $rc -eq 1 ] || fail "--register from a path with % exited with $rc"
grep -qF "$percent/Lumora" "$root/err" && grep -q '"%"' "$root/err" || fail "no sentence for the % path: $(cat "$root/err")"
[ -e "$XDG_DATA_HOME/applications/lumora.desktop" ] && fail "lumora.desktop written for a path with %"
cmp -s "$root/list.before-percent" "$XDG_CONFIG_HOME/mimeapps.list" || fail "mimeapps.list changed for a path with %"

[ -e "$root/settings-opened" ] && fail "--no-settings opened the settings"
# Without --no-settings the desktop's default-applications page opens.
"$exe" --register || fail "--register without --no-settings failed"
for _ in $(seq 50); do [ -s "$root/settings-opened" ] && break; sleep 0.1; done
[ "$(cat "$root/settings-opened" 2> /dev/null)" = "default-apps" ] || fail "the settings page was not opened"
"$exe" --unregister || fail "--unregister failed"

# Without a home there is no place for the desktop files: refused before the store is written.
nohome=$root/nohome
mkdir -p "$nohome"
(cd "$nohome" && env -u HOME -u XDG_DATA_HOME -u XDG_CONFIG_HOME LUMORA_DATA="$nohome/data" \
  TMPDIR="$nohome" "$exe" --register --no-settings 2> /dev/null); rc=$?
[ $rc -eq 1 ] || fail "--register without a home exited with $rc"
[ -e "$nohome/data/registry.json" ] && fail "--register without a home wrote the store"

# Under umask 000 the data folder and the program's own files stay the user's alone, and the
# desktop's folders and entries stay readable by all but writable by the user only.
fresh=$root/fresh
(umask 000 && env -u LUMORA_DATA HOME="$fresh/home" XDG_DATA_HOME="$fresh/share" \
  XDG_CONFIG_HOME="$fresh/config" "$exe" --register --no-settings) ||
  fail "--register under umask 000 failed"
mode() { stat -c %a "$1" 2> /dev/null || echo missing; }
[ "$(mode "$fresh/share/Lumora")" = 700 ] || fail "data folder mode $(mode "$fresh/share/Lumora")"
[ "$(mode "$fresh/share/Lumora/registry.json")" = 600 ] ||
  fail "registry.json mode $(mode "$fresh/share/Lumora/registry.json")"
for p in "$fresh/share" "$fresh/share/applications" "$fresh/share/thumbnailers" "$fresh/config" \
  "$fresh/share/applications/lumora.desktop" "$fresh/share/thumbnailers/lumora.thumbnailer" \
  "$fresh/config/mimeapps.list"; do
  m=$(mode "$p")
  [ "$m" != missing ] && [ $((8#$m & 8#022)) -eq 0 ] || fail "$p: mode $m"
done
for f in "$fresh/share/applications/lumora.desktop" "$fresh/share/thumbnailers/lumora.thumbnailer"; do
  m=$(mode "$f")
  [ "$m" != missing ] && [ $((8#$m & 8#044)) -eq $((8#044)) ] || fail "$f is not readable by all: $m"
done
# The MIME database that update-mime-database builds: nobody else may change this user's type
# detection; in a data folder only the user may enter, nobody else reads it either. And no
# handler cache appears in the applications folder.
[ -e "$fresh/share/applications/mimeinfo.cache" ] && fail "--register made a mimeinfo.cache"
private=$root/private
mkdir -p "$private/share" && chmod 700 "$private/share"
(umask 000 && env -u LUMORA_DATA HOME="$private/home" XDG_DATA_HOME="$private/share" \
  XDG_CONFIG_HOME="$private/config" "$exe" --register --no-settings) ||
  fail "--register under umask 000 in a private folder failed"
if command -v update-mime-database > /dev/null; then
  for tree_mask in "$fresh/share/mime:022" "$private/share/mime:077"; do
    folder=${tree_mask%:*} mask=${tree_mask##*:}
    [ -f "$folder/mime.cache" ] || fail "no MIME database built in $folder"
    while read -r p; do
      m=$(mode "$p")
      [ $((8#$m & 8#$mask)) -eq 0 ] || fail "$p: mode $m"
    done < <(find "$folder" -mindepth 1 ! -path "*/packages*")
  done
fi

# A --register that the desktop refuses after the store was written leaves the home as it was
# (no registry.json, no lock, no data folder made for them, nor the folder above it when that
# was missing too), and --unregister afterwards finds nothing to take back. An applications
# folder that is a file refuses it for every user; a read-only ~/.config for all but root.
refused=$root/refused
tree_of() { (cd "$refused" && find . -printf '%y %m %p %l\n' | sort); }
in_refused() {
  env -u LUMORA_DATA HOME="$refused/home" XDG_DATA_HOME="$refused/share" \
    XDG_CONFIG_HOME="$refused/config" "$exe" "$@"
}
for way in applications-file read-only-config; do
  [ $way = read-only-config ] && [ "$(id -u)" = 0 ] && continue
  rm -rf "$refused" && mkdir -p "$refused/home" "$refused/config"
  case $way in
    applications-file) mkdir -p "$refused/share" && : > "$refused/share/applications" ;;
    read-only-config) chmod 555 "$refused/config" ;;
  esac
  before=$(tree_of)
  in_refused --register --no-settings 2> "$root/err"; rc=$?
  [ $rc -eq 1 ] || fail "$way: the refused --register exited with $rc"
  [ -s "$root/err" ] || fail "$way: the refused --register said nothing"
  [ "$(tree_of)" = "$before" ] || { fail "$way: the refused --register changed the home"; diff <(echo "$before") <(tree_of); }
  in_refused --unregister || fail "$way: --unregister after the refusal failed"
  [ "$(tree_of)" = "$before" ] || { fail "$way: --unregister after the refusal changed the home"; diff <(echo "$before") <(tree_of); }
  chmod 755 "$refused/config"
done

# On a desktop with the system's MIME database, every type Lumora names (its entry, its
# thumbnailer, its lines) is a type or an alias that the desktop knows: the system's database
# or the user's, to which the MIME package adds what the system lacks. BMP and Radiance HDR
# files list Lumora under the names the desktop gives them.
if [ -f /usr/share/mime/types ] && command -v update-mime-database > /dev/null; then
  known=$root/known
  mkdir -p "$known/home" "$known/sys/share/applications" "$known/sys/xdg"
  ln -s /usr/share/mime "$known/sys/share/mime"  # the system's types, read only
  in_known() {
    env HOME="$known/home" XDG_DATA_HOME="$known/share" XDG_CONFIG_HOME="$known/config" \
      XDG_DATA_DIRS="$known/sys/share" XDG_CONFIG_DIRS="$known/sys/xdg" LUMORA_DATA="$known/data" "$@"
  }
  in_known "$exe" --register --no-settings || fail "--register with the system's types failed"
  names=$(cat "$known"/{sys/share,share}/mime/types; cut -d' ' -f1 "$known"/{sys/share,share}/mime/aliases)
  named=$({ sed -n 's/^MimeType=//p' "$known/share/applications/lumora.desktop" \
    "$known/share/thumbnailers/lumora.thumbnailer" | tr ';' '\n'
    sed -n '/lumora\.desktop/s/=.*//p' "$known/config/mimeapps.list"; } | sort -u)
  [ -n "$named" ] || fail "Lumora names no type at all"
  for t in $named; do
    grep -qxF "$t" <<< "$names" || fail "Lumora names $t, which the desktop does not know"
  done
  for t in image/bmp image/x-bmp image/vnd.radiance; do
    in_known gio mime "$t" 2> /dev/null | grep -q 'lumora.desktop' || fail "$t does not list Lumora"
  done
  in_known "$exe" --unregister || fail "--unregister with the system's types failed"
fi

[ $fails -eq 0 ] && echo "register-xdg: all checks passed"
[ $fails -eq 0 ]

#!/usr/bin/env bash
# Lumora --register and --unregister on a private XDG desktop, read back with gio:
#   register-xdg.sh <Lumora>
# HOME and every XDG_* folder lie in a scratch folder, so the user's own desktop files are
# never read or written. Exit 77 (skipped) when gio is missing. The rows for a folder of root's
# run the command as nobody (setpriv) when the test runs as root, and the full disk is a tmpfs in
# a mount namespace of the test's own (unshare); where either cannot be had, the row says
# "skipped:" and why.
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

# GLib's "set as default" for another program while registered (gio mime, a file manager's
# choice) adds that program to the end of our line: the line is the user's from then on, but
# our id in it is still ours. Unregistering, with or without other --register runs in between,
# leaves no line naming Lumora, and the program the user chose stays the default.
glib=$root/glib
in_glib() {
  env HOME="$glib/home" XDG_DATA_HOME="$glib/share" XDG_CONFIG_HOME="$glib/config" \
    XDG_DATA_DIRS="$glib/sys/share" XDG_CONFIG_DIRS="$glib/sys/xdg" LUMORA_DATA="$glib/data" "$@"
}
for steps in "register set-default unregister" "register set-default register unregister" \
  "register set-default register register unregister"; do
  rm -rf "$glib" && mkdir -p "$glib/home" "$glib/sys/share/applications" "$glib/sys/xdg"
  for id in display-im6.q16 org.gnome.eog; do
    printf '[Desktop Entry]\nType=Application\nName=%s\nExec=/bin/true %%f\nMimeType=image/png;\n' \
      "$id" > "$glib/sys/share/applications/$id.desktop"
  done
  printf '[MIME Cache]\nimage/png=display-im6.q16.desktop;\n' > "$glib/sys/share/applications/mimeinfo.cache"
  for step in $steps; do
    case $step in
      set-default) in_glib gio mime image/png org.gnome.eog.desktop > /dev/null 2>&1 ||
        fail "$steps: gio could not set the default" ;;
      register) in_glib "$exe" --register --no-settings > /dev/null || fail "$steps: --register failed" ;;
      unregister) in_glib "$exe" --unregister > /dev/null || fail "$steps: --unregister failed" ;;
    esac
  done
  list=$glib/config/mimeapps.list
  grep -n 'lumora\.desktop' "$list" && fail "$steps: lines of the list still name Lumora"
  grep -qx 'image/png=display-im6.q16.desktop;org.gnome.eog.desktop;' "$list" ||
    fail "$steps: the png line the user's choice made: $(grep '^image/png' "$list")"
  [ "$(in_glib gio mime image/png 2> /dev/null | sed -n 's/^Default application for .*: //p')" = org.gnome.eog.desktop ] ||
    fail "$steps: image/png's default is no longer the user's choice"
done

# A --register refused at any step leaves the whole home as it was, byte for byte, and so does
# --unregister after it: a thumbnailers or mime folder of root's (as an installer run with sudo
# leaves it) for a normal user, and a home on a full disk with anything from nothing to all
# that the registration needs free. Each home is compared whole: kinds, modes, owners, links
# and every file's bytes.
snap() {  # snap <folder>
  (cd "$1" && find . -printf '%y %m %u %p %l\n' | sort && find . -type f -exec sha256sum {} + | sort -k2)
}
home_env() {  # home_env <folder>: the variables of a home below it
  echo -u LUMORA_DATA HOME="$1/home" XDG_DATA_HOME="$1/home/.local/share" XDG_CONFIG_HOME="$1/home/.config" \
    XDG_DATA_DIRS="$root/sys/share" XDG_CONFIG_DIRS="$root/sys/xdg" TMPDIR="$1/tmp"
}
# A refusal for a normal user: as root, the command runs as nobody in a home of nobody's with
# the folder root's; as any other user, the folder is one the user may not write.
as_user=()
can_own=yes
if [ "$(id -u)" = 0 ]; then
  if ! command -v setpriv > /dev/null; then
    echo "skipped: setpriv is missing, so there is no normal user for the folders of root's"
    can_own=
  else
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    "${as_user[@]}" test -x "$exe" || { echo "skipped: nobody cannot run $exe"; can_own=; }
  fi
fi
if [ -n "$can_own" ]; then
  owned=$root/owned
  chmod 755 "$root"
  for what in thumbnailers mime thumbnailers-after-register; do
    rm -rf "$owned" && mkdir -p "$owned/home/.local/share" "$owned/home/.config" "$owned/tmp"
    # The user's own list, to be given back byte for byte.
    printf '[Default Applications]\ntext/plain=editor.desktop;\n' > "$owned/home/.config/mimeapps.list"
    folder=$owned/home/.local/share/${what%%-*}
    [ ${#as_user[@]} -gt 0 ] && chown -R 65534:65534 "$owned"
    # shellcheck disable=SC2046
    run_owned() { env $(home_env "$owned") "${as_user[@]}" "$exe" "$@"; }
    # Registered while the folder was the user's; an installer made it root's since, and the
    # second --register changes the thumbnailer.
    if [ $what = thumbnailers-after-register ]; then
      run_owned --register --no-settings || fail "$what: the first --register failed"
      mkdir -p "$root/sys/share/thumbnailers"
      printf '[Thumbnailer Entry]\nExec=/bin/true %%i %%o\nMimeType=image/x-tga;\n' > "$root/sys/share/thumbnailers/tga.thumbnailer"
    fi
    mkdir -p "$folder"
    if [ ${#as_user[@]} -gt 0 ]; then chown 0:0 "$folder" && chmod 755 "$folder"; else chmod 555 "$folder"; fi
    before=$(snap "$owned")
    run_owned --register --no-settings 2> "$root/err"; rc=$?
    [ $rc -eq 1 ] || fail "$what of root's: --register exited with $rc"
    grep -qF "$folder" "$root/err" || fail "$what of root's: no sentence naming the folder: $(cat "$root/err")"
    after=$(snap "$owned")
    [ "$after" = "$before" ] || { fail "$what of root's: the refused --register changed the home"; diff <(echo "$before") <(echo "$after") | head -20; }
    rm -f "$root/sys/share/thumbnailers/tga.thumbnailer"
    if [ $what != thumbnailers-after-register ]; then
      run_owned --unregister 2> "$root/err" || fail "$what of root's: --unregister failed: $(cat "$root/err")"
      after=$(snap "$owned")
      [ "$after" = "$before" ] || { fail "$what of root's: --unregister changed the home"; diff <(echo "$before") <(echo "$after") | head -20; }
    fi
    chmod -R u+w "$owned" 2> /dev/null
  done
  chmod 700 "$root"
fi
# A --register killed half-way (here while the MIME database is being rebuilt: the list, the
# entry, the thumbnailer and the package are in place, the database half written) leaves what
# it made on record: --unregister afterwards takes all of it away, and the home is as it was.
if command -v update-mime-database > /dev/null; then
  killed=$root/killed
  mkdir -p "$killed/home/.config" "$killed/tmp" "$root/killer"
  printf '[Default Applications]\ntext/plain=editor.desktop;\n' > "$killed/home/.config/mimeapps.list"
  printf '#!/bin/sh\necho x > "$1/mime.cache"\nmkdir -p "$1/image"\necho x > "$1/image/vnd.radiance.xml"\nkill -KILL $PPID\n' \
    > "$root/killer/update-mime-database"
  chmod +x "$root/killer/update-mime-database"
  before=$(snap "$killed")
  # shellcheck disable=SC2046
  env $(home_env "$killed") PATH="$root/killer:$PATH" "$exe" --register --no-settings; rc=$?
  [ $rc -eq 137 ] || fail "the --register to be killed exited with $rc"
  [ -f "$killed/home/.local/share/applications/lumora.desktop" ] && [ -f "$killed/home/.local/share/mime/mime.cache" ] ||
    fail "the killed --register did not get as far as the MIME database"
  # shellcheck disable=SC2046
  env $(home_env "$killed") "$exe" --unregister || fail "--unregister after the killed --register failed"
  after=$(snap "$killed")
  [ "$after" = "$before" ] || { fail "--unregister after the killed --register left the home changed"; diff <(echo "$before") <(echo "$after") | head -20; }
else
  echo "skipped: update-mime-database is missing, so no --register stops in its rebuild"
fi

# The full disk: a file system of the home's own, in a mount namespace of this test (a user
# namespace too where the test is not root).
ns=()
if unshare -m true 2> /dev/null; then
  ns=(unshare -m)
elif unshare -r -m true 2> /dev/null; then
  ns=(unshare -r -m)
else
  echo "skipped: no mount namespace can be had here (unshare -m), so no full disk either"
fi
if [ ${#ns[@]} -gt 0 ]; then
  full=$root/full
  mkdir -p "$full"
  # The home, its list and the data folder on the small file system; the snapshot compares it
  # whole before, after the --register and after the --unregister.
  cat > "$root/full-disk.sh" << 'INNER'
set -u
exe=$1 kb=$2 mnt=$3 env_of=$4
mount -t tmpfs -o "size=${kb}k,mode=755" lumora-full "$mnt" || { echo "MOUNT"; exit 3; }
mkdir -p "$mnt/home/.config" "$mnt/tmp"
printf '[Default Applications]\ntext/plain=editor.desktop;\n' > "$mnt/home/.config/mimeapps.list"
snap() {
  (cd "$1" && find . -printf '%y %m %u %p %l\n' | sort && find . -type f -exec sha256sum {} + | sort -k2)
}
before=$(snap "$mnt")
# shellcheck disable=SC2086
env $env_of "$exe" --register --no-settings 2> "$mnt/../err-$kb"; rc=$?
if [ $rc -ne 0 ]; then
  [ "$(snap "$mnt")" = "$before" ] ||
    { echo "FAIL: $kb KiB: the refused --register changed the home"; diff <(echo "$before") <(snap "$mnt") | head -20; }
else
  echo "FITS"
fi
# shellcheck disable=SC2086
env $env_of "$exe" --unregister 2>> "$mnt/../err-$kb" ||
  echo "FAIL: $kb KiB: --unregister exited with $?: $(tail -1 "$mnt/../err-$kb")"
[ "$(snap "$mnt")" = "$before" ] ||
  { echo "FAIL: $kb KiB: --unregister left the home changed"; diff <(echo "$before") <(snap "$mnt") | head -20; }
INNER
  # One run per size, a page of tmpfs (4 KiB) apart, until a --register fits: each refusal
  # comes at another step (the data folder, the store, the list, the entry, the thumbnailer,
  # the package, the MIME database, the store's record).
  fitted=
  for kb in $(seq 4 4 400); do
    out=$("${ns[@]}" bash "$root/full-disk.sh" "$exe" "$kb" "$full" "$(home_env "$full")" 2>&1)
    case $out in *MOUNT*) echo "skipped: no tmpfs can be mounted here: $out"; break ;; esac
    grep -q '^FAIL' <<< "$out" && fail "full disk: $out"
    case $out in *FITS*) fitted=$kb; break ;; esac
    [ -s "$root/err-$kb" ] || fail "full disk, $kb KiB: the refused --register said nothing"
  done
  [ -n "$fitted" ] && echo "full disk: --register refused up to $((fitted - 4)) KiB, fitted in $fitted KiB"
fi

[ $fails -eq 0 ] && echo "register-xdg: all checks passed"
[ $fails -eq 0 ]

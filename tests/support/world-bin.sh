#!/usr/bin/env bash
# Makes the test world's bin/ folder (see TestWorld.cmake.in): links to the commands of PATH, the
# first folder that has a name winning as it does for a shell, less the desktop's dialog programs;
# xvfb-run and Xvfb are the tests' own (Xvfb lies beside xvfb-run). Built under a name of its own
# and renamed, so that a second CTest run starting meanwhile never sees half a folder.
set -u
world=$1
own_xvfb_run=$2
[ -d "$world/bin" ] && exit 0
partial=$(mktemp -d "$world/bin.XXXXXX") || exit 1
IFS=: read -r -a search <<< "$PATH"
for dir in "${search[@]}"; do
    case "$dir" in "$world"/* | "") continue ;; esac
    [ -d "$dir" ] || continue
    for command in "$dir"/*; do
        name=${command##*/}
        case "$name" in zenity | kdialog | yad | qarma | matedialog | gxmessage | xvfb-run | Xvfb) continue ;; esac
        [ -x "$command" ] && [ ! -d "$command" ] || continue
        [ -e "$partial/$name" ] || [ -L "$partial/$name" ] || ln -s "$command" "$partial/$name"
    done
done
ln -s "$own_xvfb_run" "$partial/xvfb-run"
ln -s "$(dirname "$own_xvfb_run")/Xvfb" "$partial/Xvfb"
chmod 755 "$partial"
mv -T "$partial" "$world/bin" 2> /dev/null || rm -rf "$partial"

#!/usr/bin/env bash
# Puts IBM Plex Sans Regular (the interface's text face) into build/bin/fonts and its licence
# (SIL Open Font License 1.1) into build/bin/licenses. The face is not in Debian: it comes from
# the npm registry (@ibm/plex-sans 1.1.0, which ships WOFF only), is unwrapped into a TTF and
# must match the pinned SHA-256. Without npm or the registry the program falls back to DejaVu
# Sans, so this step warns and carries on instead of failing the build.
# Usage: tools/install-fonts.sh [bin folder]   (default: build/bin)
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${1:-build/bin}"
version=1.1.0
woff_sha=b731cf56514a4bd711ab2f9acf641f9311707f4386772eb306d25c2b29b73b1a
ttf_sha=b60737b3a39a61ae15b6f885eacab54fa8dd2e0202f51fa0a1b3992f626636ff
target="$bin/fonts/IBMPlexSans-Regular.ttf"
licence="$bin/licenses/IBM-Plex-Sans-OFL.txt"

if [ -f "$target" ] && [ -f "$licence" ] && echo "$ttf_sha  $target" | sha256sum -c --status; then
  exit 0
fi
if ! command -v npm > /dev/null || ! command -v node > /dev/null; then
  echo "install-fonts: npm is not installed; the interface uses DejaVu Sans" >&2
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && npm pack --silent "@ibm/plex-sans@$version" > /dev/null 2>&1); then
  echo "install-fonts: npm pack @ibm/plex-sans@$version failed; the interface uses DejaVu Sans" >&2
  exit 0
fi
tar -xzf "$work"/ibm-plex-sans-"$version".tgz -C "$work"
woff="$work/package/fonts/complete/woff/IBMPlexSans-Regular.woff"
echo "$woff_sha  $woff" | sha256sum -c --status || {
  echo "install-fonts: IBMPlexSans-Regular.woff does not match its pinned SHA-256" >&2
  exit 1
}
node tools/woff-to-ttf.js "$woff" "$work/IBMPlexSans-Regular.ttf"
echo "$ttf_sha  $work/IBMPlexSans-Regular.ttf" | sha256sum -c --status || {
  echo "install-fonts: IBMPlexSans-Regular.ttf does not match its pinned SHA-256" >&2
  exit 1
}
mkdir -p "$bin/fonts" "$bin/licenses"
# Beside the target first, then moved into place: a half-written font never stands there.
install -m 0644 "$work/IBMPlexSans-Regular.ttf" "$target.tmp" && mv -f "$target.tmp" "$target"
install -m 0644 "$work/package/LICENSE.txt" "$licence.tmp" && mv -f "$licence.tmp" "$licence"
echo "install-fonts: IBM Plex Sans $version in $bin/fonts"

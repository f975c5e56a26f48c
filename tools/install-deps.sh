#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with. Idempotent: apt-get
# runs only when a package is missing, and updates its lists first. With package names as
# arguments it installs those instead, the same way (a benchmark's own tools).
# The last line is what every Debian desktop has (the update tools for desktop and MIME files, a
# session bus that starts itself, the portal, another picture viewer): the tests run beside them
# and build a world without them where they state one.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git lld
  # the test scripts make and read their fixtures with it
  python3
  googletest libgtest-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format-14
  libjpeg62-turbo-dev libturbojpeg0-dev libwebp-dev liblcms2-dev libdeflate-dev libspng-dev
  libopenexr-dev libimath-dev zlib1g-dev libpng-dev libtiff-dev libgif-dev libsquish-dev
  libstb-dev fonts-jetbrains-mono fonts-dejavu-core
  ccache nlohmann-json3-dev libsdl2-dev libx11-dev libepoxy-dev libegl-dev libgl-dev
  libgl1-mesa-dri libegl-mesa0 libimgui-dev xvfb xauth xdotool libxtst-dev
  # a reparenting window manager for the placement tests, and xwininfo and xprop to measure
  openbox x11-utils
  # for the placement tests: window managers that tell the frame after the map (fluxbox),
  # never (twm), and one with its own full screen over a panel (icewm)
  fluxbox twm icewm
  # the X core fonts of SDL's own message box (without them SDL runs zenity or shows nothing)
  xfonts-base
  libpcre2-dev libgcc-12-dev libssl-dev openssl libicu-dev
  libglib2.0-bin libcurl4-openssl-dev
  libdbus-1-dev xclip
  imagemagick
  libvips-tools
  libheif-dev libheif-examples libjxl-dev libraw-dev
  libjxr-dev libjxr-tools libseccomp-dev
  libavif-bin libjxl-tools libjxl-testdata rawtran-doc
  desktop-file-utils dbus-x11 xdg-desktop-portal xdg-desktop-portal-gtk eog
  # a FAT memory card image mounted with FUSE, for the replace tests on a file system without
  # unnamed files or hard links
  fusefat dosfstools fuse3
)
[ $# -eq 0 ] || packages=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

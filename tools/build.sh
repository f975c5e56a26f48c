#!/usr/bin/env bash
# Installs what the build needs and builds everything into build/ (Ninja, RelWithDebInfo), then
# puts the interface's text face into build/bin/fonts.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_WERROR=ON > /dev/null
cmake --build build
bash tools/install-fonts.sh build/bin

#!/usr/bin/env bash
# Installs, builds and runs Lumora with the given arguments (default: --version).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh > /dev/null
if [ $# -eq 0 ]; then set -- --version; fi
exec build/bin/Lumora "$@"

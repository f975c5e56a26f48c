#!/usr/bin/env bash
# Installs, builds and runs Lumora with the given arguments (default: --version). The build's
# output is kept quiet unless it fails: then all of it is shown, errors included.
set -euo pipefail
cd "$(dirname "$0")/.."
log=$(mktemp "${TMPDIR:-/tmp}/lumora-build.XXXXXX")
if ! bash tools/build.sh > "$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "run.sh: the build failed (its output is above)" >&2
    exit 1
fi
rm -f "$log"
if [ $# -eq 0 ]; then set -- --version; fi
exec build/bin/Lumora "$@"

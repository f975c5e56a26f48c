#!/usr/bin/env bash
# Installs, builds and runs Lumora with the given arguments: a picture opens in a window, no
# argument opens the empty window, and the command-line modes (--version, --self-test ...) run
# as they are. The build's output is kept quiet unless it fails: then all of it is shown,
# errors included. Without a display the window cannot open: Lumora says so and ends with 1.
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
exec build/bin/Lumora "$@"

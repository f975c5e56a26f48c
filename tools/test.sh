#!/usr/bin/env bash
# Installs, builds and runs every test: unit tests (plain and ASan+UBSan) and the self-test
# suites. CTest's summary is the last thing printed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 1200

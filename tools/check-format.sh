#!/usr/bin/env bash
# Fails when a C or C++ file of the repository differs from what the root .clang-format makes of
# it (clang-format 14, as Debian ships it), and names the files. Tables that read better by hand
# fence themselves off with "// clang-format off" / "// clang-format on".
#
#   bash tools/check-format.sh          (the test layout.format)
#   bash tools/check-format.sh --fix    (formats them in place)
set -uo pipefail
cd "$(dirname "$0")/.."
fmt=$(command -v clang-format-14 || command -v clang-format) || { echo "clang-format not found"; exit 1; }
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.inc' 2>/dev/null)
if [ ${#files[@]} -eq 0 ]; then echo "no files to check (not a git checkout?)"; exit 1; fi
if [ "${1:-}" = "--fix" ]; then
    "$fmt" -i "${files[@]}"
    exit 0
fi
# One run over every file; each difference is reported as "<file>:<line>:<col>: error: ...".
out=$("$fmt" --dry-run --Werror "${files[@]}" 2>&1)
rc=$?
mapfile -t bad < <(printf '%s\n' "$out" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if [ $rc -ne 0 ] && [ ${#bad[@]} -eq 0 ]; then
    echo "clang-format failed:"
    printf '%s\n' "$out" | head -20
    exit 1
fi
if [ ${#bad[@]} -gt 0 ]; then
    echo "${#bad[@]} file(s) differ from the root .clang-format (bash tools/check-format.sh --fix):"
    printf '  %s\n' "${bad[@]}"
    exit 1
fi
echo "${#files[@]} files match the root .clang-format"

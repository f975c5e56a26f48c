#!/usr/bin/env bash
# Runs one self-test suite for CTest: prints the report when the suite fails, and fails when
# nothing ran at all (a summary of 0 passed and 0 failed). A timing gate that a suite misses is a
# note in the report here, not a failure: the test command runs on machines whose load nobody
# controls, and speed is judged by the benchmarks (bench/). Lumora --self-test run by hand keeps
# its gates.
set -u
export LUMORA_SELFTEST_GATES=report
exe=$1
suite=$2
report=$(mktemp "${TMPDIR:-/tmp}/lumora-report-${suite}.XXXXXX.txt")
trap 'rm -f "$report"' EXIT
"$exe" --self-test "$report" "$suite"
rc=$?
summary=$(tail -n 1 "$report" 2>/dev/null | tr -d '\r')
if [ $rc -ne 0 ]; then
  echo "suite $suite: $rc failure(s)"
  tr -d '\r' < "$report"
  exit 1
fi
case "$summary" in
  "0 passed, 0 failed"*) echo "suite $suite ran no check"; exit 1 ;;
  "") echo "suite $suite wrote no report"; exit 1 ;;
esac
tr -d '\r' < "$report"
exit 0

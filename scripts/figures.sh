#!/bin/sh
# Prints the figures that the last ctest run of a build tree measured (speed,
# frames, memory, fuzzing), which ctest itself keeps in its log: every line a
# test prints with the prefix "figure: ", without it, and the summary of each
# fuzzer's run, which is libFuzzer's own line.
#   figures.sh BUILD_TREE
set -eu
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { test = $3 }
  /^figure: / { print substr($0, 9); next }
  /^Done [0-9]+ runs in [0-9]+ second/ { printf "%s: %s runs in %s s, no crash\n", test, $2, $5 }
' "$log"

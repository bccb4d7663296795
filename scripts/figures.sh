#!/bin/sh
# Prints the figures that the last ctest run of a build tree measured (speed,
# frames, memory, fuzzing), which ctest itself keeps in its log.
#   figures.sh BUILD_TREE
set -eu
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { test = $3 }
  /^(encode_frame|morquill\.dll|objects|picture|throughput|soak|unplugged|stalled|leftovers|blocking reopen|two threads|lost port, two threads|try under way|call times): / { print; next }
  /^port name / { print; next }
  /^(bundle|reproducible): / { print; next }
  /^Done [0-9]+ runs in [0-9]+ second/ { printf "%s: %s runs in %s s, no crash\n", test, $2, $5 }
' "$log"

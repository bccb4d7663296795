#!/bin/sh
# Prints the version a build from SOURCE_DIR carries: the number of
# cmake/version.cmake when HEAD is the version commit (the commit that last
# changed the number's line), NUMBER-dev+gHASH with HEAD's first 10 hex digits
# from any later commit, so one version names one build. Every build reads it
# from here: CMake (cmake/version.cmake), make dist and the firmware.
#   build_version.sh [SOURCE_DIR]
set -eu
src=${1:-$(dirname "$0")/..}
src=$(cd "$src" && pwd -P)
fail() { echo "morquill: $*" >&2; exit 1; }
number=$(sed -n 's/^set(MORQUILL_VERSION \([0-9.]*\))$/\1/p' "$src/cmake/version.cmake")
[ -n "$number" ] || fail "no version number in $src/cmake/version.cmake"
# The version is told by the commit, so a tree without its history cannot be named.
top=$(git -C "$src" rev-parse --show-toplevel 2>/dev/null) && [ "$(cd "$top" && pwd -P)" = "$src" ] ||
  fail "$src is not a git clone: a build's version names its commit; build from a clone (git clone)"
[ "$(git -C "$src" rev-parse --is-shallow-repository)" = false ] ||
  fail "$src is a shallow clone: its version commit may be missing; run git fetch --unshallow"
head=$(git -C "$src" rev-parse HEAD)
set_at=$(git -C "$src" log -1 --format=%H -G'^set.MORQUILL_VERSION ' -- cmake/version.cmake)
if [ "$head" = "$set_at" ]; then
  echo "$number"
else
  echo "$number-dev+g$(echo "$head" | cut -c1-10)"
fi

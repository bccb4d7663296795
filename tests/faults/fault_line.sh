#!/bin/sh
# Runs one Windows fault test under Wine on a virtual line of its own; with
# --unplug it also ends the line's relay (the display "unplugged") the moment
# the program asks for it by creating the file named in MORQUILL_UNPLUG_REQUEST,
# and starts it again on the same links (plugged back in) when the program
# creates the file named in MORQUILL_REPLUG_REQUEST. Each request file is
# deleted once it has been carried out.
#   fault_line.sh [--unplug] BUILD_DIR A B PROGRAM.exe [ARGS...]
# The program sees MORQUILL_TEST_PORT=COMA and MORQUILL_TEST_PEER=COMB.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
wine_scripts="$here/../../cmake/wine"

unplug=false
if [ "${1:-}" = --unplug ]; then
  unplug=true
  shift
fi
if [ $# -lt 4 ]; then
  echo "usage: fault_line.sh [--unplug] BUILD_DIR A B PROGRAM.exe [ARGS...]" >&2
  exit 2
fi
build=$1 a=$2 b=$3
shift 3
[ -f "$build/CMakeCache.txt" ] || { echo "fault_line.sh: $build is not a build tree" >&2; exit 2; }

export MORQUILL_WINE_DIR="$build/wine"
mkdir -p "$MORQUILL_WINE_DIR"
pidfile="$MORQUILL_WINE_DIR/line-$a-$b.pid"
work=""
watcher=""
program=""

relay_alive() {
  [ -d "/proc/$1" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null
}

cleanup() {
  if [ -n "$program" ]; then kill "$program" 2>/dev/null || true; fi
  if [ -n "$watcher" ]; then kill "$watcher" 2>/dev/null || true; fi
  "$wine_scripts/line.sh" stop "$a" "$b"
  if [ -n "$work" ]; then rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# Only one run uses a line at a time (ctest's resource lock), so any work
# folder of this line is a killed run's.
rm -rf "$MORQUILL_WINE_DIR/faults-$a-$b".*

work=$(mktemp -d "$MORQUILL_WINE_DIR/faults-$a-$b.XXXXXX")
"$wine_scripts/line.sh" start "$a" "$b"
export MORQUILL_TEST_PORT="COM$a" MORQUILL_TEST_PEER="COM$b"

if $unplug; then
  unplug_request="$work/unplug.request"
  replug_request="$work/replug.request"
  # Wine shows the Linux root as drive Z:.
  MORQUILL_UNPLUG_REQUEST="Z:$(printf '%s' "$unplug_request" | tr / '\\')"
  MORQUILL_REPLUG_REQUEST="Z:$(printf '%s' "$replug_request" | tr / '\\')"
  export MORQUILL_UNPLUG_REQUEST MORQUILL_REPLUG_REQUEST
  (
    while :; do
      if [ -e "$unplug_request" ]; then
        relay=$(cat "$pidfile" 2>/dev/null || true)
        "$wine_scripts/line.sh" stop "$a" "$b"
        if [ -n "$relay" ]; then
          while relay_alive "$relay"; do sleep 0.01; done
        fi
        rm -f "$unplug_request"
      fi
      if [ -e "$replug_request" ]; then
        "$wine_scripts/line.sh" start "$a" "$b"
        rm -f "$replug_request"
      fi
      sleep 0.02
    done
  ) &
  watcher=$!
fi

# In the background so that an interrupt ends the run at once: the shell
# would run its traps only after a foreground program had finished.
"$wine_scripts/run.sh" "$@" &
program=$!
status=0
wait "$program" || status=$?
program=""
exit $status

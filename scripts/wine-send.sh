#!/bin/sh
# Runs morquill-send by hand under Wine, in the project's own prefix
# (build/win/wine/prefix, 32-bit), on a virtual line this script sets up:
#   scripts/wine-send.sh [MORQUILL-SEND OPTIONS...]   e.g. --pattern border
#   scripts/wine-send.sh --stop                       ends the line
# The line is a socat pty pair, build/win/by-hand/send (the sending end) and
# build/win/by-hand/display (the far end: run morquill-screen or morquill-board
# on it). It stays up between runs, so a display on the far end sees one run
# after another. Without --port the sender gets the sending end by its Unix
# path: under Wine a Unix path names a port as it is, with nothing declared.
# It is none of the tests' lines, so a make test meanwhile does not meet it.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="${MORQUILL_BUILD:-$root/build}"
send_exe="$build/win/bin/morquill-send.exe"
line_dir="$build/win/by-hand"
sending_end="$line_dir/send"
far_end="$line_dir/display"
pid_file="$line_dir/socat.pid"

morquill_scripts="$root/cmake/wine"
. "$morquill_scripts/env.sh"
. "$morquill_scripts/relay.sh"
MORQUILL_WINE_DIR="$build/win/wine"
export MORQUILL_WINE_DIR

if [ "${1:-}" = "--stop" ]; then
  relay_stop "$sending_end" "$pid_file"
  rm -f "$sending_end" "$far_end"
  # The Wine server ends by itself a few seconds after the last program.
  echo "wine-send: the line is stopped"
  exit 0
fi

[ -e "$send_exe" ] || { echo "wine-send: $send_exe is missing; run make build first" >&2; exit 2; }
command -v socat >/dev/null || { echo "wine-send: socat is missing; make build installs it" >&2; exit 2; }
morquill_wine_env "$build/win/CMakeCache.txt"
morquill_wine_prefix

if ! relay_running "$sending_end" "$pid_file" || [ ! -e "$far_end" ]; then
  relay_start "$sending_end" "$far_end" "$pid_file"
  echo "wine-send: the line is up; its far end is $far_end" >&2
  echo "wine-send: watch it with: $build/native/bin/morquill-screen $far_end" >&2
fi

# The Wine server outlives the program and writes to whatever output it got
# (on an unplug, thousands of lines of its own dump): started here with none,
# it is the one the program joins. One already running for the prefix stays.
wineserver </dev/null >/dev/null 2>&1 || true

case " $* " in
  *" --port "* | *" -p "* | *" --port="*) exec wine "$send_exe" "$@" ;;
  *) exec wine "$send_exe" --port "$sending_end" "$@" ;;
esac

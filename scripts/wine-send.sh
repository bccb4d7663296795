#!/bin/sh
# Runs morquill-send by hand under Wine, in the project's own prefix
# (build/win/wine/prefix, 32-bit), on a virtual line this script sets up:
#   scripts/wine-send.sh [MORQUILL-SEND OPTIONS...]   e.g. --pattern border
#   scripts/wine-send.sh --stop                       ends the line and the Wine server
# The line is a socat pty pair, build/win/wine/tty20 (the sending end) and
# tty21 (the far end: run morquill-screen or morquill-board on it). It stays up
# between runs, so a display on the far end sees one run after another. Without
# --port the sender gets tty20 by its Unix path: under Wine a Unix path names a
# port as it is, with nothing declared. The line is not one the tests use.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build="${MORQUILL_BUILD:-$root/build}"
send_exe="$build/win/bin/morquill-send.exe"
[ -e "$send_exe" ] || { echo "wine-send: $send_exe is missing; run make first (make build for the tools)" >&2; exit 2; }

. "$root/cmake/wine/env.sh"
MORQUILL_WINE_DIR="$build/win/wine"
export MORQUILL_WINE_DIR
morquill_wine_env "$build/win/CMakeCache.txt"
sending_end="$MORQUILL_WINE_DIR/tty20"
far_end="$MORQUILL_WINE_DIR/tty21"

if [ "${1:-}" = "--stop" ]; then
  "$root/cmake/wine/line.sh" stop 20 21
  wineserver -k >/dev/null 2>&1 || true
  echo "wine-send: the line and the Wine server are stopped"
  exit 0
fi

morquill_wine_prefix
relay_pid=$(cat "$MORQUILL_WINE_DIR/line-20-21.pid" 2>/dev/null || true)
if [ -z "$relay_pid" ] || ! kill -0 "$relay_pid" 2>/dev/null || [ ! -e "$far_end" ]; then
  "$root/cmake/wine/line.sh" start 20 21
  echo "wine-send: the line is up; its far end is $far_end" >&2
  echo "wine-send: watch it with: build/native/bin/morquill-screen $far_end" >&2
fi

case " $* " in
  *" --port "* | *" -p "* | *" --port="*) exec wine "$send_exe" "$@" ;;
  *) exec wine "$send_exe" --port "$sending_end" "$@" ;;
esac

#!/bin/sh
# morquill-send where no message box can be shown: Wine with no graphics
# driver and no DISPLAY, as on a machine without a desktop (a service, a
# server). The driver's notice for a port that does not exist must still
# reach the console, and the run must end with status 1, not 0.
#   no_display_test.sh SOURCE_DIR WIN_BIN WORK_DIR
set -eu
src=$1 win_bin=$2 work=$3

export MORQUILL_WINE_DIR="$work/wine"
morquill_scripts="$src/cmake/wine"
. "$morquill_scripts/env.sh"
morquill_wine_env "$work"
unset DISPLAY WAYLAND_DISPLAY
# The prefix of its own is kept between runs; only its graphics driver differs
# from the trees' (which have the null driver, whose boxes wait for an OK).
morquill_wine_prefix
if [ ! -f "$WINEPREFIX/.morquill-no-graphics" ]; then
  wine reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f </dev/null >/dev/null 2>&1 || true
  wineserver -w
  touch "$WINEPREFIX/.morquill-no-graphics"
fi

status=0
timeout 60 wine "$win_bin/morquill-send.exe" --port COM99 --pattern border \
  </dev/null >"$work/stdout" 2>"$work/stderr" || status=$?
wineserver -w
if [ "$status" -ne 1 ]; then
  echo "no display: morquill-send exited $status, expected 1; its stderr:" >&2
  cat "$work/stderr" >&2
  exit 1
fi
grep -q '^morquill-send: driver notice: error: CreateFile (could not open the port COM99)' "$work/stderr" || {
  echo "no display: the driver's notice did not reach the console; stderr:" >&2
  cat "$work/stderr" >&2
  exit 1
}
echo "no display: exit 1, notice printed"

#!/bin/sh
# Starts and stops what a test run under Wine shares: one persistent Wine
# server for the build tree's prefix and the session's virtual serial line
# (SESSION_LINE in cmake/wine/ports.cmake, COM12 <-> COM13).
#   session.sh start|stop BUILD_DIR
set -eu

here=$(cd "$(dirname "$0")" && pwd)
morquill_scripts=$here
. "$here/env.sh"
action=$1
MORQUILL_WINE_DIR="$2/wine"
morquill_wine_env "$2/CMakeCache.txt"

line=$(morquill_ports SESSION_LINE)

case "$action" in
  start)
    morquill_wine_prefix
    "$here/line.sh" start $line
    # Detached stdio: the server and the services would otherwise hold the
    # caller's pipes open long after this script has returned.
    wineserver -p </dev/null >/dev/null 2>&1
    wine wineboot </dev/null >/dev/null 2>&1
    ;;
  stop)
    "$here/line.sh" stop $line
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: session.sh start|stop BUILD_DIR" >&2
    exit 2
    ;;
esac

#!/bin/sh
# A virtual null-modem line: socat relays between two ptys whose links
# $MORQUILL_WINE_DIR/ttyA and ttyB the prefix knows as COMA and COMB.
#   line.sh start A B    (returns once both links exist)
#   line.sh stop A B     (ends only the relay that start recorded)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh"
[ -n "${MORQUILL_WINE_DIR:-}" ] || { echo "line.sh: MORQUILL_WINE_DIR is not set" >&2; exit 2; }
action=$1 a=$2 b=$3
pidfile="$MORQUILL_WINE_DIR/line-$a-$b.pid"

case "$action" in
  start)
    mkdir -p "$MORQUILL_WINE_DIR"
    socat pty,raw,echo=0,link="$MORQUILL_WINE_DIR/tty$a" \
          pty,raw,echo=0,link="$MORQUILL_WINE_DIR/tty$b" </dev/null >/dev/null 2>&1 &
    echo $! >"$pidfile"
    i=0
    while [ ! -e "$MORQUILL_WINE_DIR/tty$a" ] || [ ! -e "$MORQUILL_WINE_DIR/tty$b" ]; do
      i=$((i + 1))
      [ $i -le 100 ] || { echo "line.sh: socat made no ptys" >&2; exit 1; }
      sleep 0.05
    done
    ;;
  stop)
    if [ -f "$pidfile" ]; then
      kill "$(cat "$pidfile")" 2>/dev/null || true
      rm -f "$pidfile"
    fi
    ;;
  *)
    echo "usage: line.sh start|stop A B" >&2
    exit 2
    ;;
esac

#!/bin/sh
# A virtual null-modem line: socat relays between two ptys whose links
# $MORQUILL_WINE_DIR/ttyA and ttyB the prefix knows as COMA and COMB.
#   line.sh start A B    (returns once both links exist)
#   line.sh stop A B     (returns once the relay has ended)
# Only the relay that start recorded is ended, and only while that pid is
# still this line's socat: a run killed outright leaves its pid file behind,
# and the pid may have been reused since.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
morquill_scripts=$here
. "$here/env.sh"
[ -n "${MORQUILL_WINE_DIR:-}" ] || { echo "line.sh: MORQUILL_WINE_DIR is not set" >&2; exit 2; }
action=$1 a=$2 b=$3
pidfile="$MORQUILL_WINE_DIR/line-$a-$b.pid"

stop_relay() {
  [ -f "$pidfile" ] || return 0
  pid=$(cat "$pidfile")
  if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "link=$MORQUILL_WINE_DIR/tty$a "; then
    kill "$pid" 2>/dev/null || true
    i=0
    while [ -d "/proc/$pid" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$pid/stat" 2>/dev/null; do
      i=$((i + 1))
      [ $i -le 100 ] || break
      sleep 0.02
    done
  fi
  rm -f "$pidfile"
}

case "$action" in
  start)
    mkdir -p "$MORQUILL_WINE_DIR"
    stop_relay
    # Stale links would let this return before socat has made the new ones.
    rm -f "$MORQUILL_WINE_DIR/tty$a" "$MORQUILL_WINE_DIR/tty$b"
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
    stop_relay
    rm -f "$MORQUILL_WINE_DIR/tty$a" "$MORQUILL_WINE_DIR/tty$b"
    ;;
  *)
    echo "usage: line.sh start|stop A B" >&2
    exit 2
    ;;
esac

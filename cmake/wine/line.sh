#!/bin/sh
# A virtual null-modem line: socat relays between two ptys whose links
# $MORQUILL_WINE_DIR/ttyA and ttyB the prefix knows as COMA and COMB.
#   line.sh start A B    (returns once both links exist)
#   line.sh stop A B     (returns once the relay has ended)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
morquill_scripts=$here
. "$here/env.sh"
. "$here/relay.sh"
[ -n "${MORQUILL_WINE_DIR:-}" ] || { echo "line.sh: MORQUILL_WINE_DIR is not set" >&2; exit 2; }
action=$1 a=$2 b=$3
pidfile="$MORQUILL_WINE_DIR/line-$a-$b.pid"
link_a="$MORQUILL_WINE_DIR/tty$a" link_b="$MORQUILL_WINE_DIR/tty$b"

case "$action" in
  start)
    relay_start "$link_a" "$link_b" "$pidfile"
    ;;
  stop)
    relay_stop "$link_a" "$pidfile"
    rm -f "$link_a" "$link_b"
    ;;
  *)
    echo "usage: line.sh start|stop A B" >&2
    exit 2
    ;;
esac

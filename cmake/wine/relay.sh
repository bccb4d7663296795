# A socat relay between two ptys, known by the links it makes. Sourced by
# line.sh (the tests' lines) and scripts/wine-send.sh (the line by hand):
#   relay_start LINK_A LINK_B PIDFILE   (returns once both links exist)
#   relay_running LINK_A PIDFILE        (true while PIDFILE's pid is that relay)
#   relay_stop LINK_A PIDFILE           (returns once the relay has ended)
# Only the relay that start recorded is ended, and only while that pid is
# still its socat: a run killed outright leaves its pid file behind, and the
# pid may have been reused since.

relay_running() {
  [ -f "$2" ] && tr '\0' ' ' <"/proc/$(cat "$2")/cmdline" 2>/dev/null | grep -q "link=$1 "
}

relay_stop() {
  [ -f "$2" ] || return 0
  pid=$(cat "$2")
  if relay_running "$1" "$2"; then
    kill "$pid" 2>/dev/null || true
    i=0
    while [ -d "/proc/$pid" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$pid/stat" 2>/dev/null; do
      i=$((i + 1))
      [ $i -le 100 ] || break
      sleep 0.02
    done
  fi
  rm -f "$2"
}

relay_start() {
  relay_stop "$1" "$3"
  mkdir -p "$(dirname "$1")" "$(dirname "$2")" "$(dirname "$3")"
  # Stale links would let this return before socat has made the new ones.
  rm -f "$1" "$2"
  socat pty,raw,echo=0,link="$1" pty,raw,echo=0,link="$2" </dev/null >/dev/null 2>&1 &
  echo $! >"$3"
  i=0
  while [ ! -e "$1" ] || [ ! -e "$2" ]; do
    i=$((i + 1))
    [ $i -le 100 ] || { echo "$(basename "$0"): socat made no ptys" >&2; exit 1; }
    sleep 0.05
  done
}

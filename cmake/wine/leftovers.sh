#!/bin/sh
# Runs after the Wine session of a test run has stopped: finds anything the
# run left behind in this build tree: a Wine server for its prefix, a socat
# relay or display process on its lines, work folders, pid files.
#   leftovers.sh BUILD_DIR
set -eu

wine_dir="$1/wine"
prefix="$wine_dir/prefix"
status=0

# Wine's server for a prefix works in /tmp/.wine-UID/server-DEV-INODE of it.
server_dir=""
if [ -d "$prefix" ]; then
  server_dir=$(printf '/tmp/.wine-%s/server-%x-%x' "$(id -u)" \
    "$(stat -c %d "$prefix")" "$(stat -c %i "$prefix")")
fi

# Processes end a moment after being told to; give them a few seconds.
tries=0
while :; do
  found=""
  for p in /proc/[0-9]*; do
    pid=${p#/proc/}
    [ "$pid" = $$ ] && continue
    cmd=$(tr '\0' ' ' <"$p/cmdline" 2>/dev/null) || continue
    case "$cmd" in *leftovers.sh*) continue ;; esac
    case "$cmd" in
      *"$wine_dir/tty"*) found="$found\n  $pid: $cmd" ;;
    esac
    if [ -n "$server_dir" ] && [ "$(readlink "$p/cwd" 2>/dev/null)" = "$server_dir" ]; then
      found="$found\n  $pid: $cmd (Wine server of the prefix)"
    fi
  done
  [ -z "$found" ] && break
  tries=$((tries + 1))
  if [ $tries -ge 50 ]; then
    printf "leftovers: processes still running:$found\n" >&2
    status=1
    break
  fi
  sleep 0.1
done

for f in "$wine_dir"/*; do
  [ -e "$f" ] || continue
  case "${f##*/}" in
    prefix) ;;
    *) echo "leftovers: $f is still there" >&2; status=1 ;;
  esac
done

[ $status -eq 0 ] && echo "figure: leftovers: none (no Wine server, relay or work folder of $1 remains)"
exit $status

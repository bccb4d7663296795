#!/bin/sh
# Shows the whole path working without a display: morquill-send under Wine
# hands pictures to morquill.dll, which writes them to one end of a virtual
# serial line; morquill-screen reads the other end and draws what arrives.
# Then the same line feeds the simulated display board (morquill-board: the
# firmware in a simulated microcontroller, wired to a model of the display).
#   demo.sh [BUILD_DIR]      (default build; needs build/win, build/native and build/avr)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out="$build/demo"
screen_bin="$build/native/bin/morquill-screen"
board_bin="$build/native/bin/morquill-board"
firmware="$build/avr/morquill-display.elf"
send_exe="$build/win/bin/morquill-send.exe"
sample="$root/tools/send/samples/morquill.png"

for f in "$screen_bin" "$board_bin" "$firmware" "$send_exe" "$build/win/bin/morquill.dll"; do
  [ -e "$f" ] || { echo "demo: $f is missing; run make build first" >&2; exit 1; }
done

morquill_scripts="$root/cmake/wine"
. "$morquill_scripts/env.sh"
MORQUILL_WINE_DIR="$build/win/wine"
morquill_wine_env "$build/win/CMakeCache.txt"
# The demo's own line (cmake/wine/ports.cmake): a COM port for the driver, the far end's pty for the display.
line=$(morquill_ports E2E_LINE)
port=COM${line%% *}
display_tty="$MORQUILL_WINE_DIR/tty${line##* }"

rm -rf "$out"
mkdir -p "$out"
screen_pid=""
board_pid=""
cleanup() {
  if [ -n "$screen_pid" ]; then kill "$screen_pid" 2>/dev/null || true; fi
  if [ -n "$board_pid" ]; then kill "$board_pid" 2>/dev/null || true; fi
  "$root/cmake/wine/line.sh" stop $line
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "demo: preparing the Wine prefix (the first time takes a while)"
morquill_wine_prefix
"$root/cmake/wine/line.sh" stop $line
"$root/cmake/wine/line.sh" start $line

# wait_ready NAME PID READY_FILE LOG: until the display program has opened its line.
wait_ready() {
  i=0
  while [ ! -e "$3" ]; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 "$2" 2>/dev/null; then
      echo "demo: $1 did not start:" >&2
      cat "$4" >&2
      exit 1
    fi
    sleep 0.05
  done
}

# stop_display NAME PID STEM: Ctrl+C for the display program, then what it
# printed (STEM.txt, STEM.log); its exit status counts: 130 is the Ctrl+C
# itself, anything else a failure (for morquill-board, a breach of the
# display's contract is one).
stop_display() {
  kill -INT "$2"
  status=0
  wait "$2" || status=$?
  wineserver -w </dev/null >/dev/null 2>&1 || true
  cat "$out/$3.txt"
  cat "$out/$3.log"
  if [ "$status" -ne 130 ]; then
    echo "demo: $1 exited with status $status; why is in its log, above" >&2
    exit 1
  fi
}

"$screen_bin" "$display_tty" --png "$out/screen.png" --pbm "$out/screen.pbm" --scale 6 \
  --print-last --ready-file "$out/ready" >"$out/screen.txt" 2>"$out/screen.log" &
screen_pid=$!
wait_ready morquill-screen "$screen_pid" "$out/ready" "$out/screen.log"

run_send() {
  printf "demo: morquill-send %s\n" "$*"
  wine "$send_exe" --port "$port" "$@" </dev/null
}
run_send "$(winepath -w "$sample" 2>/dev/null || echo "$sample")"
sleep 1
run_send --pattern bar --frames 84 --fps 20
run_send --pattern clock --frames 40 --fps 20
run_send "$(winepath -w "$sample" 2>/dev/null || echo "$sample")"
sleep 0.3

stop_display morquill-screen "$screen_pid" screen
screen_pid=""
echo "demo: the last screen is $out/screen.png"

echo "demo: now through the simulated display board"
"$board_bin" "$display_tty" --firmware "$firmware" --png "$out/board.png" --pbm "$out/board.pbm" --scale 6 \
  --print-last --no-view --ready-file "$out/board-ready" >"$out/board.txt" 2>"$out/board.log" &
board_pid=$!
wait_ready morquill-board "$board_pid" "$out/board-ready" "$out/board.log"
run_send --pattern clock --frames 20 --fps 20
run_send "$(winepath -w "$sample" 2>/dev/null || echo "$sample")"
sleep 0.5

stop_display morquill-board "$board_pid" board
board_pid=""
# Both runs ended on the sample picture: the glass must show what the screen decoded.
if ! cmp -s "$out/screen.pbm" "$out/board.pbm"; then
  echo "demo: the simulated board's glass differs from morquill-screen's last frame" >&2
  exit 1
fi
echo "demo: the simulated board's glass is $out/board.png, the same picture as the screen's"

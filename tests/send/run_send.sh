#!/bin/sh
# Runs morquill-send under Wine in a fresh folder of test files and checks how it ended.
#   run_send.sh EXE WORKDIR STATUS REGEX [--peer TTY BYTES | --unread TTY] [--stdin FILE] [--interrupt S SIGNAL] [--notices N] [--] ARGS...
# --stdin FILE gives FILE (in the folder of test files) as standard input; otherwise /dev/null.
# --interrupt S INT sends SIGINT (Ctrl+C under Wine) S seconds after the start; TERM sends SIGTERM.
# STATUS 0: stderr must be empty and a line of stdout, or its lines joined by
# '|' (for a REGEX that checks their order), must match REGEX.
# Otherwise: stderr must be exactly one line, matching REGEX, and nothing may be sent.
# With --notices, stderr must be N lines, each a driver notice, one matching
# REGEX, and the summary must count the N notices.
# With --peer, the bytes arriving at the far end TTY of the line are counted and must be BYTES.
# With --unread, nothing reads the far end TTY during the run; what filled the
# line is drained afterwards, so that the next test on it starts empty.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
exe=$1 work=$2 want_status=$3 want=$4
shift 4
peer="" want_bytes="" unread=""
if [ "${1:-}" = "--peer" ]; then
  peer=$2 want_bytes=$3
  shift 3
elif [ "${1:-}" = "--unread" ]; then
  unread=$2
  shift 2
fi
input=/dev/null
if [ "${1:-}" = "--stdin" ]; then
  input=$2
  shift 2
fi
interrupt="" stop_signal=INT
if [ "${1:-}" = "--interrupt" ]; then
  interrupt=$2 stop_signal=$3
  shift 3
fi
notices=""
if [ "${1:-}" = "--notices" ]; then
  notices=$2
  shift 2
fi
[ "${1:-}" = "--" ] && shift
command_line="$*"

rm -rf "$work"
mkdir -p "$work"
cd "$work"

# The test files (P4 rows are whole bytes: 84 pixels take 11): a good picture, one of the wrong size, and broken ones.
{ printf 'P4\n84 48\n'; head -c 528 /dev/zero; } >good.pbm
{ printf 'P4\n100 60\n'; head -c 780 /dev/zero; } >big.pbm
{ printf '\211PNG\r\n\032\n'; printf 'this is not what a PNG holds after its signature'; } >corrupt.png
head -c 60 "$root/tools/send/samples/morquill.png" >truncated.png
: >empty.png
printf 'hello, display\n' >notes.txt
cp good.pbm 'bild-ø.pbm'
mkdir -p empty-folder pictures
# Made out of name order; a name in capitals sorts among the others.
cp good.pbm pictures/b.pbm
cp good.pbm pictures/C.pbm
cp good.pbm pictures/a.pbm
printf 'not a picture\n' >pictures/readme.txt
mkdir -p broken
cp corrupt.png broken/corrupt.png
# An animated GIF: two frames, a dark dot at (0, 0) then one more at (1, 0), 300 ms each.
gif_frame() {  # $1: the left edge as an octal escape
  printf '\041\371\004\004\036\000\000\000'                # control: keep the frame, 30 cs
  printf '\054'"$1"'\000\000\000\001\000\001\000\000'       # descriptor: 1 x 1 at (left, 0)
  printf '\002\002\104\001\000'                             # LZW: clear, index 0, end
}
{
  printf 'GIF89a\124\000\060\000\221\000\000'                # 84 x 48, a table of 4 colours
  printf '\000\000\000\377\377\377\000\000\000\377\377\377'
  gif_frame '\000'
  gif_frame '\001'
  printf '\073'
} >anim.gif
# A left-to-right grey ramp: dithered, about half of it is set.
awk 'BEGIN { print "P2 84 48 255"; for (y = 0; y < 48; y++) for (x = 0; x < 84; x++) print int(x * 255 / 83) }' >ramp.pgm

if [ -n "$peer" ]; then
  # A Windows program that opened the far end before may have left it with
  # VMIN 0, where cat takes the first empty read for the end of the file.
  stty -F "$peer" raw -echo min 1 time 0
  # Whatever earlier tests left in the line is drained first, then the far end is read during the run.
  timeout 0.3 cat "$peer" >/dev/null 2>&1 || true
  timeout 30 cat "$peer" >received.bin 2>/dev/null &
  reader=$!
  sleep 0.2
fi

set +e
started=$(date +%s)
if [ -n "$interrupt" ]; then
  # run.sh ends in exec, so the pid is the Windows process's.
  sh "$root/cmake/wine/run.sh" "$exe" "$@" <"$input" >stdout.txt 2>stderr.raw &
  sender=$!
  sleep "$interrupt"
  kill -"$stop_signal" "$sender" 2>/dev/null || true
  wait "$sender"
  status=$?
else
  sh "$root/cmake/wine/run.sh" "$exe" "$@" <"$input" >stdout.txt 2>stderr.raw
  status=$?
fi
took=$(( $(date +%s) - started ))
set -e
# The program writes text-mode CRLF line ends.
tr -d '\r' <stderr.raw >stderr.txt
tr -d '\r' <stdout.txt >stdout.lf

if [ -n "$peer" ]; then
  sleep 0.5
  kill "$reader" 2>/dev/null || true
  wait "$reader" 2>/dev/null || true
fi
if [ -n "$unread" ]; then
  stty -F "$unread" raw -echo min 1 time 0
  timeout 1 cat "$unread" >/dev/null 2>&1 || true
fi

fail() {
  printf 'run_send: %s\n' "$*"
  printf -- '--- command: morquill-send %s\n' "$command_line"
  echo "--- stdout:"
  cat stdout.lf
  echo "--- stderr:"
  cat stderr.txt
  exit 1
}

[ "$status" -eq "$want_status" ] || fail "exit status $status, expected $want_status"
[ ! -e ready.txt ] || fail "the ready file was left behind"
if [ -n "$notices" ]; then
  # No box may hold the run: each is dismissed at once.
  [ "$took" -le 20 ] || fail "took $took s"
  lines=$(wc -l <stderr.txt)
  [ "$lines" -eq "$notices" ] || fail "$lines lines on stderr, expected $notices notices"
  ! grep -qv '^morquill-send: driver notice: ' stderr.txt || fail "a line on stderr is no driver notice"
  grep -Eq -- "$want" stderr.txt || fail "no notice matches: $want"
  grep -Eq "; $notices driver notices?: " stdout.lf || fail "the summary does not list $notices notices"
elif [ "$want_status" -eq 0 ] || [ -n "$interrupt" ]; then
  [ ! -s stderr.txt ] || fail "stderr is not empty"
  grep -Eq -- "$want" stdout.lf || tr '\n' '|' <stdout.lf | grep -Eq -- "$want" ||
    fail "no line of stdout matches: $want"
else
  lines=$(wc -l <stderr.txt)
  [ "$lines" -eq 1 ] || fail "$lines lines on stderr, expected 1"
  grep -Eq -- "$want" stderr.txt || fail "stderr does not match: $want"
  ! grep -Eq 'frames? in' stdout.lf || fail "frames were sent"
fi
if [ -n "$peer" ]; then
  got=$(wc -c <received.bin)
  [ "$got" -eq "$want_bytes" ] || fail "$got bytes arrived at the far end, expected $want_bytes"
  if [ "$got" -gt 0 ]; then
    lead=$(od -An -tx1 -N1 received.bin | tr -d ' ')
    [ "$lead" = "00" ] || fail "the first frame starts with byte $lead, expected 00"
  fi
fi
echo "run_send: ok"

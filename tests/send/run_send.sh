#!/bin/sh
# Runs morquill-send under Wine in a fresh folder of test files and checks how it ended.
#   run_send.sh EXE WORKDIR STATUS REGEX [--peer TTY BYTES | --unread TTY] [--stdin FILE | --stdin-pipe FILE]
#               [--interrupt S SIGNAL] [--notices N] [--ready-never] [--flat-memory KB] [--] ARGS...
# --stdin FILE gives FILE (in the folder of test files) as standard input; otherwise /dev/null.
# --stdin-pipe FILE gives it through a pipe, which has no size to ask for.
# --interrupt S INT sends SIGINT (Ctrl+C under Wine) S seconds after the start; TERM sends SIGTERM.
# STATUS 0: stderr must be empty and a line of stdout, or its lines joined by
# '|' (for a REGEX that checks their order), must match REGEX.
# Otherwise: stderr must be exactly one line, matching REGEX, and nothing may be sent.
# With --notices, stderr must be N lines, each a driver notice, one matching
# REGEX, and the summary must count the N notices.
# With --ready-never, the ready file (ready.txt) must not appear at any time during the run.
# With --flat-memory, the pagefile figure of --resources after the last frame
# may exceed the one after frame 1000 by KB kilobytes at most.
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
input=/dev/null pipe=""
if [ "${1:-}" = "--stdin" ] || [ "${1:-}" = "--stdin-pipe" ]; then
  [ "$1" = "--stdin-pipe" ] && pipe=1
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
ready_never=""
if [ "${1:-}" = "--ready-never" ]; then
  ready_never=1
  shift
fi
flat_kb=""
if [ "${1:-}" = "--flat-memory" ]; then
  flat_kb=$2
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
# A row of 200 pixels at (60000, 47), far beyond the 84 x 48 screen, cleared
# to the background once shown (disposal 2), between two dots. Its LZW data
# has 3-bit codes with a clear code before every two pixels, as the C++ tests'
# GIF writer makes it: 12 times the 9 bytes of 16 pixels, then 8 pixels and the end.
{
  printf 'GIF89a\124\000\060\000\221\000\000'
  printf '\000\000\000\377\377\377\000\000\000\377\377\377'
  gif_frame '\000'
  printf '\041\371\004\010\012\000\000\000'              # control: disposal 2, 10 cs
  printf '\054\140\352\057\000\310\000\001\000\000'      # descriptor: 200 x 1 at (60000, 47)
  printf '\002\161'                                    # LZW minimum code size 2; 113 bytes of data
  i=0
  while [ $i -lt 12 ]; do printf '\004\010\020\040\100\200\000\001\002'; i=$((i + 1)); done
  printf '\004\010\020\040\120\000'
  gif_frame '\001'
  printf '\073'
} >beyond.gif
# Larger than any picture may be (sparse: it takes no disk space).
truncate -s 300M huge.png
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
if [ -n "$pipe" ]; then
  cat "$input" 2>/dev/null | sh "$root/cmake/wine/run.sh" "$exe" "$@" >stdout.txt 2>stderr.raw
  status=$?
elif [ -n "$interrupt" ] || [ -n "$ready_never" ]; then
  # run.sh ends in exec, so the pid is the Windows process's.
  sh "$root/cmake/wine/run.sh" "$exe" "$@" <"$input" >stdout.txt 2>stderr.raw &
  sender=$!
  watcher=""
  if [ -n "$ready_never" ]; then
    ( while kill -0 "$sender" 2>/dev/null; do [ -e ready.txt ] && : >ready.seen; sleep 0.02; done ) &
    watcher=$!
  fi
  if [ -n "$interrupt" ]; then
    sleep "$interrupt"
    kill -"$stop_signal" "$sender" 2>/dev/null || true
  fi
  wait "$sender"
  status=$?
  [ -z "$watcher" ] || wait "$watcher"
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
[ ! -e ready.seen ] || fail "the ready file appeared during the run"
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
if [ -n "$flat_kb" ]; then
  figure() { sed -n "s/^morquill-send: resources after $1: pagefile \([0-9]*\) bytes.*/\1/p" stdout.lf; }
  early=$(figure 'frame [0-9]*')
  late=$(figure 'the last frame, [0-9]*')
  frames=$(sed -n 's/^morquill-send: resources after the last frame, \([0-9]*\):.*/\1/p' stdout.lf)
  [ -n "$early" ] && [ -n "$late" ] || fail "no resource figures after frame 1000 and after the last"
  grew=$((late - early))
  echo "call times: $frames calls kept; pagefile after frame 1000 $early bytes, after the last $late bytes: grew $grew bytes"
  [ "$grew" -le $((flat_kb * 1024)) ] || fail "the pagefile grew by $grew bytes, more than $flat_kb KB"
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

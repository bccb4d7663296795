#!/bin/sh
# Runs one end-to-end case of the whole path: morquill-send under Wine hands
# pictures to morquill.dll, which writes them to COM18; the native
# morquill-screen reads the far end (tty19) and reports what arrived.
#   e2e.sh picture|throughput|soak BUILD_DIR SEND_EXE SCREEN_BIN
# Exit status 0 passed, 1 failed, 2 usage, 77 skipped (ctest SKIP_RETURN_CODE).
# MORQUILL_SOAK_FRAMES (default 100000) sets the length of the soak,
# MORQUILL_SOAK_FPS (default 0: as fast as the driver returns) its pace.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
wine_scripts="$root/cmake/wine"

if [ $# -ne 4 ]; then
  echo "usage: e2e.sh picture|throughput|soak BUILD_DIR SEND_EXE SCREEN_BIN" >&2
  exit 2
fi
case_name=$1 build=$2 send_exe=$3 screen_bin=$4
case "$case_name" in
  picture | throughput | soak) ;;
  *)
    echo "e2e.sh: unknown case '$case_name' (picture, throughput or soak)" >&2
    exit 2
    ;;
esac
[ -f "$build/CMakeCache.txt" ] || { echo "e2e.sh: $build is not a build tree" >&2; exit 2; }

if [ "$case_name" = soak ]; then
  frames=${MORQUILL_SOAK_FRAMES:-100000}
  case "$frames" in
    '' | *[!0-9]*) echo "e2e.sh: MORQUILL_SOAK_FRAMES must be a whole number" >&2; exit 2 ;;
  esac
  # The first figures are taken after frame 1000.
  [ "$frames" -gt 1000 ] || { echo "e2e.sh: MORQUILL_SOAK_FRAMES must be above 1000" >&2; exit 2; }
  # Full speed by default: the line never rests, and on a busy machine the
  # display is often held up with bytes waiting for it, which must not count
  # as silence. A sender or relay held up 20 ms part-way through a frame (when
  # the ptys are full, Wine and socat pass frames on in pieces) is a real quiet
  # spell, though, and the display then drops frames until the line rests.
  soak_fps=${MORQUILL_SOAK_FPS:-0}
  case "$soak_fps" in
    '' | *[!0-9]*) echo "e2e.sh: MORQUILL_SOAK_FPS must be a whole number" >&2; exit 2 ;;
  esac
fi

skip() {
  echo "e2e.$case_name: skipped: $*"
  exit 77
}
if [ -z "$screen_bin" ]; then
  skip "MORQUILL_SCREEN is not set; configure this tree with -DMORQUILL_SCREEN=<native build>/bin/morquill-screen"
fi
[ -x "$screen_bin" ] || skip "$screen_bin does not exist yet; build the native tree first"
[ -f "$send_exe" ] || skip "$send_exe is not built"
command -v socat >/dev/null 2>&1 || skip "socat is not installed; it makes the virtual line"

# The line of these tests: the driver writes COM18, the display reads tty19.
a=18 b=19
port="COM$a"
export MORQUILL_WINE_DIR="$build/wine"
mkdir -p "$MORQUILL_WINE_DIR"
display_tty="$MORQUILL_WINE_DIR/tty$b"

work=""
screen_pid=""
send_pid=""
failed=false

cleanup() {
  if [ -n "$send_pid" ]; then kill "$send_pid" 2>/dev/null || true; fi
  if [ -n "$screen_pid" ]; then
    kill "$screen_pid" 2>/dev/null || true
    wait "$screen_pid" 2>/dev/null || true
  fi
  "$wine_scripts/line.sh" stop "$a" "$b"
  if [ -n "$work" ]; then
    if $failed; then show_logs; fi
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

show_logs() {
  for f in send.out send.err screen.log; do
    [ -f "$work/$f" ] || continue
    echo "--- $f:"
    tr -d '\r' <"$work/$f"
  done
}

fail() {
  failed=true
  echo "e2e.$case_name: FAILED: $*"
  exit 1
}

# line.sh start ends a relay that a run killed outright left behind.
# Only one run uses this line at a time (ctest's resource lock), so any work
# folder of it is a killed run's.
rm -rf "$MORQUILL_WINE_DIR/e2e-$a-$b".*
work=$(mktemp -d "$MORQUILL_WINE_DIR/e2e-$a-$b.XXXXXX")
"$wine_scripts/line.sh" start "$a" "$b"

# Wine shows the Linux root as drive Z:.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

# start_screen RUN_LIMIT_S ARGS...: the display, ready to read, with its own
# time limit so that it cannot outlive a run that was killed outright.
start_screen() {
  limit_s=$1
  shift
  "$screen_bin" "$display_tty" --timeout "$limit_s" --ready-file "$work/ready" "$@" \
    </dev/null >"$work/screen.out" 2>"$work/screen.log" &
  screen_pid=$!
  i=0
  while [ ! -e "$work/ready" ]; do
    i=$((i + 1))
    if [ $i -gt 200 ] || ! kill -0 "$screen_pid" 2>/dev/null; then
      fail "morquill-screen did not get ready on $display_tty"
    fi
    sleep 0.05
  done
  screen_read_start=$(bytes_read_by "$screen_pid")
}

# Bytes the process has read so far (its serial line, after a few KiB at start-up).
bytes_read_by() {
  sed -n 's/^rchar: //p' "/proc/$1/io" 2>/dev/null || true
}

# A run that has sent nothing to the display for this long is stuck, not slow.
stall_limit_s=60

# run_send LIMIT_S ARGS...: morquill-send under Wine, killed after LIMIT_S in
# all or once the display has read nothing for stall_limit_s. In the
# background so that an interrupt ends the run at once.
run_send() {
  limit_s=$1
  shift
  timeout -k 5 "$limit_s" sh "$wine_scripts/run.sh" "$send_exe" --port "$port" "$@" \
    </dev/null >"$work/send.out" 2>"$work/send.err" &
  send_pid=$!
  stalled=false
  last="" still=0
  while kill -0 "$send_pid" 2>/dev/null; do
    sleep 0.5
    now=$(bytes_read_by "$screen_pid")
    [ -n "$now" ] || continue
    if [ "$now" = "$last" ]; then still=$((still + 1)); else still=0; fi
    last=$now
    if [ $still -ge $((stall_limit_s * 2)) ]; then
      stalled=true
      kill "$send_pid" 2>/dev/null || true
      break
    fi
  done
  send_status=0
  wait "$send_pid" || send_status=$?
  send_pid=""
  tr -d '\r' <"$work/send.out" >"$work/send.txt"
  hang="a write to $port may have failed and left the driver's notice box waiting for OK (Wine's null driver shows it to nobody)"
  if $stalled; then
    fail "morquill-send was still running, but nothing reached the display for $stall_limit_s s; killed it: $hang"
  fi
  if [ "$send_status" -eq 124 ] || [ "$send_status" -eq 137 ]; then
    fail "morquill-send did not finish within $limit_s s and was killed: $hang"
  fi
  [ "$send_status" -eq 0 ] || fail "morquill-send ended with status $send_status"
  [ ! -s "$work/send.err" ] || fail "morquill-send wrote to stderr"
}

# stop_screen EXPECTED_BYTES: waits until the display has read what was sent
# (or the line has been quiet for a while), lets a little more arrive so that
# extra frames show, then ends it and reads its summary.
stop_screen() {
  want=$(( $1 + ${screen_read_start:-0} ))
  quiet=0
  last=""
  while kill -0 "$screen_pid" 2>/dev/null; do
    now=$(bytes_read_by "$screen_pid")
    if [ -z "$now" ]; then
      sleep 2  # no /proc/PID/io here: give the line a fixed time instead
      break
    fi
    [ "$now" -lt "$want" ] || break
    if [ "$now" = "$last" ]; then quiet=$((quiet + 1)); else quiet=0; fi
    # Ten seconds without a byte: whatever is missing is not coming.
    [ $quiet -lt 200 ] || break
    last=$now
    sleep 0.05
  done
  sleep 0.3
  kill -TERM "$screen_pid" 2>/dev/null || true
  screen_status=0
  wait "$screen_pid" || screen_status=$?
  screen_pid=""
  [ "$screen_status" -eq 0 ] || fail "morquill-screen ended with status $screen_status"
  screen_line=$(grep '^morquill-screen: [0-9]* frames, ' "$work/screen.log" | tail -n 1 || true)
  [ -n "$screen_line" ] || fail "morquill-screen printed no summary"
  received=$(echo "$screen_line" | sed -n 's/^morquill-screen: \([0-9]*\) frames, .*/\1/p')
  bad=$(echo "$screen_line" | sed -n 's/.* \([0-9]*\) bad, .*/\1/p')
  partial=$(echo "$screen_line" | sed -n 's/.* \([0-9]*\) partial, .*/\1/p')
  bytes=$(echo "$screen_line" | sed -n 's/.* \([0-9]*\) bytes, .*/\1/p')
  screen_picture_sum=$(echo "$screen_line" | sed -n 's/.*, picture fnv1a64 \([0-9a-f]*\).*/\1/p')
}

# The sender's summary: frames, rate, call times, and the picture checksum.
read_send_summary() {
  send_line=$(grep '^morquill-send: [0-9]* frames\{0,1\} in ' "$work/send.txt" | tail -n 1 || true)
  [ -n "$send_line" ] || fail "morquill-send printed no summary"
  sent=$(echo "$send_line" | sed -n 's/^morquill-send: \([0-9]*\) frame.*/\1/p')
  send_fps=$(echo "$send_line" | sed -n 's/.* s, \([0-9.]*\) frames\/s;.*/\1/p')
  call_mean=$(echo "$send_line" | sed -n 's/.* mean \([0-9.]*\),.*/\1/p')
  call_median=$(echo "$send_line" | sed -n 's/.* median \([0-9.]*\),.*/\1/p')
  call_p99=$(echo "$send_line" | sed -n 's/.* p99 \([0-9.]*\),.*/\1/p')
  call_max=$(echo "$send_line" | sed -n 's/.* max \([0-9.]*\).*/\1/p')
  send_picture_sum=$(echo "$send_line" | sed -n 's/.*; picture fnv1a64 \([0-9a-f]*\).*/\1/p')
}

# The display's PBM as 48 lines of 84 characters, '#' dark and '.' clear.
pbm_text() {
  header=$(head -c 9 "$1" | od -An -c | tr -s ' ')
  [ "$header" = " P 4 \n 8 4 4 8 \n" ] || fail "$1 is not an 84 x 48 P4 PBM (header:$header)"
  tail -c +10 "$1" | od -An -v -tu1 | awk '
    { for (i = 1; i <= NF; i++) byte[n++] = $i }
    END {
      for (y = 0; y < 48; y++) {
        line = ""
        for (x = 0; x < 84; x++) {
          v = byte[y * 11 + int(x / 8)]
          line = line (int(v / 2 ^ (7 - x % 8)) % 2 ? "#" : ".")
        }
        print line
      }
    }'
}

# A P4 PBM in exactly the form the display writes, of pseudo-random pixels
# (ZX81 generator): no symmetry, so a mirrored, flipped or shifted picture,
# a wrong bit order or a swapped band all show. Row padding bits are zero.
make_test_pbm() {
  awk 'BEGIN {
    printf "P4\\n84 48\\n"
    s = 1
    for (y = 0; y < 48; y++) {
      for (i = 0; i < 11; i++) {
        s = (75 * s + 74) % 65537
        v = s % 256
        if (i == 10) v = v - v % 16
        printf "\\%03o", v
      }
    }
  }' >"$work/format"
  # The escapes are printf's: awk printing NUL bytes is not portable.
  printf "$(cat "$work/format")" >"$1"
}

# The border pattern as it must look, from its definition rather than from the sender.
border_text() {
  awk 'BEGIN {
    for (y = 0; y < 48; y++) {
      line = ""
      for (x = 0; x < 84; x++) {
        set = x == 0 || y == 0 || x == 83 || y == 47 || (x < 5 && y < 5)
        line = line (set ? "#" : ".")
      }
      print line
    }
  }'
}

line_ms=$(awk 'BEGIN { printf "%.1f", 505 * 10 / 115200 * 1000 }')

case "$case_name" in
  picture)
    # Three pictures, one frame each: a PBM made here, the sample PNG, the border pattern.
    sample="$root/tools/send/samples/morquill.png"
    [ -f "$sample" ] || fail "$sample is missing"
    make_test_pbm "$work/test.pbm"
    [ "$(wc -c <"$work/test.pbm")" -eq 537 ] || fail "the test picture is $(wc -c <"$work/test.pbm") bytes, not 537"
    # What the sender makes of the PNG: the picture it hands to the driver.
    timeout 60 sh "$wine_scripts/run.sh" "$send_exe" --dry-run --show "$(windows_path "$sample")" \
      </dev/null 2>"$work/send.err" | tr -d '\r' | grep -E '^[#.]{84}$' >"$work/sample.txt" ||
      fail "morquill-send --dry-run --show did not show the sample"
    [ "$(wc -l <"$work/sample.txt")" -eq 48 ] || fail "morquill-send --show gave $(wc -l <"$work/sample.txt") rows"

    start_screen 120 --record "$work/record" --picture-checksum
    run_send 60 --fps 0 --checksum "$(windows_path "$work/test.pbm")" "$(windows_path "$sample")" --pattern border
    read_send_summary
    stop_screen $((3 * 505))
    [ "$sent" -eq 3 ] || fail "morquill-send sent $sent frames, not 3"
    [ "$received" -eq 3 ] && [ "$bad" -eq 0 ] && [ "$partial" -eq 0 ] ||
      fail "the display counted $received frames, $bad bad, $partial partial; 3, 0, 0 were sent"

    cmp -s "$work/test.pbm" "$work/record/frame-000001.pbm" || {
      echo "--- sent:"; pbm_text "$work/test.pbm"
      echo "--- arrived:"; pbm_text "$work/record/frame-000001.pbm"
      fail "test.pbm did not arrive as sent"
    }
    pbm_text "$work/record/frame-000002.pbm" >"$work/sample.arrived"
    cmp -s "$work/sample.txt" "$work/sample.arrived" || {
      diff "$work/sample.txt" "$work/sample.arrived" || true
      fail "morquill.png did not arrive as the sender converted it"
    }
    border_text >"$work/border.txt"
    pbm_text "$work/record/frame-000003.pbm" >"$work/border.arrived"
    cmp -s "$work/border.txt" "$work/border.arrived" || {
      diff "$work/border.txt" "$work/border.arrived" || true
      fail "the border pattern arrived changed; its mark belongs top-left"
    }
    [ -n "$send_picture_sum" ] && [ "$send_picture_sum" = "$screen_picture_sum" ] ||
      fail "picture checksums differ: sent ${send_picture_sum:-none}, arrived ${screen_picture_sum:-none}"
    echo "picture: $sent sent, $received received, $bad bad, $partial partial; test.pbm arrived byte for byte," \
      "morquill.png pixel for pixel, the border with its mark top-left; picture fnv1a64 $screen_picture_sum on both ends"
    ;;

  throughput)
    frames=2000
    start_screen 120 --checksum --picture-checksum
    run_send 60 --pattern noise --frames "$frames" --fps 0 --checksum
    read_send_summary
    stop_screen $((frames * 505))
    echo "throughput: $sent sent, $received received, $bad bad, $partial partial, $send_fps frames/s;" \
      "LCD_SendToGfxMemory mean $call_mean ms (median $call_median, p99 $call_p99, max $call_max)" \
      "vs $line_ms ms of line time per frame at 115200 baud"
    [ "$sent" -eq "$frames" ] || fail "morquill-send sent $sent frames, not $frames"
    [ "$received" -eq "$sent" ] && [ "$bad" -eq 0 ] && [ "$partial" -eq 0 ] ||
      fail "$sent frames sent, $received received, $bad bad, $partial partial"
    [ "$bytes" -eq $((frames * 505)) ] || fail "$bytes bytes arrived, not $((frames * 505))"
    [ -n "$send_picture_sum" ] && [ "$send_picture_sum" = "$screen_picture_sum" ] ||
      fail "picture checksums differ: sent ${send_picture_sum:-none}, arrived ${screen_picture_sum:-none}"
    ;;

  soak)
    # Allowed growth of PagefileUsage: the C runtime and Wine may round an allocation up to a few pages.
    slack_bytes=65536
    start_ms=$(date +%s%3N)
    start_screen 360 --checksum --picture-checksum
    run_send 300 --pattern noise --frames "$frames" --fps "$soak_fps" --checksum --resources
    read_send_summary
    stop_screen $((frames * 505))
    run_s=$(awk -v a="$start_ms" -v b="$(date +%s%3N)" 'BEGIN { printf "%.1f", (b - a) / 1000 }')

    figures() {  # figures WHEN FIELD: one number from a resources line
      grep "^morquill-send: resources $1" "$work/send.txt" | sed -n "s/.* $2 \([0-9a-fx]*\).*/\1/p"
    }
    pagefile_first=$(figures "after frame" pagefile)
    pagefile_last=$(figures "after the last" pagefile)
    working_first=$(figures "after frame" "working set")
    working_last=$(figures "after the last" "working set")
    handles_first=$(figures "after frame" handles)
    handles_last=$(figures "after the last" handles)
    probe_first=$(figures "after frame" "fresh handle")
    probe_last=$(figures "after the last" "fresh handle")
    [ -n "$pagefile_first" ] && [ -n "$pagefile_last" ] && [ -n "$probe_first" ] && [ -n "$probe_last" ] ||
      fail "morquill-send printed no resource figures"

    lost=$((sent - received))
    checksum_mismatch=0
    [ -n "$send_picture_sum" ] && [ "$send_picture_sum" = "$screen_picture_sum" ] || checksum_mismatch=1
    corrupted=$((bad + partial + checksum_mismatch))
    echo "soak: $sent sent, $received received, $lost lost, $corrupted corrupted ($bad bad, $partial partial," \
      "picture checksums $([ $checksum_mismatch -eq 0 ] && echo equal || echo DIFFER)); $bytes bytes;" \
      "$send_fps frames/s, $run_s s in all"
    echo "soak: after frame 1000 / after the last: pagefile $pagefile_first / $pagefile_last bytes" \
      "($((pagefile_last - pagefile_first)) bytes), working set $working_first / $working_last bytes," \
      "fresh handle $probe_first / $probe_last, handles $handles_first / $handles_last"

    [ "$sent" -eq "$frames" ] || fail "morquill-send sent $sent frames, not $frames"
    if [ "$lost" -ne 0 ] && [ "$partial" -ne 0 ]; then
      fail "$lost frames lost: the line went quiet mid-frame $partial times (the sender or the relay held up" \
        "for 20 ms), and after each the display dropped frames until the line rested"
    fi
    [ "$lost" -eq 0 ] || fail "$lost frames lost (a negative count is extra frames)"
    [ "$corrupted" -eq 0 ] || fail "$corrupted corrupted: $bad bad, $partial partial, checksum mismatch $checksum_mismatch" \
      "(sent ${send_picture_sum:-none}, arrived ${screen_picture_sum:-none})"
    # Every good frame is 505 bytes and its 504 band bytes map one to one onto
    # the 4032 pixels, so equal picture checksums and this count mean byte for byte.
    [ "$bytes" -eq $((frames * 505)) ] || fail "$bytes bytes arrived, not $((frames * 505))"
    [ $((pagefile_last - pagefile_first)) -le $slack_bytes ] ||
      fail "PagefileUsage grew by $((pagefile_last - pagefile_first)) bytes, more than $slack_bytes, between frame 1000 and the last"
    [ "$probe_first" = "$probe_last" ] ||
      fail "a fresh handle was $probe_first after frame 1000 and $probe_last after the last: handles leak"
    [ "$handles_first" = "$handles_last" ] || fail "the handle count went from $handles_first to $handles_last"
    ;;
esac

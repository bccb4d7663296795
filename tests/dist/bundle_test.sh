#!/bin/sh
# The release bundle tried as a user would: unpacked into an empty folder of a
# fresh Wine prefix, its SHA256SUMS.txt and its own .sha256 checked, its morquill-send.exe run from that
# folder through a virtual line into morquill-screen, and its firmware (the
# .hex, checked to hold the same code as its ELF twin) run in the simulated
# board, driven the same way. The pictures that arrive must be the one sent,
# and no DLL planted beside morquill-send.exe may be loaded (planted/names.txt).
#   bundle_test.sh SOURCE_DIR WIN_TREE FIRMWARE_ELF NATIVE_BIN WORK_DIR VERSION
set -eu
src=$1 win=$2 elf=$3 native_bin=$4 work=$5 version=$6
here=$(cd "$(dirname "$0")" && pwd)
picture="$src/tools/send/samples/morquill.pbm"

rm -rf "$work"
mkdir -p "$work"
export MORQUILL_WINE_DIR="$work/wine"
morquill_scripts="$src/cmake/wine"
. "$morquill_scripts/env.sh"
line=$(morquill_ports E2E_LINE)
port=COM${line%% *}
display_tty="$MORQUILL_WINE_DIR/tty${line##* }"
morquill_wine_env "$work"
cleanup() {
  "$src/cmake/wine/line.sh" stop $line || true
  wineserver -k </dev/null >/dev/null 2>&1 || true
  [ -n "${keep:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "bundle: $*" >&2; keep=1; exit 1; }

python3 "$src/release/bundle.py" --version "$version" --win "$win" --avr "$(dirname "$elf")" \
  --out "$work/dist" >/dev/null
zip="$work/dist/morquill-$version-windows-x86.zip"

morquill_wine_prefix
folder="$WINEPREFIX/drive_c/morquill"
mkdir "$folder"
[ -z "$(ls -A "$folder")" ] || fail "$folder is not empty"
python3 -m zipfile -e "$zip" "$folder"
(cd "$work/dist" && sha256sum --quiet -c "$(basename "$zip").sha256") || fail "the zip's .sha256 does not match it"
(cd "$folder" && sha256sum --quiet -c SHA256SUMS.txt) || fail "SHA256SUMS.txt does not match the unpacked files"
listed=$(wc -l <"$folder/SHA256SUMS.txt")
[ "$listed" -eq $(( $(find "$folder" -type f | wc -l) - 1 )) ] || fail "SHA256SUMS.txt lists $listed files, the zip holds others"
# Unix unzip gives each file the mode of its entry: readable to all, as a download is.
modes=$(python3 -c 'import sys, zipfile; print(" ".join(sorted({oct(i.external_attr >> 16) for i in zipfile.ZipFile(sys.argv[1]).infolist()})))' "$zip")
[ "$modes" = 0o100644 ] || fail "the zip's entries have the modes $modes, not 0o100644 (-rw-r--r--)"
for text in README.txt CHANGELOG.txt LICENSE.txt THIRD-PARTY-NOTICES.txt SHA256SUMS.txt; do
  [ "$(tr -cd '\n' <"$folder/$text" | wc -c)" -eq "$(tr -cd '\r' <"$folder/$text" | wc -c)" ] ||
    fail "$text has lines without CRLF, which old Notepads run together"
done
cp "$picture" "$WINEPREFIX/drive_c/picture.pbm"

# A winmm.dll planted beside morquill-send.exe must never be loaded. With
# winmm=n,b Wine, like Windows, takes a DLL beside the program before its own,
# as the control (a program that imports winmm) shows first.
planted="$win/planted"
control="$WINEPREFIX/drive_c/control"
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winmm=n,b"
mkdir "$control"
cp "$planted/winmm.dll" "$planted/morquill_winmm_importer.exe" "$control/"
(cd "$control" && wine morquill_winmm_importer.exe) >/dev/null 2>&1 || true
[ -e "$control/planted-dll-loaded" ] || fail "a program importing winmm did not load the planted DLL: the check proves nothing"
cp "$planted/winmm.dll" "$folder/"

# The planted-DLL table (planted/names.txt): a DLL of each name planted beside
# the programs, Wine told to prefer each, and its loader's trace read.
table="$here/planted/names.txt"
names=$(sed -n 's/^\([a-z0-9]*\) unloaded$/\1/p' "$table")
[ -n "$names" ] || fail "$table names no DLL"
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;$(echo $names | tr ' ' ',')=n,b"
# was_loaded LOG FOLDER NAME: the trace in LOG shows NAME.dll loaded from FOLDER (C:\FOLDER).
was_loaded() { grep -qiF "Loaded L\"C:\\\\$2\\\\$3.dll\"" "$1"; }
loader="$WINEPREFIX/drive_c/loader"
mkdir "$loader"
cp "$planted/morquill_planted_loader.exe" "$loader/"
for n in $names; do cp "$planted/planted.dll" "$loader/$n.dll"; done
(cd "$loader" && WINEDEBUG=+loaddll wine morquill_planted_loader.exe $(for n in $names; do printf '%s.dll ' $n; done)) \
  >"$work/loader.log" 2>&1 || true
for n in $names; do
  was_loaded "$work/loader.log" loader $n || fail "the control did not load the $n.dll planted beside it: its row proves nothing"
done
for n in $names; do [ -e "$folder/$n.dll" ] || cp "$planted/planted.dll" "$folder/$n.dll"; done
cp "$src/tools/send/samples/morquill.png" "$WINEPREFIX/drive_c/picture.png"
# check_planted LABEL LOG: every row of the table against the trace of LABEL's run in LOG.
check_planted() {
  for n in $names; do
    ! was_loaded "$2" morquill $n || fail "$1 loaded the $n.dll planted beside it"
  done
}
sed -n 's/^program //p' "$table" | while read -r program args; do
  (cd "$folder" && WINEDEBUG=+loaddll wine "$program" $args) >"$work/planted-run.log" 2>&1 ||
    fail "$program $args failed with the DLLs planted beside it: $(grep -v ':trace:' "$work/planted-run.log")"
  check_planted "$program $args" "$work/planted-run.log"
done
planted_count=$(echo $names | wc -w)

# send_into LABEL PROGRAM...: starts PROGRAM on the far end of the line (cmake/wine/ports.cmake),
# runs the bundle's morquill-send from its folder and waits for PROGRAM.
send_into() {
  label=$1
  shift
  "$src/cmake/wine/line.sh" start $line
  rm -f "$work/ready"
  "$@" --ready-file "$work/ready" >"$work/$label.log" 2>&1 &
  far=$!
  i=0
  while [ ! -e "$work/ready" ]; do
    i=$((i + 1))
    [ $i -le 600 ] && kill -0 $far 2>/dev/null || fail "$label did not start: $(cat "$work/$label.log")"
    sleep 0.05
  done
  (cd "$folder" && WINEDEBUG=+loaddll wine morquill-send.exe --port "$port" 'C:\picture.pbm') >"$work/send.log" 2>&1 ||
    fail "the bundle's morquill-send failed: $(grep -v ':trace:' "$work/send.log")"
  check_planted "morquill-send.exe into $label" "$work/send.log"
  wait $far || fail "$label failed: $(cat "$work/$label.log")"
  "$src/cmake/wine/line.sh" stop $line
}

send_into screen "$native_bin/morquill-screen" "$display_tty" --frames 1 --timeout 60 \
  --pbm "$work/screen.pbm"
cmp -s "$picture" "$work/screen.pbm" || fail "morquill-screen shows another picture than the one sent"
[ ! -e "$folder/planted-dll-loaded" ] || fail "morquill-send loaded the winmm.dll planted beside it"

# The .hex back to flash bytes against the ELF's; then the ELF in the simulated board.
avr-objcopy -I ihex -O binary "$folder/morquill-display-$version.hex" "$work/hex.bin"
avr-objcopy -O binary -R .eeprom "$elf" "$work/elf.bin"
cmp -s "$work/hex.bin" "$work/elf.bin" || fail "the bundle's .hex holds other code than $elf"
shown=$("$native_bin/morquill-board" --firmware "$elf" --firmware-version)
[ "$shown" = "morquill-display $version" ] || fail "the firmware says it is '$shown'"

# morquill-flash finds the .hex beside it: with no board on the port it gets
# as far as the port (status 1), not the missing file (status 2).
status=0
(cd "$folder" && wine morquill-flash.exe --port COM99) >"$work/flash.log" 2>&1 || status=$?
[ $status -eq 1 ] && grep -q "COM99 is not there" "$work/flash.log" ||
  fail "the bundle's morquill-flash did not take the .hex beside it (status $status): $(cat "$work/flash.log")"

send_into board "$native_bin/morquill-board" "$display_tty" --firmware "$elf" --no-view \
  --frames 1 --timeout 60 --pbm "$work/glass.pbm"
cmp -s "$picture" "$work/glass.pbm" || fail "the simulated board's glass shows another picture than the one sent"

echo "figure: bundle: $(basename "$zip") unpacked into a fresh prefix, $listed sums match;" \
     "its morquill-send left $planted_count planted DLLs alone and drove morquill-screen and the simulated board (its .hex, $(wc -c <"$work/hex.bin")" \
     "flash bytes, '$shown'): both show the picture sent"

#!/bin/sh
# The release bundle tried as a user would: unpacked into an empty folder of a
# fresh Wine prefix, its SHA256SUMS checked, its morquill-send.exe run from that
# folder through a virtual line into morquill-screen, and its firmware (the
# .hex, checked to hold the same code as its ELF twin) run in the simulated
# board, driven the same way. The pictures that arrive must be the one sent,
# and a DLL planted beside morquill-send.exe must stay unloaded.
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
(cd "$folder" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the unpacked files"
listed=$(wc -l <"$folder/SHA256SUMS")
[ "$listed" -eq $(( $(ls "$folder" | wc -l) - 1 )) ] || fail "SHA256SUMS lists $listed files, the zip holds others"
for text in README.txt LICENSE THIRD-PARTY-NOTICES.txt; do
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
  (cd "$folder" && wine morquill-send.exe --port "$port" 'C:\picture.pbm') >"$work/send.log" 2>&1 ||
    fail "the bundle's morquill-send failed: $(cat "$work/send.log")"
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
     "its morquill-send left a winmm.dll planted beside it alone and drove morquill-screen and the simulated board (its .hex, $(wc -c <"$work/hex.bin")" \
     "flash bytes, '$shown'): both show the picture sent"

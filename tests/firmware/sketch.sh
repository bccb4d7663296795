#!/bin/sh
# The firmware folder as the Arduino IDE builds it (arduino-builder, Debian's
# Arduino AVR core), for one board, into DIR/firmware.ino.elf and .hex; then
# checks that nothing of the core runs: the sketch's main is the firmware's,
# and the core's Timer0 interrupt, init() and setup()/loop() are not linked.
#   sketch.sh SOURCE_DIR FQBN DIR
set -eu
source_dir=$1 fqbn=$2 dir=$3
mkdir -p "$dir"
# Bookworm's avr-gcc 5.4 lacks DECIMAL_DIG, which the packaged core's
# WString.cpp needs; the IDE's own newer compiler has it.
arduino-builder -compile -quiet -hardware /usr/share/arduino-builder -hardware /usr/share/arduino/hardware \
  -tools /usr/bin -prefs 'compiler.cpp.extra_flags=-DDECIMAL_DIG=17' \
  -fqbn "$fqbn" -build-path "$dir" "$source_dir/firmware/firmware.ino" >"$dir/builder.log" 2>&1 || {
  cat "$dir/builder.log" >&2
  echo "sketch.sh: arduino-builder failed for $fqbn" >&2
  exit 1
}
elf=$dir/firmware.ino.elf
symbols=$(avr-nm "$elf")
address_of() { printf '%s\n' "$symbols" | awk -v s="$1" '$3 == s { print $1 }'; }
fail=0
# An interrupt no code handles is an alias of __bad_interrupt.
[ "$(address_of __vector_16)" = "$(address_of __bad_interrupt)" ] || {
  echo "sketch.sh: $fqbn links the core's Timer0 interrupt (TIMER0_OVF_vect)" >&2; fail=1; }
for core_symbol in setup loop init millis initVariant; do
  [ -z "$(address_of "$core_symbol")" ] || { echo "sketch.sh: $fqbn links the core's $core_symbol()" >&2; fail=1; }
done
[ -n "$(address_of morquill_firmware_version)" ] || {
  echo "sketch.sh: $fqbn keeps no morquill_firmware_version" >&2; fail=1; }
exit $fail

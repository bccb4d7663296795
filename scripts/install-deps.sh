#!/bin/sh
# Installs what building and testing morquill needs on Debian 12; a no-op when all is there.
#   install-deps.sh            everything: make, make test, make demo
#   install-deps.sh firmware   the AVR toolchain alone: make firmware
#   install-deps.sh flash      the AVR toolchain and avrdude: make flash
set -eu

# Every package the project needs, named once. Installed without recommended
# packages, so what only a recommendation would bring is named here too:
# llvm-14 for llvm-symbolizer, which the sanitizer tree's leak suppressions
# need to match function names. arduino-builder, arduino-ctags and
# arduino-core-avr: the tests build the firmware folder as the Arduino IDE
# does, and the board's bench runs the core's bootloaders.
avr_toolchain="gcc-avr avr-libc"
flasher="avrdude"
packages="
  cmake make g++ pkg-config
  g++-mingw-w64-i686 mingw-w64-i686-dev
  wine wine32:i386
  socat
  python3
  googletest libbenchmark-dev
  libstb-dev libcli11-dev
  clang libclang-rt-14-dev llvm-14
  $avr_toolchain simavr libsimavr-dev libelf-dev $flasher
  arduino-builder arduino-ctags arduino-core-avr
"
case "${1:-all}" in
  all) ;;
  firmware) packages="make $avr_toolchain" ;;
  flash) packages="make $avr_toolchain $flasher" ;;
  *) echo "install-deps: unknown set '$1' (all, firmware or flash)" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "install-deps: installing:$missing"
# Only a 32-bit package (Wine's) needs the i386 architecture.
case "$missing" in
  *:i386*)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      $sudo dpkg --add-architecture i386
    fi ;;
esac
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing

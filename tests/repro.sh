#!/bin/sh
# Builds morquill.dll a second time in another folder and compares the two
# files byte for byte: no time stamp, no path, nothing of the build machine's.
#   repro.sh SOURCE_DIR TOOLCHAIN_FILE REFERENCE_DLL WORK_DIR GENERATOR BUILD_TYPE
set -eu
src=$1 toolchain=$2 reference=$3 work=$4 generator=$5 build_type=${6:-}
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
cmake -S "$src" -B "$work" -G "$generator" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DMORQUILL_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
cmake --build "$work" --target morquill >/dev/null
if cmp "$reference" "$work/bin/morquill.dll"; then
  echo "figure: morquill.dll: two builds are byte-identical ($(wc -c <"$reference") bytes)"
else
  echo "morquill.dll: a second build differs from $reference" >&2
  exit 1
fi

#!/bin/sh
# Two clean clones of the last commit, at paths of different lengths (one
# with a space, as "C:\Users\A Name" or "My Projects" give), each
# running `make dist` at its own time, in its own time zone and with its own
# umask, give the same zip byte for byte. A difference names the files.
#   reproducible.sh SOURCE_DIR WORK_DIR [JOBS]
set -eu
src=$1 work=$2 jobs=${3:-2}
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/a" "$work/b/a much/longer/path"

# build DIR TZ UMASK: clone and make dist in DIR/morquill; the log is DIR/log.
build() {
  git clone -q "$src" "$1/morquill"
  (cd "$1/morquill" && umask "$3" && TZ=$2 make dist JOBS="$jobs" >"$1/log" 2>&1) ||
    { echo "reproducible: make dist failed in $1:" >&2; tail -n 30 "$1/log" >&2; return 1; }
}

# Each clone's make is its own, not a part of the make that runs the tests.
unset MAKEFLAGS MFLAGS MAKELEVEL
start=$(date +%s)
build "$work/a" UTC 022 &
first=$!
# A few seconds later, so that a build time anywhere shows as a difference.
sleep 3
build "$work/b/a much/longer/path" Pacific/Kiritimati 077 &
second=$!
status=0
wait $first || status=1
wait $second || status=1
[ $status -eq 0 ] || exit 1

a=$(ls "$work"/a/morquill/build/dist/*.zip)
b=$(ls "$work/b/a much/longer/path"/morquill/build/dist/*.zip)
if cmp -s "$a" "$b"; then
  echo "figure: reproducible: $(basename "$a") the same from two clones ($(wc -c <"$a") bytes," \
       "SHA-256 $(sha256sum "$a" | cut -d' ' -f1)), built $(( $(date +%s) - start )) s"
  exit 0
fi
echo "reproducible: two clean builds give different zips:" >&2
for f in "${a%.zip}"/*; do
  cmp -s "$f" "${b%.zip}/$(basename "$f")" || echo "  $(basename "$f") differs" >&2
done
exit 1

#!/bin/sh
# Runs a Windows program under Wine in the private prefix of the build tree
# that holds it; used as CMake's cross-compiling emulator.
#   run.sh PROGRAM.exe [ARGS...]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
morquill_scripts=$here
. "$here/env.sh"
morquill_wine_env "$1"
morquill_wine_prefix
exec wine "$@"

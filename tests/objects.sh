#!/bin/sh
# Checks the driver's own object code: nothing runs at load (no constructor
# lists; DllMain only lets go of the port when the driver is unloaded) and
# nothing is allocated at run time (no reference to an allocator, atexit or
# anything else outside the Windows API and the project itself).
#   objects.sh NM OBJDUMP OBJECT_OR_ARCHIVE...
set -eu
nm=$1 objdump=$2
shift 2

status=0
sections=$("$objdump" -h "$@" | awk '$1 ~ /^[0-9]+$/ {print $2}' | sort -u)
for s in $sections; do
  case "$s" in
    .ctors*|.dtors*|.init_array*|.fini_array*|.CRT*|.tls*)
      echo "objects: section $s would run code at load or unload" >&2
      status=1 ;;
  esac
done

# Allowed: the Windows API (through the import table), the project's own
# functions, GCC's stack probe for large frames, and inline-able memory moves.
undefined=$("$nm" -u "$@" | awk 'NF == 2 && $1 == "U" {print $2}' | sort -u)
for u in $undefined; do
  case "$u" in
    __imp__*|__ZN8morquill*|___chkstk_ms|_memcpy|_memset|_memmove) ;;
    # Declared without dllimport by mingw-w64's headers: reached through the
    # import library's thunk, still the Windows API.
    _AcquireSRWLockExclusive@4|_ReleaseSRWLockExclusive@4) ;;
    # The stack protector's guard and check (tools/common/stack_guard.cpp,
    # linked by morquill_shipped_binary(), whose TLS callback seeding the guard
    # is the one thing that runs at load; dist.headers checks it).
    ___stack_chk_guard|___stack_chk_fail) ;;
    *) echo "objects: the driver refers to $u" >&2; status=1 ;;
  esac
done

[ $status -eq 0 ] && echo "figure: objects: no load-time code, no allocation; $(echo "$undefined" | wc -w) outside references, all Windows API or the project's own"
exit $status

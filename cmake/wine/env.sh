# Shared by the Wine scripts: where a build tree's prefix lives and how it is made.
# Sourced, not run, after setting morquill_scripts to this file's folder.

# morquill_ports NAME: the port numbers that cmake/wine/ports.cmake, the map
# of every line, gives as MORQUILL_NAME (e.g. SESSION_LINE: "12 13").
morquill_ports() {
  sed -n "s/^set(MORQUILL_$1 \([0-9 ]*\))\$/\1/p" "$morquill_scripts/ports.cmake"
}

# Serial ports declared in every prefix: COMn is the pty link $MORQUILL_WINE_DIR/ttyN.
MORQUILL_COM_PORTS=$(morquill_ports DECLARED_PORTS)
[ -n "$MORQUILL_COM_PORTS" ] || { echo "morquill: no ports in $morquill_scripts/ports.cmake" >&2; exit 2; }

# morquill_wine_env PATH: finds the build tree above PATH (the directory that
# holds CMakeCache.txt) unless MORQUILL_WINE_DIR is set, and exports the
# variables every Wine call of this project uses.
morquill_wine_env() {
  if [ -z "${MORQUILL_WINE_DIR:-}" ]; then
    d=$(cd "$(dirname "$1")" && pwd)
    while [ "$d" != / ] && [ ! -f "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
    [ -f "$d/CMakeCache.txt" ] || { echo "morquill: no build tree above $1" >&2; exit 2; }
    MORQUILL_WINE_DIR="$d/wine"
  fi
  export MORQUILL_WINE_DIR
  export WINEPREFIX="$MORQUILL_WINE_DIR/prefix"
  export WINEDEBUG=-all
  export WINEARCH=win32
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # Wine names Unix files in the locale's encoding: without a UTF-8 locale a
  # Windows name outside ASCII cannot be created at all. C.UTF-8 is on every
  # Debian system; the caller's own locale (often none) must not decide.
  export LC_ALL=C.UTF-8
  mkdir -p "$MORQUILL_WINE_DIR"
}

# morquill_wine_prefix: makes the prefix once (null graphics driver, the test
# ports); concurrent callers wait on a lock instead of racing wineboot.
morquill_wine_prefix() {
  [ -f "$WINEPREFIX/.morquill-ready-2" ] && return 0
  (
    flock 9
    [ -f "$WINEPREFIX/.morquill-ready-2" ] && exit 0
    wine wineboot -i </dev/null >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
    # A crashing test program must end, not wait for a debugger forever:
    # with a debugger that cannot start, Wine ends the process at once.
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /d 1 /f \
      </dev/null >/dev/null 2>&1
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
      /d false /f </dev/null >/dev/null 2>&1
    for n in $MORQUILL_COM_PORTS; do
      wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /d "$MORQUILL_WINE_DIR/tty$n" /f \
        </dev/null >/dev/null 2>&1
    done
    # The settings take effect with the next server.
    wineserver -w
    touch "$WINEPREFIX/.morquill-ready-2"
  ) 9>"$MORQUILL_WINE_DIR/.prefix.lock"
}

#!/usr/bin/env bash
# Runs a Windows test program under wine64 in the build tree's private prefix.
# The prefix is made by scripts/wine-prefix.sh; COM ports are mapped away from
# this machine's console before anything can open one.
set -euo pipefail
exe="$1"
shift
build_dir="${ORLIX_WIN_BUILD_DIR:-$(cd "$(dirname "$exe")" && while [ ! -f CMakeCache.txt ] && [ "$PWD" != / ]; do cd ..; done; pwd)}"
export WINEPREFIX="${WINEPREFIX:-$build_dir/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
"$(dirname "$0")/wine-prefix.sh" "$WINEPREFIX"
wine_bin="$(command -v wine64 || echo /usr/lib/wine/wine64)"
if [ -n "${ORLIX_TEST_PTY_A:-}" ] && [ -n "${ORLIX_TEST_PTY_B:-}" ]; then
  # COM5 and COM6 onto the two ends of the test's pty pair. Wine reads its
  # port table when it starts, so the session is ended after the change.
  ports="$WINEPREFIX/orlix-test-ports.reg"
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n"COM5"="%s"\n"COM6"="%s"\n' \
    "$ORLIX_TEST_PTY_A" "$ORLIX_TEST_PTY_B" > "$ports"
  "$wine_bin" regedit /S "$ports" >/dev/null 2>&1
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
fi
exec "$wine_bin" "$exe" "$@"

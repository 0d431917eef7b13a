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
"$(dirname "$0")/wine-prefix.sh" "$WINEPREFIX" ||
  { echo "wine-run: the Wine prefix is not ready; the test does not start" >&2; exit 1; }
wine_bin="$(command -v wine64 || echo /usr/lib/wine/wine64)"
if [ -n "${ORLIX_TEST_PTY_A:-}" ] && [ -n "${ORLIX_TEST_PTY_B:-}" ]; then
  # COM5 and COM6 onto the two ends of the test's pty pair. Wine reads its
  # port table when it starts, so the session is ended after the change.
  ports="$WINEPREFIX/orlix-test-ports.reg"
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n"COM5"="%s"\n"COM6"="%s"\n' \
    "$ORLIX_TEST_PTY_A" "$ORLIX_TEST_PTY_B" > "$ports"
  "$wine_bin" regedit /S "$ports" >/dev/null 2>&1 ||
    { echo "wine-run: regedit of the test ports failed (exit $?)" >&2; exit 1; }
  # Exit 1 from -k only means that the session had already ended.
  rc=0
  wineserver -k 2>/dev/null || rc=$?
  [ "$rc" -le 1 ] || { echo "wine-run: wineserver -k failed (exit $rc)" >&2; exit 1; }
  wineserver -w || { echo "wine-run: wineserver -w failed (exit $?)" >&2; exit 1; }
fi
exec "$wine_bin" "$exe" "$@"

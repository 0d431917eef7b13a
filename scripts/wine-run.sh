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
exec "$wine_bin" "$exe" "$@"

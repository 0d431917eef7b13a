#!/usr/bin/env bash
# The set-up's own check: with one command taken off the PATH it names the
# command and its package and fails; with everything there it is silent.
# Usage: setup_check_test.sh path/to/scripts/setup.sh
set -euo pipefail
setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A PATH of links to every command the check looks for, less the one named
# (and nothing else of this machine's PATH).
mapfile -t wanted < <(bash "$setup" --list-commands)
path_without() {
  local gone=$1 bin="$work/bin-$1" name
  mkdir -p "$bin"
  for name in "${wanted[@]}" wine64; do
    [ "$name" = "$gone" ] && continue
    local real
    real=$(command -v "$name") || continue
    ln -s "$real" "$bin/$name"
  done
  echo "$bin"
}

failures=0
expect() {  # gone, expected message, extra environment...
  local gone=$1 message=$2
  shift 2
  local bin rc=0 out
  bin=$(path_without "$gone")
  out=$(env "$@" PATH="$bin" "$BASH" "$setup" --check-only 2>&1) || rc=$?
  if [ "$rc" -eq 0 ] || ! grep -qF -- "$message" <<<"$out"; then
    echo "FAIL: without $gone: exit $rc, expected '$message', got:"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok: without $gone: $message"
  fi
}

expect wineserver "setup: command 'wineserver' is missing (Debian package wine)"
expect xdotool "setup: command 'xdotool' is missing (Debian package xdotool)"
expect i686-w64-mingw32-g++-posix \
  "setup: command 'i686-w64-mingw32-g++-posix' is missing (Debian package g++-mingw-w64-i686-posix)"
expect ninja "setup: command 'ninja' is missing (Debian package ninja-build)"
expect wine64 "setup: wine64 is missing: not on the PATH and not at $work/none (Debian package wine64)" \
  ORLIX_WINE64="$work/none"

# Everything there: silent, exit 0.
rc=0
out=$(bash "$setup" --check-only 2>&1) || rc=$?
if [ "$rc" -ne 0 ] || [ -n "$out" ]; then
  echo "FAIL: with every command: exit $rc, output:"
  echo "$out"
  failures=$((failures + 1))
else
  echo "ok: with every command the check is silent"
fi
[ "$failures" -eq 0 ]

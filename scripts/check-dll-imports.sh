#!/usr/bin/env bash
# The shipped exe must stand alone: it may import Windows' own DLLs only,
# never a MinGW runtime DLL (libgcc, libstdc++, libwinpthread ...).
set -euo pipefail
exe="$1"
objdump=objdump
command -v i686-w64-mingw32-objdump >/dev/null && objdump=i686-w64-mingw32-objdump
dlls=$("$objdump" -p "$exe" | sed -n 's/.*DLL Name: *//p')
echo "$exe imports: $(echo $dlls)"
bad=$(echo "$dlls" | grep -iE '^(lib|mingw|msys|cyg)' || true)
if [ -n "$bad" ]; then
  echo "error: $exe imports runtime DLLs: $bad" >&2
  exit 1
fi

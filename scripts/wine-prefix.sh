#!/usr/bin/env bash
# Makes a private Wine prefix (once) with every COM port mapped to a harmless
# path, so that nothing under test can reach this machine's console (/dev/ttyS0).
set -euo pipefail
prefix="$1"
export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
stamp="$prefix/.orlix-ready"
[ -f "$stamp" ] && exit 0
mkdir -p "$prefix"
# Wine maps COM1..COMn to /dev/ttyS* when it makes the prefix; the mapping is
# read when a port is opened, so it is replaced before any program runs.
wineboot -u >/dev/null 2>&1 || true
reg_file="$prefix/orlix-ports.reg"
{
  echo 'REGEDIT4'
  echo
  echo '[HKEY_LOCAL_MACHINE\Software\Wine\Ports]'
  for n in $(seq 1 32); do echo "\"COM$n\"=\"/dev/null\""; done
} > "$reg_file"
wine_bin="$(command -v wine64 || echo /usr/lib/wine/wine64)"
"$wine_bin" regedit /S "$reg_file" >/dev/null 2>&1
rm -f "$prefix"/dosdevices/com[0-9]*
wineserver -w || true
touch "$stamp"

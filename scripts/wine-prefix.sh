#!/usr/bin/env bash
# Makes a private Wine prefix (once) with every COM port mapped to a harmless
# path, so that nothing under test can reach this machine's console (/dev/ttyS0).
# The prefix is marked ready only when it was made and the mapping is read
# back from its registry; any failure says what failed and exits non-zero.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: wine-prefix.sh PREFIX_DIRECTORY" >&2; exit 2; }
mkdir -p "$1"
prefix=$(cd "$1" && pwd)  # Wine takes only an absolute prefix path
export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
stamp="$prefix/.orlix-ready"
[ -f "$stamp" ] && exit 0

fail() {
  echo "wine-prefix: $*" >&2
  exit 1
}
for tool in wineboot wineserver; do
  command -v "$tool" >/dev/null || fail "$tool is not on the PATH (Debian package wine); run scripts/setup.sh"
done
wine_bin="$(command -v wine64 || echo /usr/lib/wine/wine64)"
[ -x "$wine_bin" ] || fail "wine64 is missing (Debian package wine64); run scripts/setup.sh"

mkdir -p "$prefix"
log="$prefix/orlix-setup.log"
: >"$log"
# Wine maps COM1..COMn to /dev/ttyS* when it makes the prefix; the mapping is
# read when a port is opened, so it is replaced before any program runs.
wineboot -u >>"$log" 2>&1 || fail "wineboot -u failed (exit $?); see $log"
reg_file="$prefix/orlix-ports.reg"
{
  echo 'REGEDIT4'
  echo
  echo '[HKEY_LOCAL_MACHINE\Software\Wine\Ports]'
  for n in $(seq 1 32); do echo "\"COM$n\"=\"/dev/null\""; done
} > "$reg_file"
"$wine_bin" regedit /S "$reg_file" >>"$log" 2>&1 || fail "regedit of the port map failed (exit $?); see $log"
rm -f "$prefix"/dosdevices/com[0-9]*
# The session ends by itself once its last program has gone; only then is the
# registry on disk, where the mapping is checked.
wineserver -w >>"$log" 2>&1 || fail "wineserver -w failed (exit $?); see $log"
[ -f "$prefix/system.reg" ] || fail "no registry in $prefix after wineboot; see $log"
mapped=$(grep -cE '^"COM([1-9]|[12][0-9]|3[0-2])"="/dev/null"$' "$prefix/system.reg") || mapped=0
[ "$mapped" -eq 32 ] || fail "the port map was not written ($mapped of 32 COM ports mapped to /dev/null in $prefix/system.reg)"
if compgen -G "$prefix/dosdevices/com[0-9]*" >/dev/null; then
  fail "COM links remain in $prefix/dosdevices"
fi
touch "$stamp"

#!/usr/bin/env bash
# The shipped installer (x86, of the i686 exe) cannot run on this machine.
# Checks instead that it was built, that it is a 32-bit program carrying the
# i686 orlix.exe of the win32 build, and that it does, instruction by
# instruction, what the amd64 installer does (the one the tests run under
# wine64): the same files, shortcuts, registry values and removals. makensis
# lists those instructions in the log the build script keeps beside each
# installer.
#
#   compare_installers.sh WIN32_BUILD_DIR AMD64_INSTALLER
set -euo pipefail
win32="$1"
amd64="$2"
name=$(basename "$amd64")
x86="$win32/${name/-amd64-setup.exe/-setup.exe}"
exe="$win32/src/orlix.exe"
for file in "$amd64" "$amd64.log" "$exe" "$x86" "$x86.log"; do
  if [ ! -f "$file" ]; then
    echo "missing: $file (build the win32 and win64 presets)"
    exit 1
  fi
done

machine() {  # the PE header's machine field, in hexadecimal
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read(4096)
offset = struct.unpack_from("<I", data, 0x3C)[0]
assert data[offset:offset + 4] == b"PE\0\0", "not a PE file"
print(hex(struct.unpack_from("<H", data, offset + 4)[0]))
PY
}
status=0
check() {  # what, expected, found
  if [ "$2" = "$3" ]; then
    echo "ok: $1 ($3)"
  else
    echo "FAILED: $1: expected $2, found $3"
    status=1
  fi
}
check "x86 installer is a 32-bit program" 0x14c "$(machine "$x86")"
check "amd64 installer is a 64-bit program" 0x8664 "$(machine "$amd64")"
check "the win32 build's exe is i686" 0x14c "$(machine "$exe")"
carried=$(sed -n 's/^File: "orlix.exe"->"orlix.exe" \([0-9]*\) bytes.*/\1/p' "$x86.log" | head -n 1)
check "the x86 installer carries the i686 exe" "$(stat -c %s "$exe")" "${carried:-none}"

# The instructions of both installers and their uninstallers, without what
# may differ by target: the plug-in and program sizes, the 64-bit registry
# view, the default folder.
instructions() {
  awk '/^(Function|Section): /{on=1} /^Processed /{on=0} on' "$1" |
    grep -v -E '^(SetRegView: 64|!insertmacro: (end of )?OrlixRegView)' |
    sed -E 's/^(File: .*) [0-9]+ bytes.*/\1/'
}
if diff <(instructions "$x86.log") <(instructions "$amd64.log") >/dev/null; then
  echo "ok: same instructions ($(instructions "$amd64.log" | wc -l) lines)"
else
  echo "FAILED: the installers differ:"
  diff <(instructions "$x86.log") <(instructions "$amd64.log") | head -n 40
  status=1
fi
[ "$(instructions "$amd64.log" | grep -c '^File: ')" -gt 0 ] || { echo "FAILED: no File instruction listed"; status=1; }
exit $status

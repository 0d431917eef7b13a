#!/usr/bin/env bash
# Builds the Windows installer with NSIS's makensis.
#
#   packaging/windows/build-installer.sh [--arch x86|amd64] [--exe FILE] [--out DIR]
#                                        [--version X.Y.Z.W] [--name FILE]
#                                        [--pkcs12 FILE [--password-file FILE]]
#
#   --arch     x86 (default): the shipped installer, ORLIX-<version>-setup.exe,
#              of the i686 exe (default build/win32/src/orlix.exe);
#              amd64: ORLIX-<version>-amd64-setup.exe of the x86_64 exe
#              (default build/win64/src/orlix.exe), for the tests under wine64
#   --exe      the orlix.exe to install
#   --out      where the installer goes (default: the folder above the exe's src/)
#   --version  the version to give the installer instead of the exe's own file
#              version (the tests build an "older" one with it)
#   --name     the installer's file name instead of the default one
#   --pkcs12   sign the installer and its uninstaller with this certificate
#              (osslsigncode); --password-file holds the certificate's password
#
# Prints the installer's path. The version comes from the exe's version
# block (src/portable/core/app/version_numbers.h fills it).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

arch=x86
exe=""
out=""
version=""
name=""
pkcs12=""
password_file=""
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) arch="$2"; shift 2 ;;
    --exe) exe="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --version) version="$2"; shift 2 ;;
    --name) name="$2"; shift 2 ;;
    --pkcs12) pkcs12="$2"; shift 2 ;;
    --password-file) password_file="$2"; shift 2 ;;
    -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "build-installer: unknown argument $1" >&2; exit 2 ;;
  esac
done

case "$arch" in
  x86) preset=win32; suffix="" ;;
  amd64) preset=win64; suffix="-amd64" ;;
  *) echo "build-installer: --arch is x86 or amd64" >&2; exit 2 ;;
esac
[ -n "$exe" ] || exe="$root/build/$preset/src/orlix.exe"
if [ ! -f "$exe" ]; then
  echo "build-installer: $exe does not exist (cmake --build --preset $preset)" >&2
  exit 1
fi
exe="$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")"
[ -n "$out" ] || out="$(dirname "$(dirname "$exe")")"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

command -v makensis >/dev/null || { echo "build-installer: makensis missing (apt-get install nsis)" >&2; exit 1; }

# The file version of the exe's version block, read the way makensis reads it.
if [ -z "$version" ]; then
  probe="$(mktemp -d)"
  trap 'rm -rf "$probe"' EXIT
  cat >"$probe/version.nsi" <<EOF
Unicode true
!getdllversion "$exe" v_
!echo "ORLIX-VERSION \${v_1}.\${v_2}.\${v_3}.\${v_4}"
OutFile "$probe/unused.exe"
Section
SectionEnd
EOF
  version="$(makensis -V4 "$probe/version.nsi" 2>&1 | sed -n 's/^ORLIX-VERSION \([0-9.]*\).*/\1/p' | head -n 1)"
  if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    echo "build-installer: no file version in $exe" >&2
    exit 1
  fi
fi
[ -n "$name" ] || name="ORLIX-$version$suffix-setup.exe"

defines=(-DARCH="$arch" -DEXE="$exe" -DOUTFILE="$out/$name" -DVERSION="$version")
if [ -n "$pkcs12" ]; then
  command -v osslsigncode >/dev/null || { echo "build-installer: osslsigncode missing" >&2; exit 1; }
  sign=(osslsigncode sign -pkcs12 "$(cd "$(dirname "$pkcs12")" && pwd)/$(basename "$pkcs12")"
        -n "ORLIX for m410" -h sha256)
  [ -n "$password_file" ] && sign+=(-readpass "$(cd "$(dirname "$password_file")" && pwd)/$(basename "$password_file")")
  # makensis hands the file to sign as the last argument; osslsigncode
  # writes a signed copy, which then replaces it.
  signer="$out/.sign-installer.sh"
  {
    echo '#!/bin/sh'
    echo 'set -e'
    printf '%q ' "${sign[@]}"
    echo '-in "$1" -out "$1.signed"'
    echo 'mv -f "$1.signed" "$1"'
  } >"$signer"
  chmod +x "$signer"
  defines+=(-DSIGN="$signer")
fi

log="$out/$name.log"
# -WX: a warning in the script fails the build. -V4 lists every instruction
# of the installer and the uninstaller, which the tests compare by arch.
rc=0
makensis -WX -V4 "${defines[@]}" "$here/orlix.nsi" >"$log" 2>&1 || rc=$?
[ -n "$pkcs12" ] && rm -f "$signer"
if [ "$rc" -ne 0 ]; then
  tail -n 30 "$log" >&2
  exit 1
fi
echo "$out/$name"

#!/usr/bin/env bash
# Installs with apt-get whatever the build and the tests need and is missing,
# then checks that every command they run is really there. Says nothing when
# everything is already in place. Never adds the i386 architecture: 32-bit
# Windows programs cannot run on these machines anyway.
#
#   scripts/setup.sh               install what is missing, then check
#   scripts/setup.sh --check-only  only check; exit 1 naming what is missing
#   scripts/setup.sh --list-commands  the commands the check looks for
#   scripts/setup.sh --list-packages  the packages it installs
# With --demo first, the same for what scripts/demo.sh needs alone: the
# Linux program's build and run (no tests, tools, sanitizers, Windows).
set -euo pipefail

demo=0
if [ "${1:-}" = "--demo" ]; then
  demo=1
  shift
fi

packages=(
  g++ gcc cmake ninja-build pkg-config python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  wine wine64 fonts-wine xvfb xauth imagemagick xdotool socat tmux
  libncurses-dev
  gcc-multilib g++-multilib qemu-user-static nsis
  systemd lintian adduser dpkg-dev fakeroot util-linux locales
  chrony
  prometheus-node-exporter prometheus
)

# Every command the scripts, the build and the tests call, and the package
# that provides it on Debian 12.
commands=(
  "cmake cmake" "ctest cmake" "ninja ninja-build" "g++ g++" "gcc gcc"
  "pkg-config pkg-config" "python3 python3" "clang clang" "clang++ clang"
  "x86_64-w64-mingw32-gcc-posix gcc-mingw-w64-x86-64-posix"
  "x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix"
  "i686-w64-mingw32-gcc-posix gcc-mingw-w64-i686-posix"
  "i686-w64-mingw32-g++-posix g++-mingw-w64-i686-posix"
  "x86_64-w64-mingw32-windres binutils-mingw-w64-x86-64"
  "i686-w64-mingw32-windres binutils-mingw-w64-i686"
  "i686-w64-mingw32-objdump binutils-mingw-w64-i686"
  "wine wine" "wineboot wine" "wineserver wine"
  "Xvfb xvfb" "xauth xauth" "import imagemagick" "xdotool xdotool"
  "socat socat" "tmux tmux"
  "qemu-i386-static qemu-user-static" "makensis nsis"
  "cpack cmake" "dpkg-deb dpkg" "lintian lintian" "systemd-analyze systemd"
  "unshare util-linux" "setpriv util-linux" "localedef libc-bin" "base64 coreutils"
  "nice coreutils" "renice bsdutils"
  "prometheus-node-exporter prometheus-node-exporter" "promtool prometheus"
)

# Files the build takes from packages rather than commands.
files=(
  "/usr/src/googletest/CMakeLists.txt googletest"
  "/usr/include/gtest/gtest.h libgtest-dev"
  "/usr/include/gmock/gmock.h libgmock-dev"
  "/usr/include/benchmark/benchmark.h libbenchmark-dev"
  "/usr/include/ncurses.h libncurses-dev"
  "/usr/lib32/libc.a gcc-multilib"
  "/usr/lib/gcc/x86_64-linux-gnu/12/32/libstdc++.a g++-multilib"
  "/usr/share/i18n/locales/fr_FR locales"
  "/usr/sbin/chronyd chrony"
  "/usr/bin/chronyc chrony"
)

# What scripts/demo.sh needs: a C and C++ compiler, cmake with ninja, and
# ncurses for the status view (about 57 packages and 87 MB of downloads on a
# fresh Debian 12, against 448 and 687 MB for everything above). The
# commands are those the demo script, cmake's build and the program run;
# those of Debian's essential packages are there on any machine.
demo_packages=(g++ gcc cmake ninja-build libncurses-dev)
demo_commands=(
  "cmake cmake" "ninja ninja-build" "g++ g++" "gcc gcc" "c++ g++" "cc gcc"
  "dirname coreutils" "id coreutils" "chmod coreutils" "rm coreutils"
  "dpkg-query dpkg" "apt-get apt"
)
demo_files=(
  "/usr/include/ncurses.h libncurses-dev"
)
if [ "$demo" -eq 1 ]; then
  packages=("${demo_packages[@]}")
  commands=("${demo_commands[@]}")
  files=("${demo_files[@]}")
fi

# Debian keeps the 64-bit Wine loader off the PATH.
wine64_path="${ORLIX_WINE64:-/usr/lib/wine/wine64}"

check() {
  local missing=0 entry name package
  for entry in "${commands[@]}"; do
    read -r name package <<<"$entry"
    if ! command -v "$name" >/dev/null 2>&1; then
      echo "setup: command '$name' is missing (Debian package $package)" >&2
      missing=1
    fi
  done
  if [ "$demo" -eq 0 ] && ! command -v wine64 >/dev/null 2>&1 && [ ! -x "$wine64_path" ]; then
    echo "setup: wine64 is missing: not on the PATH and not at $wine64_path (Debian package wine64)" >&2
    missing=1
  fi
  for entry in "${files[@]}"; do
    read -r name package <<<"$entry"
    if [ ! -e "$name" ]; then
      echo "setup: file $name is missing (Debian package $package)" >&2
      missing=1
    fi
  done
  if [ "$demo" -eq 0 ] &&
     ! compgen -G '/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null; then
    echo "setup: clang's libFuzzer runtime is missing (Debian package libclang-rt-14-dev)" >&2
    missing=1
  fi
  if [ "$missing" -ne 0 ]; then
    echo "setup: the build and the tests cannot run; install the packages named above" >&2
    return 1
  fi
}

if [ "${1:-}" = "--list-commands" ]; then
  for entry in "${commands[@]}"; do echo "${entry%% *}"; done
  exit 0
fi
if [ "${1:-}" = "--list-packages" ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi
if [ "${1:-}" = "--check-only" ]; then
  check
  exit
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) || status=""
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # The tests start their own chronyd, which never touches the clock, and
  # their own node_exporter on a loopback port; the packages' system services
  # must not start (chronyd would steer this machine's clock, node_exporter
  # and prometheus would listen on every interface). A policy that refuses
  # every start stays only for the install.
  policy=/usr/sbin/policy-rc.d
  own_policy=0
  if [ ! -e "$policy" ]; then
    $sudo sh -c "printf '#!/bin/sh\\nexit 101\\n' > $policy && chmod 755 $policy"
    own_policy=1
    trap 'if [ "$own_policy" -eq 1 ]; then $sudo rm -f "$policy"; fi' EXIT
  fi
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  if [ "$own_policy" -eq 1 ]; then
    $sudo rm -f "$policy"
    own_policy=0
  fi
fi
check

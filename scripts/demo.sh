#!/usr/bin/env bash
# Builds the Linux program if needed and runs it on the built-in simulated
# receiver with a simulated system clock (the host's clock is never touched).
# Without arguments: headless, virtual time as fast as the machine runs,
# 120 s of program time; the journal lines scroll by on standard output.
# Any arguments replace those defaults (--simulate is always among them), e.g.
#   scripts/demo.sh --simulate              # the terminal status view, real time
#   scripts/demo.sh --simulate --no-gui     # headless, real time (Ctrl-C ends)
#
# It installs only what the program needs (scripts/setup.sh --demo: a
# compiler, cmake, ninja, ncurses; never the tests' Wine, MinGW or clang) and
# builds only the program, in its own build directory (build/linux-demo).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
"$root/scripts/setup.sh" --demo
cmake --preset linux-demo >/dev/null
cmake --build --preset linux-demo --target orlix >/dev/null
[ $# -eq 0 ] && set -- --simulate --no-gui --fast
# The demo never drives a real receiver or the real clock: the simulated
# receiver is added when the arguments do not ask for it (the real program is
# started directly, as README says).
simulated=0
for arg in "$@"; do [ "$arg" = "--simulate" ] && simulated=1; done
[ "$simulated" -eq 1 ] || set -- --simulate "$@"
exec "$root/build/linux-demo/src/orlix" --journal-dir "$root/build/demo-journal" "$@"

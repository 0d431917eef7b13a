#!/usr/bin/env bash
# Runs a command with two linked pseudo-terminals, as a null-modem cable:
# ORLIX_TEST_PTY_A and ORLIX_TEST_PTY_B name their ends. The Windows tests
# map COM ports onto them through Wine's port table.
set -euo pipefail
dir=$(mktemp -d /tmp/orlix-pty.XXXXXX)
socat pty,raw,echo=0,link="$dir/a" pty,raw,echo=0,link="$dir/b" 2>/dev/null &
socat_pid=$!
trap 'kill "$socat_pid" 2>/dev/null || true; wait "$socat_pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
for _ in $(seq 1 100); do
  [ -e "$dir/a" ] && [ -e "$dir/b" ] && break
  sleep 0.05
done
export ORLIX_TEST_PTY_A="$(readlink -f "$dir/a")"
export ORLIX_TEST_PTY_B="$(readlink -f "$dir/b")"
"$@"

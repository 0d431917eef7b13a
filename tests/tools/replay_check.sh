#!/usr/bin/env bash
# Runs a replay and checks its outcome: exit code 0 and a closing SUMMARY line
# that starts with the expected counts.
# Usage: replay_check.sh "SUMMARY sentences=N rmc_valid=R ..." replay-command...
set -uo pipefail
expected=$1
shift
output=$("$@")
rc=$?
summary=$(grep '^SUMMARY ' <<<"$output" | tail -n 1)
echo "$summary"
if [ "$rc" -ne 0 ]; then
  echo "replay_check: the replay ended with exit code $rc"
  exit 1
fi
if [ "${summary#"$expected"}" = "$summary" ]; then
  echo "replay_check: expected a summary starting with '$expected'"
  exit 1
fi

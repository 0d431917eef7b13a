#!/usr/bin/env bash
# Builds the Linux program if needed and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
"$root/scripts/setup.sh"
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release --target orlix >/dev/null
journal_dir="$root/build/demo-journal"
exec "$root/build/linux-release/src/orlix" --journal-dir "$journal_dir" \
  --settings "$root/build/demo-settings.reg" "$@"

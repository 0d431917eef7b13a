#!/usr/bin/env bash
# Builds every configuration and runs every test:
#   linux (debug) and linux-asan: all tests under ctest;
#   linux-tsan: the same tests under ThreadSanitizer;
#   fuzz: a bounded pass of each libFuzzer target (FUZZ_SECONDS each, default 30);
#   win32: the shipped 32-bit exe, built, linked and checked for runtime DLLs;
#   win64: the same sources for x86_64, tests run under wine64 in a private prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
"$root/scripts/setup.sh"

passed=0
failed=0
log_dir="$root/build/logs"
mkdir -p "$log_dir"
started=$(date +%s)

step() { echo; echo "=== $* ($(( $(date +%s) - started )) s)"; }

run_ctest() {
  local preset="$1"
  shift
  local log="$log_dir/ctest-$preset.log"
  local rc=0
  ctest --preset "$preset" "$@" >"$log" 2>&1 || rc=$?
  grep -E 'tests passed|tests failed|No tests were found' "$log" | tail -n 1 || tail -n 4 "$log"
  local total bad
  total=$(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  bad=$(sed -n 's/.*, \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n 1)
  total=${total:-0}
  bad=${bad:-0}
  if [ "$rc" -ne 0 ] && [ "$bad" -eq 0 ]; then bad=1; fi
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  if [ "$rc" -ne 0 ]; then
    grep -E -A 30 'FAILED|Failed|\*\*\*' "$log" | head -n 120 || true
  fi
}

build() {
  local preset="$1"
  cmake --preset "$preset" >"$log_dir/configure-$preset.log" 2>&1 ||
    { cat "$log_dir/configure-$preset.log"; exit 1; }
  cmake --build --preset "$preset" >"$log_dir/build-$preset.log" 2>&1 ||
    { grep -E -B2 -A8 'error|Error' "$log_dir/build-$preset.log" | head -n 80; exit 1; }
}

step "linux: build and test"
build linux
run_ctest linux

step "linux-asan: build and test"
build linux-asan
run_ctest linux-asan

step "linux-tsan: build and test"
build linux-tsan
run_ctest linux-tsan

step "fuzz: bounded passes"
build fuzz
seconds="${FUZZ_SECONDS:-30}"
for target in "$root"/build/fuzz/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$root/build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds="$root/fuzz/corpus/$name"
  if (cd "$root/build/fuzz" && "$target" -max_total_time="$seconds" -print_final_stats=1 \
        "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) >"$log_dir/$name.log" 2>&1); then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log_dir/$name.log")
    echo "$name: ${runs:-?} runs, no finding"
    passed=$((passed + 1))
  else
    echo "$name: FINDING"; tail -n 40 "$log_dir/$name.log"
    failed=$((failed + 1))
  fi
done

step "win32: the shipped 32-bit exe"
build win32
if "$root/scripts/check-imports.sh" "$root/build/win32/src/orlix.exe"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

step "win64: build and test under wine64"
build win64
run_ctest win64
wineserver_bin=$(command -v wineserver || true)
[ -n "$wineserver_bin" ] && WINEPREFIX="$root/build/win64/wineprefix" "$wineserver_bin" -k 2>/dev/null || true

step "done"
echo "orlix: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

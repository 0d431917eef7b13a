#!/usr/bin/env bash
# Builds every configuration and runs every test:
#   linux (debug) and linux-asan: all tests under ctest (the plain build also
#     tests the set-up's own check of the commands it relies on);
#   linux-tsan: the same tests under ThreadSanitizer;
#   fuzz: a bounded pass of each libFuzzer target (FUZZ_SECONDS each, default 30);
#   i386: the portable engine and its tests in 32 bits under qemu-i386-static,
#     and the 32-bit replays compared with the 64-bit ones;
#   package: the Debian package (cpack), its contents, lintian, and, as
#     root, dpkg -i, systemd-analyze and the purge;
#   win32: the shipped 32-bit exe (and its installer), built, linked and
#     checked for runtime DLLs;
#   win64: the same sources for x86_64, tests run under wine64 in a private
#     prefix (built before i386, its tests run beside i386, package, win32).
#
# Counting is the same for every configuration: each GoogleTest case once
# (run alone or inside a whole test program), each other ctest entry once,
# each fuzz pass and each check once. Skips are listed with their reason; with
# CI=true a skip not named in tests/expected-skips.txt fails the run, and so
# does a configuration whose ctest finds no tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
"$root/scripts/setup.sh"

log_dir="$root/build/logs"
mkdir -p "$log_dir"
started=$(date +%s)
ci_flag=()
[ "${CI:-}" = "true" ] && ci_flag=(--ci)

total_passed=0
total_failed=0
total_skipped=0
summary=()

step() { echo; echo "=== $* ($(( $(date +%s) - started )) s)"; }

# Adds a configuration's counts to the totals and to the closing table.
count() {  # config passed failed skipped seconds
  total_passed=$((total_passed + $2))
  total_failed=$((total_failed + $3))
  total_skipped=$((total_skipped + $4))
  summary+=("$(printf '%-12s %5d passed %4d failed %4d skipped %5d s' "$1" "$2" "$3" "$4" "$5")")
}

# Runs a configuration's ctest into its JUnit file; ctest_counts reads it.
ctest_run() {  # preset [name of the run] [ctest's own arguments...]
  local preset="$1" run="${2:-$1}"
  shift $(($# < 2 ? $# : 2))
  # Three at a time on the Linux builds: two cores, most tests single-threaded,
  # and the program tests spend most of their time waiting on a running
  # program (orlix_ntp_feed alone a minute), which a third job fills. The
  # Windows entries share one Wine prefix and run alone.
  local ctest_jobs=(-j3)
  [ "$preset" = win64 ] && ctest_jobs=()
  local log="$log_dir/ctest-$run.log" junit="$log_dir/ctest-$run.xml"
  rm -f "$junit"
  ctest --preset "$preset" "${ctest_jobs[@]}" -LE long "$@" --output-junit "$junit" \
        --test-output-size-passed 4000000 --test-output-size-failed 4000000 \
        >"$log" 2>&1 || true  # the JUnit file, read below, holds the verdict
}

ctest_counts() {  # preset start-of-the-configuration [name of the run]
  local preset="$1" t0="$2" run="${3:-$1}"
  local log="$log_dir/ctest-$run.log" junit="$log_dir/ctest-$run.xml"
  local result
  result=$(python3 "$root/scripts/ctest-summary.py" "${ci_flag[@]}" "$preset" "$junit" \
           "$root/tests/expected-skips.txt")
  grep -v '^COUNTS ' <<<"$result"
  read -r _ p f s <<<"$(grep '^COUNTS ' <<<"$result")"
  if [ "$f" -ne 0 ]; then
    grep -E -A 30 'FAILED|Failed|\*\*\*' "$log" | head -n 120 || true
  fi
  count "$run" "$p" "$f" "$s" $((SECONDS - t0))
}

run_ctest() {  # preset [start of the configuration, for its time]
  local preset="$1" t0=${2:-$SECONDS}
  ctest_run "$preset"
  ctest_counts "$preset" "$t0"
}

# The debug builds carry line tables only (-g1): the sanitizers' and the
# tests' stack traces keep their files and lines, and the compiler spends a
# third less time on each test file than with full debug information.
build() {
  local preset="$1"
  cmake --preset "$preset" -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
        >"$log_dir/configure-$preset.log" 2>&1 ||
    { cat "$log_dir/configure-$preset.log"; exit 1; }
  cmake --build --preset "$preset" >"$log_dir/build-$preset.log" 2>&1 ||
    { grep -E -B2 -A8 'error|Error' "$log_dir/build-$preset.log" | head -n 80; exit 1; }
}

for preset in linux linux-asan linux-tsan; do
  step "$preset: build and test"
  t0=$SECONDS
  build "$preset"
  echo "built in $((SECONDS - t0)) s"
  run_ctest "$preset" "$t0"
done

step "fuzz: bounded passes"
t0=$SECONDS
build fuzz
seconds="${FUZZ_SECONDS:-30}"
fuzz_passed=0
fuzz_failed=0
fuzz_one() {  # target; runs in the background, verdict in $log_dir/<name>.verdict
  local target="$1" name
  name=$(basename "$target")
  local corpus="$root/build/fuzz/corpus/$name" seeds="$root/fuzz/corpus/$name"
  mkdir -p "$corpus"
  rm -f "$log_dir/$name"-*  # the findings of an earlier run (crash-, leak-, timeout-, oom-...)
  local args=(-max_total_time="$seconds" -max_len=4096 -print_final_stats=1
    -artifact_prefix="$log_dir/$name-" "$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  if (cd "$root/build/fuzz" && "$target" "${args[@]}" >"$log_dir/$name.log" 2>&1); then
    echo pass >"$log_dir/$name.verdict"
  else
    echo fail >"$log_dir/$name.verdict"
  fi
}
targets=("$root"/build/fuzz/fuzz/*_fuzz)
[ -x "${targets[0]}" ] || { echo "fuzz: no targets were built"; targets=(); fuzz_failed=1; }
# Two at a time: each pass is one process on one core.
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  pids=()
  for target in "${targets[@]:i:2}"; do
    fuzz_one "$target" &
    pids+=($!)
  done
  wait "${pids[@]}"
done
for target in "${targets[@]}"; do
  name=$(basename "$target")
  if [ "$(cat "$log_dir/$name.verdict")" = pass ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log_dir/$name.log")
    echo "$name: ${runs:-?} runs, no finding"
    fuzz_passed=$((fuzz_passed + 1))
  else
    echo "$name: FINDING"; tail -n 40 "$log_dir/$name.log"
    sed -n '/INFO: Seed:/{p;q}' "$log_dir/$name.log"
    # The input itself, so that a finding on a machine that is gone can be
    # replayed: base64 -d > input; build/fuzz/fuzz/<target> input
    for found in "$log_dir/$name"-*; do
      [ -f "$found" ] || continue
      echo "input $(basename "$found") ($(stat -c %s "$found") bytes), base64:"
      head -c 65536 "$found" | base64 -w 76
    done
    fuzz_failed=$((fuzz_failed + 1))
  fi
done
count fuzz "$fuzz_passed" "$fuzz_failed" 0 $((SECONDS - t0))

# The Windows tests run one at a time under Wine (one prefix), which leaves
# a core idle for most of their minutes; the 32-bit steps (qemu runs the
# 32-bit test program as one process, dpkg works one package at a time) fill
# it. So the win64 build comes first, on both cores (its Wine prefix made
# beside it), then its tests run beside the i386 and package steps and the
# shipped 32-bit exe's build, which are niced so that the Windows tests,
# some of them on a clock of their own, keep their core.
step "win64: build (its tests run beside the steps below)"
win64_t0=$SECONDS
prefix="$root/build/win64/wineprefix"
prefix_log="$log_dir/wine-prefix.log"
("$root/scripts/wine-prefix.sh" "$prefix") >"$prefix_log" 2>&1 &
prefix_pid=$!
build win64
echo "built in $((SECONDS - win64_t0)) s"
win64_tests=true
if ! wait "$prefix_pid"; then
  cat "$prefix_log"
  echo "win64: the Wine prefix could not be made; the Windows tests do not start"
  win64_tests=false
fi
# The i686 installer's comparison needs the win32 build: it runs after it.
i686_installer_test='^orlix_installer_i686$'
if $win64_tests; then
  ctest_run win64 win64 -E "$i686_installer_test" &
  win64_pid=$!
fi

win32_log="$log_dir/win32-build.log"
(renice -n 10 -p "$BASHPID" >/dev/null && build win32) >"$win32_log" 2>&1 &
win32_pid=$!

step "i386: the engine in 32 bits under qemu"
t0=$SECONDS
i386_out=$(bash "$root/scripts/test-i386.sh" 2>&1) || true  # its COUNTS line holds the verdict
grep -v '^COUNTS ' <<<"$i386_out" | tail -n 40
read -r _ p f s <<<"$(grep '^COUNTS ' <<<"$i386_out" | tail -n 1)"
[ -n "${f:-}" ] || { p=0; f=1; s=0; echo "i386: no counts from test-i386.sh"; }
count i386 "$p" "$f" "$s" $((SECONDS - t0))

step "package: the Debian package, built, checked, installed and purged"
t0=$SECONDS
package_args=()
[ "$(id -u)" -eq 0 ] || package_args=(--no-install)  # dpkg -i needs root
if nice bash "$root/scripts/package-deb.sh" "${package_args[@]}" >"$log_dir/package-deb.log" 2>&1 &&
   [ "$(tail -n 1 "$log_dir/package-deb.log")" = "package-deb: passed" ]; then
  grep '^package-deb:' "$log_dir/package-deb.log"
  count package 1 0 0 $((SECONDS - t0))
else
  tail -n 40 "$log_dir/package-deb.log"
  count package 0 1 0 $((SECONDS - t0))
fi

step "win32: the shipped 32-bit exe (built beside the steps above)"
t0=$SECONDS
win32_built=true
wait "$win32_pid" || win32_built=false
cat "$win32_log"
if $win32_built && "$root/scripts/check-dll-imports.sh" "$root/build/win32/src/orlix.exe"; then
  count win32 1 0 0 $((SECONDS - t0))
else
  count win32 0 1 0 $((SECONDS - t0))
fi

step "win64: the tests under wine64 (run beside the steps above)"
if $win64_tests; then
  wait "$win64_pid" || true  # the JUnit file holds the verdict
  ctest_counts win64 "$win64_t0"
  # The two installers, built from the same sources, compared (an entry of
  # the win64 tree, run once the other ctest in that tree has ended).
  t0=$SECONDS
  ctest_run win64 win64-i686 -R "$i686_installer_test"
  ctest_counts win64 "$t0" win64-i686
  # Exit 1 from -k only means that the session had already ended.
  rc=0
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || rc=$?
  [ "$rc" -le 1 ] || echo "win64: wineserver -k failed (exit $rc)"
else
  count win64 0 1 0 $((SECONDS - win64_t0))
fi

step "done"
printf '%s\n' "${summary[@]}"
echo "orlix: $total_passed passed, $total_failed failed, $total_skipped skipped"
[ "$total_failed" -eq 0 ]

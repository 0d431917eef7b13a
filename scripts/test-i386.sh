#!/usr/bin/env bash
# The engine in 32 bits: builds the linux-i386 preset (i686, static, 64-bit
# time_t), runs its test program under qemu-i386-static (called directly, no
# binfmt registration), and replays every capture of ../shared/captures with
# the 32-bit and the 64-bit replay tools, whose outputs must be identical byte
# for byte. This proves the portable engine's arithmetic in 32 bits; the
# Windows backends of the i686 exe do not run here.
#
#   scripts/test-i386.sh [--no-build] [--time-native]
#
#   --no-build     use the builds as they are
#   --time-native  also run the 64-bit test program (build/linux) and print
#                  both wall times
#
# Prints pass/fail/skip counts per test suite, one line per replay
# comparison, then a line "i386: N passed, N failed, N skipped" (every test
# and every comparison counted once) and last "COUNTS P F S", as
# scripts/ctest-summary.py ends. Exit status 0 when nothing failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=1
time_native=0
for arg in "$@"; do
  case "$arg" in
    --no-build) build=0 ;;
    --time-native) time_native=1 ;;
    *) echo "test-i386: unknown argument $arg" >&2; exit 2 ;;
  esac
done

# Every test of the test program runs here, the Linux backends' ones
# included (qemu's user mode forwards the pty ioctls they use). What stays
# 64-bit only: the terminal view's screen test (orlix_screen: the Linux
# program needs ncurses, which this machine has for 64 bits only), the
# sanitizer builds, the fuzzers and the benchmarks.

qemu=$(command -v qemu-i386-static || true)
if [ -z "$qemu" ]; then
  echo "test-i386: qemu-i386-static missing (apt-get install qemu-user-static)" >&2
  exit 1
fi
log_dir="$root/build/logs"
mkdir -p "$log_dir"

if [ "$build" -eq 1 ]; then
  started=$(date +%s)
  if ! { cmake --preset linux-i386 && nice cmake --build --preset linux-i386; } \
      >"$log_dir/build-linux-i386.log" 2>&1; then
    grep -E -B2 -A8 'error|Error' "$log_dir/build-linux-i386.log" | head -n 80
    echo "i386: 0 passed, 1 failed, 0 skipped"
    echo "COUNTS 0 1 0"
    exit 1
  fi
  # The 64-bit replay tools, for the comparison.
  if ! { [ -f build/linux/CMakeCache.txt ] || cmake --preset linux; } >>"$log_dir/build-linux-i386.log" 2>&1 ||
     ! nice cmake --build --preset linux --target orlix-replay orlix-pulse-replay \
       >>"$log_dir/build-linux-i386.log" 2>&1; then
    tail -n 40 "$log_dir/build-linux-i386.log"
    echo "i386: 0 passed, 1 failed, 0 skipped"
    echo "COUNTS 0 1 0"
    exit 1
  fi
  echo "build: $(( $(date +%s) - started )) s"
fi

passed=0
failed=0
skipped=0

# --- the test program under qemu ------------------------------------------
tests32="$root/build/linux-i386/tests/orlix_tests"
xml="$log_dir/i386-tests.xml"
rm -f "$xml"
start_ns=$(date +%s%N)
"$qemu" "$tests32" --gtest_color=no --gtest_output="xml:$xml" \
  >"$log_dir/i386-tests.log" 2>&1
rc=$?
qemu_ms=$(( ($(date +%s%N) - start_ns) / 1000000 ))
if [ ! -s "$xml" ]; then
  tail -n 40 "$log_dir/i386-tests.log"
  echo "test program under qemu: no result (exit $rc)"
  failed=$((failed + 1))
else
  counts=$(python3 - "$xml" "$root/tests/expected-skips.txt" "${CI:-}" <<'EOF'
import fnmatch
import sys
import xml.etree.ElementTree as ET
suites = ET.parse(sys.argv[1]).getroot().findall("testsuite")
# Skips expected in this configuration; with CI=true any other one fails.
expected = []
with open(sys.argv[2], encoding="utf-8") as names:
    for line in names:
        parts = line.split(None, 2)
        if len(parts) == 3 and not parts[0].startswith("#") and fnmatch.fnmatch("i386", parts[0]):
            expected.append((parts[1], parts[2].strip()))
ci = sys.argv[3] == "true"
totals = [0, 0, 0]
for suite in suites:
    p = f = s = 0
    for case in suite.findall("testcase"):
        name = f"{suite.get('name')}.{case.get('name')}"
        if case.find("failure") is not None or case.find("error") is not None:
            f += 1
            print(f"  FAILED {name}", file=sys.stderr)
        elif case.get("result") == "skipped" or case.find("skipped") is not None:
            s += 1
            node = case.find("skipped")
            note = (node.get("message", "") if node is not None else "").strip()
            reason = next((r for pattern, r in expected if fnmatch.fnmatch(name, pattern)), None)
            if reason is None:
                print(f"  SKIPPED {name}: {note}  (NOT EXPECTED on this machine)", file=sys.stderr)
                if ci:
                    f += 1
            else:
                print(f"  skipped {name}: {note}  (expected: {reason})", file=sys.stderr)
        elif case.get("status") == "notrun":
            continue
        else:
            p += 1
    print(f"{suite.get('name')}: {p} passed, {f} failed, {s} skipped", file=sys.stderr)
    totals = [totals[0] + p, totals[1] + f, totals[2] + s]
print(*totals)
EOF
)
  read -r p f s <<<"$counts"
  passed=$((passed + p))
  failed=$((failed + f))
  skipped=$((skipped + s))
  # A crash after the last test, or a failure the report does not show.
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then
    echo "test program under qemu ended with $rc"
    failed=$((failed + 1))
  fi
  [ "$f" -gt 0 ] && grep -E -A 20 '^\[  FAILED  \]|Failure' "$log_dir/i386-tests.log" | head -n 80
fi
echo "32-bit test program under qemu: ${qemu_ms} ms"

if [ "$time_native" -eq 1 ] && [ -x "$root/build/linux/tests/orlix_tests" ]; then
  start_ns=$(date +%s%N)
  "$root/build/linux/tests/orlix_tests" --gtest_color=no \
    >"$log_dir/native-tests.log" 2>&1
  native_ms=$(( ($(date +%s%N) - start_ns) / 1000000 ))
  echo "64-bit test program, native: ${native_ms} ms (build/linux, $(grep -m1 CMAKE_BUILD_TYPE: build/linux/CMakeCache.txt | cut -d= -f2))"
fi

# --- 32-bit and 64-bit replays, byte for byte ------------------------------
replay32="$root/build/linux-i386/tools/orlix-replay"
replay64="$root/build/linux/tools/orlix-replay"
pulse32="$root/build/linux-i386/tools/orlix-pulse-replay"
pulse64="$root/build/linux/tools/orlix-pulse-replay"
captures="$(cd "$root/.." && pwd)/shared/captures"
out_dir="$log_dir/i386-replays"
rm -rf "$out_dir"
mkdir -p "$out_dir"
# Local times in the replays follow TZ; both sides read the same zone file.
export TZ=Europe/Paris

# The scanner's byte-level journal lines (level 5) name places in its
# receive buffer by address; those differ from run to run and between the
# two builds. They are written as offsets from the buffer's start (the
# address after the first "From"), which must agree.
cat >"$out_dir/offsets.py" <<'PY'
import re, sys
text = sys.stdin.buffer.read().decode("latin-1")
first = re.search(r"From (0x[0-9a-f]+)", text)
if first:
    base = int(first.group(1), 16)
    def offset(match):
        value = int(match.group(0), 16)
        return f"rx+{value - base}" if base <= value < base + 65536 else match.group(0)
    text = re.sub(r"0x[0-9a-f]{5,}", offset, text)
sys.stdout.buffer.write(text.encode("latin-1"))
PY

compare() {  # name, the 32-bit tool, the 64-bit tool, then their arguments
  local name="$1" tool32="$2" tool64="$3"
  shift 3
  "$qemu" "$tool32" "$@" 2>&1 | python3 "$out_dir/offsets.py" >"$out_dir/$name.32"
  local rc32=${PIPESTATUS[0]}
  "$tool64" "$@" 2>&1 | python3 "$out_dir/offsets.py" >"$out_dir/$name.64"
  local rc64=${PIPESTATUS[0]}
  if [ "$rc32" -eq "$rc64" ] && [ -s "$out_dir/$name.64" ] && cmp -s "$out_dir/$name.32" "$out_dir/$name.64"; then
    echo "replay $name: identical ($(wc -l <"$out_dir/$name.64") lines)"
    passed=$((passed + 1))
  else
    echo "replay $name: DIFFERENT (exit $rc32 / $rc64)"
    diff "$out_dir/$name.32" "$out_dir/$name.64" | head -n 20
    failed=$((failed + 1))
  fi
}

if [ ! -d "$captures" ]; then
  echo "replays: no captures in $captures"
  failed=$((failed + 1))
else
  for capture in "$captures"/*.log; do
    name=$(basename "$capture" .log)
    for chunk in 1 64 1024; do
      compare "$name.chunk$chunk" "$replay32" "$replay64" \
        --chunk "$chunk" --trace-level 6 --journal "$capture"
    done
    # The binary capture through the TSIP decoder as well.
    if head -c 4096 "$capture" | grep -q -i 'tsip'; then
      for chunk in 1 64 1024; do
        compare "$name.tsip.chunk$chunk" "$replay32" "$replay64" \
          --tsip --chunk "$chunk" --trace-level 6 --journal "$capture"
      done
    fi
  done
fi
compare "pulse-replay.example" "$pulse32" "$pulse64" "$root/tools/pulse_replay/example.txt"

echo "i386: $passed passed, $failed failed, $skipped skipped"
echo "COUNTS $passed $failed $skipped"
[ "$failed" -eq 0 ]

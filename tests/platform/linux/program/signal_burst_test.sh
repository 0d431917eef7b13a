#!/usr/bin/env bash
# Stops the program with bursts of signals at every moment of its life: while
# it starts, while it runs, and while it is already stopping. Every run must
# end with status 0 and without a sanitizer report (built with the
# linux-asan preset, this is the AddressSanitizer check of the stop).
# Usage: signal_burst_test.sh path/to/orlix [runs]
#
# The runs take turns: the simulated program, the real one as the service
# with no port (under setpriv without CAP_SYS_TIME: it cannot touch this
# machine's clock), and the real one ending by its own time limit while the
# signals come, so that they meet a stop that they did not start.
set -uo pipefail
orlix=$1
runs=${2:-40}
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/settings.reg" <<'EOF'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Velmor\ORLIX]
"COMPort"=dword:00000000
"TraceLevel"=dword:00000005
EOF

real=()
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv >/dev/null || { echo "signal_burst_test: needs setpriv"; exit 1; }
  real=(setpriv --bounding-set -sys_time --inh-caps -all --)
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
failures=0
for run in $(seq "$runs"); do
  dir="$work/run$run"
  mkdir -p "$dir"
  limit=100000
  if [ $((run % 3)) -eq 2 ]; then limit=0.$((RANDOM % 3 + 1)); fi
  if [ $((run % 3)) -eq 0 ]; then
    command=("$orlix" --simulate --no-gui --fast --for 100000 --journal-dir "$dir/journal")
  else
    command=("${real[@]}" "$orlix" --service --for "$limit" --settings "$work/settings.reg"
             --journal-dir "$dir/journal")
  fi
  RUNTIME_DIRECTORY="$dir" "${command[@]}" >"$dir/out" 2>"$dir/err" &
  pid=$!
  # From the first instant to well after the start, spread over the runs.
  delay=$(awk -v r="$run" -v n="$runs" 'BEGIN { printf "%.3f", (r % 10) * 0.03 + (r / n) * 0.2 }')
  sleep "$delay"
  # A burst: the stop, then more signals while the stop runs.
  for signal in TERM INT TERM HUP TERM INT TERM; do
    kill -s "$signal" "$pid" 2>/dev/null || break
    sleep 0.00$((RANDOM % 5))
  done
  status=0
  for _ in $(seq 300); do
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "signal_burst_test: run $run (delay $delay s) did not end within 30 s"
    kill -9 "$pid"
    failures=$((failures + 1))
  fi
  wait "$pid"
  status=$?
  pid=
  # A signal may come before the program blocks it: then the default action
  # ends the process (status 128 + signal), which is a clean end too.
  case $status in
    0 | 129 | 130 | 143) ;;
    *)
      echo "signal_burst_test: run $run (delay $delay s) ended with status $status"
      failures=$((failures + 1))
      ;;
  esac
  if grep -q -E "AddressSanitizer|LeakSanitizer|runtime error:|ThreadSanitizer" "$dir/err"; then
    echo "signal_burst_test: run $run (delay $delay s): sanitizer report:"
    head -40 "$dir/err"
    failures=$((failures + 1))
  fi
done
echo "signal_burst_test: $runs runs, $failures failure(s)"
[ "$failures" -eq 0 ]

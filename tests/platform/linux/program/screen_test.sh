#!/usr/bin/env bash
# Runs the program in a pseudo-terminal (a private tmux server) against the
# simulated receiver and checks what the screen shows: the confirmation at
# start, then the status view at Synchronized; then quits with the
# confirmation. Then the options form ("o") of the real program with no
# port, run without the right to set the clock: an out-of-range value is
# refused before anything is written, a changed one is written to the
# settings file and said to take effect at the next pulse.
# Usage: screen_test.sh path/to/orlix
set -euo pipefail
# Matches are made on captured text (grep <<<), never at the end of a pipe:
# "grep -q" leaving early would break the writer and, with pipefail, the test.
orlix=$1
work=$(mktemp -d)
# A server of its own for each phase: a killed server may still be going
# away when the next one would start on the same socket.
phase=1
socket="orlix-screen-test-$$-$phase"
next_phase() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  phase=$((phase + 1))
  socket="orlix-screen-test-$$-$phase"
}
cleanup() {
  for p in 1 2 3 4; do tmux -L "orlix-screen-test-$$-$p" kill-server 2>/dev/null || true; done
  # Never leave a program behind, even when a check failed.
  if [ -s "$work/pid" ]; then kill -9 "$(cat "$work/pid")" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

screen() { tmux -L "$socket" capture-pane -p -t orlix; }
wait_for() {  # pattern, tries of 0.1 s
  local pattern=$1 tries=$2
  for _ in $(seq "$tries"); do
    if grep -q -- "$pattern" <<<"$(screen)"; then return 0; fi
    sleep 0.1
  done
  echo "screen_test: '$pattern' never shown; the screen was:"
  screen
  return 1
}

tmux -L "$socket" -f /dev/null new-session -d -s orlix -x 100 -y 30 \
  "TERM=xterm-256color '$orlix' --simulate --fast --for 100000 --journal-dir '$work/journal'; echo EXITED \$?; sleep 30"

# The confirmation: the three lines, then OK once they are known.
wait_for "Enter: OK" 100
grep -q "Current Time Zone  *UTC + 01:00" <<<"$(screen)"
grep -q "Don't adjust clock for daylight saving changes" <<<"$(screen)"
grep -q "No synchronization with an Internet time server." <<<"$(screen)"
tmux -L "$socket" send-keys -t orlix Enter

# The status view, until a clock update has been shown.
wait_for "Last Windows Clock Update: *20[0-9][0-9]/" 300
shown=$(screen)
echo "$shown"
grep -q "^ORLIX for m410 *\[simulated receiver and system clock\]" <<<"$shown"
grep -q "Port for the GNSS Unit: *COM3" <<<"$shown"
# The synchronized legend line carries the current-state mark.
grep -q "^ > (@) \[green\] The GNSS unit sychronizes" <<<"$shown"
grep -q "^   (@) \[red\] *No GNSS unit available" <<<"$shown"
# What follows the data as it comes (the satellite list is rebuilt at most
# every 5 s of program time).
wait_for "Baud Rate: 38400 - Receiving NMEA messages" 100
grep -Eq "UTC \(Universal Time Coordinated\): *20[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}" <<<"$(screen)" || { screen; exit 1; }
for _ in $(seq 100); do grep -Eq " G[0-9]+ +[0-9]+\.[0-9] +#+" <<<"$(screen)" && break; sleep 0.1; done
grep -Eq " G[0-9]+ +[0-9]+\.[0-9] +#+" <<<"$(screen)" || { echo "no satellite bars"; screen; exit 1; }
grep -q "q quit" <<<"$shown"

# Quit asks first; "n" keeps it running, "y" ends it.
tmux -L "$socket" send-keys -t orlix q
wait_for "Do you really want to quit ORLIX for m410?" 50
tmux -L "$socket" send-keys -t orlix n
wait_for "Status Legend" 50
tmux -L "$socket" send-keys -t orlix q
wait_for "(Your PC will lose the GNSS synchronization)" 50
tmux -L "$socket" send-keys -t orlix y
wait_for "EXITED 0" 100
grep -q "ORLIX for m410 STARTED" "$work/journal/ORLIX.txt"
grep -q "ORLIX for m410 STOPPED" "$work/journal/ORLIX.txt"
grep -q "Windows Clock updated" "$work/journal/ORLIX.txt"

# A terminal too small: a clear message instead of the view; q still works.
next_phase
tmux -L "$socket" -f /dev/null new-session -d -s orlix -x 60 -y 15 \
  "TERM=xterm-256color '$orlix' --simulate --fast --for 100000 --journal-dir '$work/journal'; echo EXITED \$?; sleep 30"
wait_for "Terminal too small: 60x15; ORLIX needs 80x24." 100
tmux -L "$socket" send-keys -t orlix q
wait_for "EXITED 0" 100

# The terminal goes away while the view runs: the program ends by itself.
next_phase
rm -f "$work/pid"
tmux -L "$socket" -f /dev/null new-session -d -s orlix -x 100 -y 30 \
  "echo \$\$ > '$work/pid'; TERM=xterm-256color exec '$orlix' --simulate --fast --for 100000 --journal-dir '$work/journal'"
wait_for "Enter: OK" 100
tmux -L "$socket" send-keys -t orlix Enter
wait_for "Status Legend" 100
pid=$(cat "$work/pid")
tmux -L "$socket" kill-server
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  echo "screen_test: the program outlived its terminal"
  exit 1
fi
# The options form, in the real program: its values go to the settings file.
next_phase
settings="$work/orlix.reg"
printf '%s\n' 'Windows Registry Editor Version 5.00' '' \
  '[HKEY_LOCAL_MACHINE\SOFTWARE\Velmor\ORLIX]' '"COMPort"=dword:00000000' >"$settings"
mkdir -m 700 "$work/run"
# Root keeps no right to set the clock (the program has no port anyway).
without_clock=""
if [ "$(id -u)" = 0 ]; then without_clock="setpriv --bounding-set=-sys_time --inh-caps=-all --"; fi
tmux -L "$socket" -f /dev/null new-session -d -s orlix -x 100 -y 30 \
  "RUNTIME_DIRECTORY='$work/run' TERM=xterm-256color $without_clock '$orlix' --for 60 --settings '$settings' --journal-dir '$work/real-journal'; echo EXITED \$?; sleep 30"
wait_for "Enter: OK" 100
tmux -L "$socket" send-keys -t orlix Enter
wait_for "o options" 100
tmux -L "$socket" send-keys -t orlix o
wait_for "Range or choices" 30
form=$(screen)
echo "$form"
grep -q "written to $settings" <<<"$form"
grep -Eq "^> Pulse edge +\[auto\] +rising, falling, both or auto" <<<"$form"
grep -Eq "^  Pulse accuracy +\[1000\] us +1 to 100000 us" <<<"$form"
grep -Eq "^  Pulse offset +\[0\] ns +-100000000 to 100000000 ns" <<<"$form"
grep -Eq "^  Journal detail +\[2\] " <<<"$form"
grep -Eq "^Hint: which change of CTS starts the second" <<<"$form"
tmux -L "$socket" send-keys -t orlix Down
wait_for "Hint: how far an edge may lie off the one-second grid" 30
# Out of range: refused with the range, nothing written.
tmux -L "$socket" send-keys -t orlix BSpace BSpace BSpace BSpace 200000 Enter
wait_for "Refused: Pulse accuracy: a whole number from 1 to 100000 us" 30
if grep -q PPSaccuracy "$settings"; then echo "screen_test: a refused value was written"; exit 1; fi
tmux -L "$socket" send-keys -t orlix BSpace BSpace BSpace BSpace BSpace BSpace 250 Enter
wait_for "In effect at the next pulse, counted afresh: Pulse accuracy" 30
grep -q "Written to $settings." <<<"$(screen)"
grep -q '^"PPSaccuracy"=dword:000000fa' "$settings" || { cat "$settings"; exit 1; }
tmux -L "$socket" send-keys -t orlix Space
wait_for "Status Legend" 30
# Esc leaves the form without writing.
cp "$settings" "$work/before-esc.reg"
tmux -L "$socket" send-keys -t orlix o
wait_for "Range or choices" 30
tmux -L "$socket" send-keys -t orlix 7 Escape
wait_for "Options left unchanged." 30
cmp -s "$settings" "$work/before-esc.reg" || { echo "screen_test: Esc wrote the settings"; exit 1; }
tmux -L "$socket" send-keys -t orlix q
wait_for "Do you really want to quit ORLIX for m410?" 50
tmux -L "$socket" send-keys -t orlix y
wait_for "EXITED 0" 100
grep -q "Settings changed: PPSaccuracy 1000 -> 250 us" "$work/real-journal/ORLIX.txt"

echo "screen_test: passed"

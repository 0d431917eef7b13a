#!/usr/bin/env bash
# The status view under a language whose numbers take a decimal comma
# (fr_FR, made with localedef when the machine has none): every number is
# still written with a decimal point, and the terminal still gets UTF-8 (the
# degree sign of the position). Usage: locale_test.sh path/to/orlix
set -euo pipefail
orlix=$1
work=$(mktemp -d)
socket="orlix-locale-test-$$"
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if ! command -v localedef >/dev/null || [ ! -e /usr/share/i18n/locales/fr_FR ]; then
  echo "locale_test: SKIP (no localedef or no locale sources)"
  exit 77
fi
mkdir -p "$work/locale"
localedef -i fr_FR -f UTF-8 "$work/locale/fr_FR.UTF-8" 2>/dev/null || true
[ -d "$work/locale/fr_FR.UTF-8" ] || { echo "locale_test: localedef failed"; exit 1; }
# The locale really does use a comma.
comma=$(LOCPATH="$work/locale" LC_ALL=fr_FR.UTF-8 locale decimal_point)
[ "$comma" = "," ] || { echo "locale_test: fr_FR's decimal point is '$comma'"; exit 1; }

screen() { tmux -L "$socket" capture-pane -p -t orlix; }
wait_for() {  # pattern, tries of 0.1 s
  local pattern=$1 tries=$2
  for _ in $(seq "$tries"); do
    if grep -Eq -- "$pattern" <<<"$(screen)"; then return 0; fi
    sleep 0.1
  done
  echo "locale_test: '$pattern' never shown; the screen was:"
  screen
  return 1
}

tmux -L "$socket" -f /dev/null new-session -d -s orlix -x 100 -y 30 \
  "LOCPATH='$work/locale' LC_ALL=fr_FR.UTF-8 TERM=xterm-256color '$orlix' --simulate --fast --for 100000 --journal-dir '$work/journal'; echo EXITED \$?; sleep 30"
wait_for "Enter: OK" 100
tmux -L "$socket" send-keys -t orlix Enter
wait_for "Last Windows Clock Update: *20[0-9][0-9]/" 300
# Satellite levels, altitude and speed: decimal points, no commas.
wait_for " G[0-9]+ +[0-9]+\.[0-9] +#+" 100
shown=$(screen)
echo "$shown"
if grep -Eq "[0-9],[0-9]" <<<"$shown"; then
  echo "locale_test: a number with a decimal comma"
  exit 1
fi
grep -Eq "°" <<<"$shown" || { echo "locale_test: no degree sign (UTF-8 lost)"; exit 1; }
tmux -L "$socket" send-keys -t orlix q
wait_for "Do you really want to quit" 50
tmux -L "$socket" send-keys -t orlix y
wait_for "EXITED 0" 100
echo "locale_test: passed"

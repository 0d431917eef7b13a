#!/usr/bin/env bash
# orlix-replay --nmea-compat replays as the setting NmeaCompat 1 would: on a
# receiver that sends the talkers BD and QZ and GSV sentences without the
# signal identifier, the BeiDou (C), QZSS (J) and GLONASS (R) satellites show
# only with it, and the sentences and times are the same either way.
# Usage: replay_compat_check.sh path/to/orlix-replay CAPTURE
set -uo pipefail
replay=$1
capture=$2
plain=$("$replay" "$capture") || { echo "FAIL: the plain replay failed"; exit 1; }
compat=$("$replay" --nmea-compat "$capture") || { echo "FAIL: the --nmea-compat replay failed"; exit 1; }
failures=0
systems() { grep -o '^  SAT ([A-Z]' | sort -u | tr -d ' SAT(' | tr -d '\n'; }
plain_systems=$(systems <<<"$plain")
compat_systems=$(systems <<<"$compat")
echo "satellite systems: plain '$plain_systems', --nmea-compat '$compat_systems'"
[ "$plain_systems" = "EG" ] || { echo "FAIL: plain replay shows '$plain_systems', expected EG"; failures=1; }
[ "$compat_systems" = "CEGJR" ] || { echo "FAIL: --nmea-compat shows '$compat_systems', expected CEGJR"; failures=1; }
plain_summary=$(grep '^SUMMARY ' <<<"$plain")
compat_summary=$(grep '^SUMMARY ' <<<"$compat")
[ "$plain_summary" = "$compat_summary" ] ||
  { echo "FAIL: summaries differ: '$plain_summary' / '$compat_summary'"; failures=1; }
exit "$failures"

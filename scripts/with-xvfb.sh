#!/usr/bin/env bash
# Runs a command on a private X display: Xvfb is started here on a display
# number it picks itself, and stopped by its PID when the command ends. When
# WINEPREFIX names a prefix, that prefix's Wine session is ended before the
# command (a session started without a display would not show windows) and
# after it (nothing of it may outlive the display).
set -uo pipefail
end_wine_session() {
  [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] || return 0
  command -v wineserver >/dev/null ||
    { echo "with-xvfb: wineserver is not on the PATH (Debian package wine)" >&2; return 1; }
  # Exit 1 from -k only means that no session was running.
  local rc=0
  wineserver -k 2>/dev/null || rc=$?
  [ "$rc" -le 1 ] || { echo "with-xvfb: wineserver -k failed (exit $rc)" >&2; return 1; }
  wineserver -w || { echo "with-xvfb: wineserver -w failed (exit $?)" >&2; return 1; }
}
end_wine_session || exit 1
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 100); do
  [ -s "$display_file" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
display=$(head -n 1 "$display_file" | tr -d '[:space:]')
rm -f "$display_file"
if [ -z "$display" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  kill "$xvfb" 2>/dev/null
  exit 1
fi
export DISPLAY=":$display"
"$@"
rc=$?
end_wine_session || rc=1
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit "$rc"
